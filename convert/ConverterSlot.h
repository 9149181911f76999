#pragma once

#include "job/JobMessages.h"
#include "job/PdfOptions.h"
#include "job/WarmStart.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <memory>

class RunFolder;

// The converter as deployed and checked: the job supervisor runs exactly these files.
struct DeployedConverter {
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
    // The warm converter's script and the interpreter that runs it; no script: the launcher
    // runs once per book.
    QString worker = {};
    quint64 workerDevice = 0;
    quint64 workerInode = 0;
    QString workerHost = {};
};

// One job supervisor (tavrel-job beside the program) serving one slot of a run: books go to it
// one at a time, and with a warm converter it keeps that converter up between them. It starts
// when the first book comes and again after it was stopped. When the slot goes, a book in hand
// is stopped; after leaveRunning() its supervisor finishes the book and ends by itself, even
// after the program has ended. A supervisor
// that falls silent (frozen, say) is stopped with all it started and the book given to a new
// one, once.
class ConverterSlot : public QObject
{
    Q_OBJECT
public:
    // What the supervisor answered for one book; kind "" when it ended without an answer.
    struct Answer {
        QString kind;
        int number = 0;
        QString text;
        // Without an answer: how the supervisor itself ended.
        int exitCode = 0;
        bool crashed = false;
    };

    ConverterSlot(const RunFolder& runFolder, DeployedConverter converter,
                  QObject* parent = nullptr);
    ~ConverterSlot() override;

    // Hands a book to the supervisor, starting it when needed. False when it could not be
    // started; the reason is in startError.
    // heldFolder: the output folder as the run holds it, or "" for the supervisor to open it;
    // pdf: what the user asks of the PDF.
    bool convert(const QString& jobFolder, const QString& input, const QString& finalOutput,
                 const QString& heldFolder = {}, const PdfOptions& pdf = {});
    QString startError() const { return m_startError; }
    bool busy() const { return m_busy; }

    // The slots converting at once and the books this slot is expected to convert, the next
    // one included: how its warm converter starts is chosen from them (WarmStart) when its
    // supervisor starts. A slot started cold by that choice starts again warm before a book
    // once more books have come than the choice was made for. Not told: warm.
    void expect(int slots, int books);
    // How the running supervisor's converter started.
    WarmStart::Start start() const { return m_start; }
    // Why a book fails whose supervisors fell silent twice.
    static const QString SupervisorSilent;

    // Asks the supervisor to stop the book in hand and end; its answer follows.
    void stop();
    // The program is ending: the supervisor is left running when the slot goes, to finish the
    // book in hand and end when its input does.
    void leaveRunning() { m_leaveRunning = true; }
    // Blocks up to msecs (-1: no limit) for the answer; true when it came.
    bool waitForAnswer(int msecs);
    // The supervisor's process id while it runs, else 0.
    qint64 processId() const { return m_process->processId(); }

    // The supervisor beside the program.
    static QString SupervisorPath();
    // The converters' environment: as root calibre's renderer refuses to start with its
    // sandbox on.
    static QProcessEnvironment ChildEnvironment(bool asRoot);

Q_SIGNALS:
    void answered(const ConverterSlot::Answer& answer);

private:
    WarmStart::Start chosenStart() const;
    bool ensureStarted();
    // Waits for the supervisor to end, a frozen one killed with what it started.
    void awaitEnd();
    void read();
    void ended(int exitCode, QProcess::ExitStatus status);
    void give(const Answer& answer);
    // Hands the book in hand to a new supervisor; false when none could be started.
    bool sendAgain();
    // Replaces a supervisor silent past the limit while it has a book.
    void checkSilence();
    void replaceSilent();

    const RunFolder& m_runFolder;
    DeployedConverter m_converter;
    // Kept on the heap: a supervisor left running outlives its slot.
    std::unique_ptr<QProcess> m_process = std::make_unique<QProcess>();
    bool m_leaveRunning = false;
    QString m_folder;
    QString m_startError;
    int m_slotsAtOnce = 1;
    int m_booksExpected = -1;
    WarmStart::Start m_start = WarmStart::Start::Cold;
    JobMessages::Decoder m_answers{3};
    bool m_busy = false;
    // The book in hand as sent, whether the supervisor has read it, whether it was given again
    // to a new supervisor, and whether this program asked for the stop.
    std::string m_request;
    bool m_taken = false;
    bool m_resent = false;
    bool m_stopAsked = false;
    // The supervisor told it was stopped: it is ending, and the next book gets a new one.
    bool m_ending = false;
    // When the supervisor last said anything, and the look at it while it has a book.
    QElapsedTimer m_heard;
    QTimer m_watch;
    bool m_replacing = false;
    bool m_replaced = false;
};
