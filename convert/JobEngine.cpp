#include "convert/JobEngine.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

JobEngine::JobEngine(const RunFolder& runFolder, DeployedConverter converter, int slots,
                     QObject* parent)
    : QObject(parent), m_runFolder(runFolder), m_converter(std::move(converter)),
      m_slots(std::max(1, slots))
{
}

JobEngine::~JobEngine() = default;

bool JobEngine::start(const Row& row)
{
    if (!hasFreeSlot())
        return false;
    auto job = std::make_unique<ConversionJob>(m_runFolder, m_converter);
    ConversionJob* started = job.get();
    m_jobs.push_back({row, std::move(job)});
    Q_EMIT jobStarted(row);
    const bool ok = started->start(row.input, row.output);
    if (!ok)
        reportEnded();
    return ok;
}

void JobEngine::reportEnded()
{
    // Taken out first: a report may start the next job.
    std::vector<Running> ended;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->job->state() == ConversionJob::State::Finished) {
            ended.push_back(std::move(*it));
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
    for (const Running& job : ended)
        Q_EMIT jobFinished({job.row, job.job->result()});
}

void JobEngine::waitForAny(int msecs)
{
    if (m_jobs.empty())
        return;
    const bool anyEnded = std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const Running& running) {
        return running.job->state() == ConversionJob::State::Finished;
    });
    if (!anyEnded && msecs != 0) {
        // One loop for all the jobs: a process's end arrives as an event.
        QEventLoop loop;
        QList<QMetaObject::Connection> connections;
        for (const Running& running : m_jobs)
            connections << connect(running.job.get(), &ConversionJob::finished, &loop,
                                   &QEventLoop::quit);
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (msecs > 0)
            timer.start(msecs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        for (const QMetaObject::Connection& connection : connections)
            disconnect(connection);
    }
    reportEnded();
}

void JobEngine::runAll(const QList<Row>& rows)
{
    constexpr int Slice = 100;
    for (const Row& row : rows) {
        while (!hasFreeSlot() && !m_stopping)
            waitForAny(Slice);
        if (m_stopping)
            break;
        start(row);
    }
    while (running() > 0)
        waitForAny(Slice);
}

void JobEngine::stopAll()
{
    m_stopping = true;
    for (const Running& running : m_jobs)
        running.job->stop();
}
