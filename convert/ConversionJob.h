#pragma once

#include "convert/ConverterSlot.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class RunFolder;

// What a converter run printed, kept for the end-of-run report.
struct RunOutput {
    // The merged standard output and error; only the last TailLimit bytes are kept, so a
    // program that prints megabytes costs no more than that.
    QByteArray tail;
    qint64 totalBytes = 0;
    bool started = false;
    // Why the program could not be started; empty when it started.
    QString startError;

    static constexpr qsizetype TailLimit = 256 * 1024;

    // The run folder: lines naming a file in it are never quoted, it is gone after the run.
    QString runFolder = {};

    // The last line with anything but blanks on it, trimmed, that names nothing in the run
    // folder; "" when there is none.
    QString lastLine() const;
};

// One book converted by the converter under a job supervisor (a ConverterSlot). The job has a
// folder of its own in the run folder: the converter works there (its working folder, TMPDIR
// and calibre's temporary folder, the PDF it writes), and its output goes to a log file there.
// No window is involved, so several jobs may run at once, each with its own object.
class ConversionJob : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Running, Finished };

    // Added to the start error number when the converter can't be started.
    static constexpr int StartFailureBase = -2147221504;

    struct Result {
        // What the converter printed (the log's tail) and whether the supervisor started.
        RunOutput output;
        // The converter's exit code when it ended by itself; 0 otherwise.
        int exitCode = 0;
        // The signal that stopped the converter (or the job, when it was stopped); 0 if none.
        int signal = 0;
        // The PDF is in place under its final name.
        bool converted = false;
        // The converter was never started; the reason is in output.startError.
        bool converterNotStarted = false;
        // The job was stopped before the converter ended.
        bool stopped = false;
        // The supervisor's own words about the outcome ("no PDF was written", ...), or "".
        QString note;
    };

    // On a slot that serves one book after another; the slot must outlive the job.
    ConversionJob(const RunFolder& runFolder, ConverterSlot& slot, QObject* parent = nullptr);
    ~ConversionJob() override;

    // Starts converting input into finalOutput (both absolute); a job is started once. False
    // when the supervisor could not be started: the job is then Finished, with the reason in
    // its result, and finished() was emitted before start returned.
    // heldFolder: the output folder as the run holds it (OutputClaims::heldFolder), or "";
    // pdf: what the user asks of the PDF.
    bool start(const QString& input, const QString& finalOutput, const QString& heldFolder = {},
               const PdfOptions& pdf = {});

    State state() const { return m_state; }
    const Result& result() const { return m_result; }
    QString input() const { return m_input; }
    QString finalOutput() const { return m_finalOutput; }
    QString logPath() const;
    // The supervisor's process id while it runs, else 0.
    qint64 processId() const { return m_slot->processId(); }

    // Blocks up to msecs (-1: no limit) for the job to end; true when it has ended.
    bool waitForFinished(int msecs);
    // Asks the supervisor to stop the converter and remove its unfinished output.
    void stop();
    // The program is ending: the job is left to its supervisor, neither stopped nor waited for.
    void leaveRunning() { m_leftRunning = true; }

Q_SIGNALS:
    void finished();

private:
    void collect(const ConverterSlot::Answer& answer);
    void endUnstarted(const QString& reason, int number);

    const RunFolder& m_runFolder;
    ConverterSlot* m_slot = nullptr;
    QMetaObject::Connection m_answered;
    QString m_folder;
    QString m_input;
    QString m_finalOutput;
    State m_state = State::Idle;
    bool m_leftRunning = false;
    Result m_result;
};
