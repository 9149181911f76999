#pragma once

#include "convert/Conversion.h"
#include "convert/ConversionJob.h"
#include "convert/KeptLogs.h"
#include "convert/OutputClaims.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class RunFolder;

// Runs a batch's conversion jobs, up to a number at once, in the order they are given, and
// judges how each ended; no window, so the "Start Converting" run and the command line share
// it. A QCoreApplication must exist: the end of a job arrives as an event.
//
// The run folder and the converter come from Deployment::Deploy; the number of slots from
// Jobs::FromSettings() (the window) or Jobs::ForCommandLine() (--jobs). Each row's PDF path
// comes from Conversion::OutputPath.
//
// Headless, all at once:
//   JobEngine engine(*deployed->folder, deployed->converter, slots);
//   connect(&engine, &JobEngine::jobStarted, ...);    // "[3/20] Processing: name"
//   connect(&engine, &JobEngine::jobFinished, ...);   // outcome.failure: nothing when converted
//   engine.runAll(rows);                              // returns when every started job ended
//   engine.failures();                                // in list order
//   // from a signal handler's notifier: engine.stopAll() - running jobs stop, no more start
//
// Pass by pass, as "Start Converting" does it (RunAndWait in modProcess.h):
//   for each row, in list order:
//       engine.start({row, input, output});
//       while (!engine.hasFreeSlot())
//           engine.waitForAny(100);                   // returns early when a job ends
//   while (engine.running() > 0)
//       engine.waitForAny(100);
//
// Rows are whatever numbers the caller gives; they order the failures. Each started row is
// reported exactly once, in the order the jobs end, from inside start() (a job that could not
// start, a row that can't be converted) or waitForAny(); connect directly (the types are not
// registered for queued connections). Destroying the engine stops the jobs still running, as
// ConversionJob's destructor does; a program that ends with _exit leaves them to finish their
// books.
class JobEngine : public QObject
{
    Q_OBJECT
public:
    struct Row {
        int row = 0;
        QString input;  // absolute
        QString output; // the final PDF, absolute; "" when no save option is selected
        // The output's folder below the chosen one when the books' folders are kept, else "".
        QString below = {};
        // What the user asks of the PDF.
        PdfOptions pdf = {};
    };

    struct Outcome {
        Row row;
        ConversionJob::Result result;
        // Why the row was not converted; nothing when its PDF is in place. A failed book whose
        // converter ran has its log kept (failure->log).
        std::optional<Conversion::Failure> failure;
        // Not converted, and no failure: its PDF was up to date (setUpdateOnly).
        bool skipped = false;
    };

    // slots below one count as one. The run folder must outlive the engine.
    JobEngine(const RunFolder& runFolder, DeployedConverter converter, int slots,
              QObject* parent = nullptr);
    // Without a converter yet: rows with no output path can be given before it is deployed.
    explicit JobEngine(int slots, QObject* parent = nullptr);
    void setConverter(const RunFolder& runFolder, DeployedConverter converter);
    ~JobEngine() override;

    // From now on a row whose PDF is up to date (Conversion::PdfUpToDate) is not converted:
    // it is reported at once as skipped.
    void setUpdateOnly(bool updateOnly) { m_updateOnly = updateOnly; }

    // The books still to start, the next one included: with the slots, what each slot's warm
    // converter start is chosen from (ConverterSlot::expect). runAll tells it itself; a run
    // that is handed rows one by one tells it before each. Never told: every slot starts warm.
    void expectBooks(int left) { m_booksLeft = left; }

    int slots() const { return m_slots; }
    int running() const { return static_cast<int>(m_jobs.size()); }
    bool hasFreeSlot() const { return running() < m_slots; }

    // Starts the row's job. False when there is no free slot (nothing happens), or when the
    // row ended at once (no output path, a PDF path another book of the run holds or that is
    // the book itself, a PDF up to date while updating, or the job could not be started): its
    // report has then been given already.
    bool start(const Row& row);

    // Blocks up to msecs (-1: no limit) until a running job ends, then reports every job that
    // has ended. Lets timers and other non-input events run meanwhile (the end of a job is one
    // of them); input waits for the caller's own event passes. Returns at once when nothing
    // runs.
    void waitForAny(int msecs);

    // Headless: starts the rows in order as slots free up and returns when every started job
    // has ended. After stopAll() no further row starts.
    void runAll(const QList<Row>& rows);
    // The books of the list (absolute) before the first row starts: no row's PDF may replace
    // one. runAll lists its rows itself.
    // A book listed while jobs run stops the job whose PDF would replace it.
    void listBooks(const QStringList& inputs);

    // Asks every running job to stop (the converter ends, its unfinished output is removed);
    // their reports follow as they end. Rows not started yet are not started by runAll(), and
    // a book cut short by the stop is not a failure of its own.
    void stopAll();
    bool stopping() const { return m_stopping; }

    // The wait for the row's job was given up: the job is stopped and the row fails with
    // that reason instead of its job's outcome.
    void abandon(int row, const QString& reason);

    // A failure found outside the engine (a row not started at all), kept in list order with
    // the engine's own.
    void addFailure(int row, const Conversion::Failure& failure);

    // Every failed row so far, in list order.
    QList<Conversion::Failure> failures() const;

Q_SIGNALS:
    void jobStarted(const JobEngine::Row& row);
    void jobFinished(const JobEngine::Outcome& outcome);

private:
    struct Running {
        Row row;
        std::unique_ptr<ConversionJob> job;
        ConverterSlot* slot = nullptr;
    };

    ConverterSlot* freeSlot();

    void reportEnded();
    void finish(const Row& row, const ConversionJob::Result& result,
                const std::optional<QString>& refused = std::nullopt, const QString& logPath = {});

    const RunFolder* m_runFolder = nullptr;
    DeployedConverter m_converter;
    int m_slots;
    bool m_stopping = false;
    bool m_updateOnly = false;
    int m_booksLeft = -1;
    // One supervisor per slot, kept between books; declared first so the jobs go first.
    std::vector<std::unique_ptr<ConverterSlot>> m_converterSlots;
    std::vector<Running> m_jobs;
    OutputClaims m_claims;
    // Rows whose own outcome no longer counts, and the failures with their rows.
    QSet<int> m_abandoned;
    QList<std::pair<int, Conversion::Failure>> m_failures;
    // The converter's log of each failed book outlives the run folder.
    KeptLogs m_keptLogs;
};
