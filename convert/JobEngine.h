#pragma once

#include "convert/ConversionJob.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class RunFolder;

// Runs conversion jobs, up to a number at once, in the order they are given; no window, so the
// "Start Converting" run and the command line share it. A QCoreApplication must exist: the end
// of a job arrives as an event.
//
// The run folder and the converter come from Deployment::Deploy; the number of slots from
// Jobs::FromSettings() or Jobs::Slots(text, Jobs::Machine::Now()) ("0" = what the machine takes).
//
// Headless, all at once:
//   JobEngine engine(*deployed->folder, deployed->converter, slots);
//   connect(&engine, &JobEngine::jobStarted, ...);    // "[3/20] Processing: name"
//   connect(&engine, &JobEngine::jobFinished, [](const JobEngine::Outcome& outcome) {
//       if (auto failure = Conversion::Judge(outcome.row.input, true, outcome.result)) ...
//   });
//   engine.runAll(rows);                              // returns when every started job ended
//   // from a signal handler's notifier: engine.stopAll() - running jobs stop, no more start
//
// Pass by pass, as "Start Converting" does it:
//   for each row, in list order:
//       while (!engine.hasFreeSlot())
//           engine.waitForAny(100);                   // returns early when a job ends
//       engine.start({row, input, output});
//   while (engine.running() > 0)
//       engine.waitForAny(100);
//
// Rows are whatever numbers the caller gives; they only come back in the reports. Each started
// row is reported exactly once, in the order the jobs end, from inside start() (a job that
// could not start) or waitForAny(); connect directly (the types are not registered for queued
// connections). Destroying the engine stops the jobs still running, as ConversionJob's
// destructor does; a program that ends with _exit leaves them to finish their books.
class JobEngine : public QObject
{
    Q_OBJECT
public:
    struct Row {
        int row = 0;
        QString input;  // absolute
        QString output; // the final PDF, absolute
    };

    struct Outcome {
        Row row;
        ConversionJob::Result result;
    };

    // slots below one count as one. The run folder must outlive the engine.
    JobEngine(const RunFolder& runFolder, DeployedConverter converter, int slots,
              QObject* parent = nullptr);
    ~JobEngine() override;

    int slots() const { return m_slots; }
    int running() const { return static_cast<int>(m_jobs.size()); }
    bool hasFreeSlot() const { return running() < m_slots; }

    // Starts the row's job. False when there is no free slot (nothing happens), or when the
    // job could not be started: its report has then been given already.
    bool start(const Row& row);

    // Blocks up to msecs (-1: no limit) until a running job ends, then reports every job that
    // has ended. Lets timers and other non-input events run meanwhile (the end of a job is one
    // of them); input waits for the caller's own event passes. Returns at once when nothing
    // runs.
    void waitForAny(int msecs);

    // Headless: starts the rows in order as slots free up and returns when every started job
    // has ended. After stopAll() no further row starts.
    void runAll(const QList<Row>& rows);

    // Asks every running job to stop (the converter ends, its unfinished output is removed);
    // their reports follow as they end. Rows not started yet are not started by runAll().
    void stopAll();
    bool stopping() const { return m_stopping; }

Q_SIGNALS:
    void jobStarted(const JobEngine::Row& row);
    void jobFinished(const JobEngine::Outcome& outcome);

private:
    struct Running {
        Row row;
        std::unique_ptr<ConversionJob> job;
    };

    void reportEnded();

    const RunFolder& m_runFolder;
    DeployedConverter m_converter;
    int m_slots;
    bool m_stopping = false;
    std::vector<Running> m_jobs;
};
