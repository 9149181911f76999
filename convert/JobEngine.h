#pragma once

#include "convert/Conversion.h"
#include "convert/ConversionJob.h"
#include "convert/KeptLogs.h"
#include "convert/OutputClaims.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class RunFolder;

// Runs a batch's conversion jobs, up to a number at once, in the order they are handed over,
// and judges how each ended; no window, so the "Start Converting" run and the command line
// share it. A QCoreApplication must exist and its event loop run: the end of a job arrives as
// an event. Nothing here waits or lets events run: the engine starts the next row when a slot
// frees, and says when it is idle.
//
// The run folder and the converter come from Deployment::Deploy; the number of slots from
// Jobs::FromSettings() (the window) or Jobs::ForCommandLine() (--jobs). Each row's PDF path
// comes from Conversion::OutputPath.
//
// Headless, all at once:
//   JobEngine engine(*deployed->folder, deployed->converter, slots);
//   connect(&engine, &JobEngine::jobStarted, ...);    // "[3/20] Processing: name"
//   connect(&engine, &JobEngine::jobFinished, ...);   // outcome.failure: nothing when converted
//   connect(&engine, &JobEngine::idle, ...);          // every row handed over has ended
//   engine.addAll(rows);                              // lists the books, queues the rows
//   engine.failures();                                // in list order, once idle
//   // from a signal handler's notifier: engine.stopAll() - running jobs stop, no more start
//
// Row by row, as "Start Converting" does it: add(row) when hasFreeSlot(), the next row when
// a jobFinished frees one.
//
// Rows are whatever numbers the caller gives; they order the failures. Each row handed over is
// reported exactly once, in the order the jobs end, from inside add() (a row that ends at once)
// or from the event loop; connect directly (the types are not registered for queued
// connections). Destroying the engine stops the jobs still running, as ConversionJob's
// destructor does, unless leaveRunning() was called: the window closed during a run.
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
    // converter start is chosen from (ConverterSlot::expect). A run that hands rows over one by
    // one tells it before each; never told, the rows queued are counted.
    void expectBooks(int left) { m_booksLeft = left; }

    int slots() const { return m_slots; }
    int running() const { return static_cast<int>(m_jobs.size()); }
    bool hasFreeSlot() const { return running() < m_slots; }

    // Hands one row over: it starts as soon as a slot is free, after the rows handed over
    // before it. A row that can't be converted (no output path, a PDF path another book of the
    // run holds or that is the book itself, a PDF up to date while updating, a job that could
    // not be started) is reported at once.
    void add(const Row& row);
    // Lists the rows' books (listBooks), then hands every row over. After stopAll() no further
    // row starts.
    void addAll(const QList<Row>& rows);
    // Nothing runs and nothing waits to start: every row handed over has been reported.
    bool isIdle() const { return m_jobs.empty() && m_queue.empty(); }

    // The books of the list (absolute) before the first row starts: no row's PDF may replace
    // one. A book listed while jobs run stops the job whose PDF would replace it.
    void listBooks(const QStringList& inputs);

    // Asks every running job to stop (the converter ends, its unfinished output is removed);
    // their reports follow as they end. Rows queued are not started, and a book cut short by
    // the stop is not a failure of its own.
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

    // The program is ending while books convert: from now on destroying the engine leaves each
    // supervisor to finish its book and place its PDF on its own, and the folders made for
    // them in place.
    void leaveRunning();

Q_SIGNALS:
    void jobStarted(const JobEngine::Row& row);
    void jobFinished(const JobEngine::Outcome& outcome);
    // Every row handed over has been reported; told once each time the last one ends.
    void idle();

private:
    struct Running {
        Row row;
        std::unique_ptr<ConversionJob> job;
        ConverterSlot* slot = nullptr;
    };

    ConverterSlot* freeSlot();

    // Starts the row's job on a free slot; false when the row ended at once.
    bool start(const Row& row, int booksLeft);
    // The rows queued, in order, while slots are free; then idle() when nothing is left.
    void startQueued();
    // Every job that has ended is reported, then the rows queued start.
    void reportEnded();
    void reportNow();
    void finish(const Row& row, const ConversionJob::Result& result,
                const std::optional<QString>& refused = std::nullopt, const QString& logPath = {});

    const RunFolder* m_runFolder = nullptr;
    DeployedConverter m_converter;
    int m_slots;
    bool m_stopping = false;
    bool m_updateOnly = false;
    bool m_leaving = false;
    bool m_starting = false;
    bool m_holdingReports = false;
    int m_booksLeft = -1;
    std::deque<Row> m_queue;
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
