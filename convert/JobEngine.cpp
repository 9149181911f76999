#include "convert/JobEngine.h"

#include "base/Main.h"
#include "job/WarmStart.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

JobEngine::JobEngine(const RunFolder& runFolder, DeployedConverter converter, int slots,
                     QObject* parent)
    : QObject(parent), m_runFolder(&runFolder), m_converter(std::move(converter)),
      m_slots(std::max(1, slots))
{
}

JobEngine::JobEngine(int slots, QObject* parent) : QObject(parent), m_slots(std::max(1, slots)) {}

void JobEngine::setConverter(const RunFolder& runFolder, DeployedConverter converter)
{
    if (m_runFolder)
        return;
    m_runFolder = &runFolder;
    m_converter = std::move(converter);
}

JobEngine::~JobEngine()
{
    // The jobs go first: a folder made for a book still converting looks empty.
    m_jobs.clear();
    m_claims.removeEmptyFolders();
}

void JobEngine::listBooks(const QStringList& inputs)
{
    m_claims.listBooks(inputs);
    for (const QString& input : inputs) {
        for (const Running& running : m_jobs) {
            if (!m_abandoned.contains(running.row.row) &&
                m_claims.replaces(input, running.row.output))
                abandon(running.row.row, OutputClaims::ReplacesListedBook(running.row.output));
        }
    }
}

bool JobEngine::start(const Row& row)
{
    if (!hasFreeSlot())
        return false;
    if (row.output.isEmpty() || !m_runFolder) {
        Q_EMIT jobStarted(row);
        finish(row, {});
        return false;
    }
    // Asked before the claim: a book skipped holds no folder for the rest of the run.
    const bool upToDate = m_updateOnly && Conversion::PdfUpToDate(row.input, row.output);
    if (const auto refused = m_claims.claim(row.input, row.output, row.below, !upToDate)) {
        Q_EMIT jobStarted(row);
        finish(row, {}, refused);
        return false;
    }
    if (upToDate) {
        Q_EMIT jobStarted(row);
        Q_EMIT jobFinished({row, {}, std::nullopt, true});
        return false;
    }
    ConverterSlot* slot = freeSlot();
    if (m_booksLeft > 0) {
        // The books left are shared by the slots running now and those they will fill.
        const int atOnce = std::min(m_slots, running() + m_booksLeft);
        slot->expect(atOnce, WarmStart::BooksPerSlot(m_booksLeft, atOnce));
    }
    auto job = std::make_unique<ConversionJob>(*m_runFolder, *slot);
    ConversionJob* started = job.get();
    m_jobs.push_back({row, std::move(job), slot});
    Q_EMIT jobStarted(row);
    const bool ok = started->start(row.input, row.output, m_claims.heldFolder(row.output), row.pdf);
    if (!ok)
        reportEnded();
    return ok;
}

ConverterSlot* JobEngine::freeSlot()
{
    for (const auto& slot : m_converterSlots) {
        const bool used = std::any_of(m_jobs.cbegin(), m_jobs.cend(), [&](const Running& running) {
            return running.slot == slot.get();
        });
        if (!used)
            return slot.get();
    }
    m_converterSlots.push_back(std::make_unique<ConverterSlot>(*m_runFolder, m_converter));
    return m_converterSlots.back().get();
}

void JobEngine::finish(const Row& row, const ConversionJob::Result& result,
                       const std::optional<QString>& refused, const QString& logPath)
{
    std::optional<Conversion::Failure> failure;
    if (refused)
        failure = Conversion::Failure{Main::FileNameFromPath(row.input), *refused};
    else if (row.output.isEmpty())
        failure = Conversion::Failure{Main::FileNameFromPath(row.input), Conversion::NoSaveOption};
    else
        failure = Conversion::Judge(row.input, true, result);
    // The abandoned row's failure was told when it was given up.
    if (m_abandoned.remove(row.row))
        return;
    // Once the batch is stopped, a book cut short is not a failure of its own.
    if (m_stopping && !result.converted)
        failure.reset();
    if (failure && result.output.started) {
        failure->log = m_keptLogs.keep(failure->fileName, logPath);
        failure->logLost = failure->log.isEmpty();
    }
    if (failure)
        m_failures.append({row.row, *failure});
    Q_EMIT jobFinished({row, result, failure});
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
    // Ctrl-C reaches the supervisors with the program: its own stop, already on its way, is let
    // in first, so that a book cut short by it is not told as a failure of its own.
    const bool supervisorStopped = std::any_of(
        ended.cbegin(), ended.cend(), [](const Running& job) { return job.job->result().stopped; });
    if (supervisorStopped && !m_stopping)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    for (const Running& job : ended)
        finish(job.row, job.job->result(), std::nullopt, job.job->logPath());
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
    QStringList inputs;
    for (const Row& row : rows)
        inputs << row.input;
    listBooks(inputs);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        while (!hasFreeSlot() && !m_stopping)
            waitForAny(Slice);
        if (m_stopping)
            break;
        expectBooks(int(rows.size() - i));
        start(rows[i]);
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

void JobEngine::abandon(int row, const QString& reason)
{
    for (const Running& running : m_jobs) {
        if (running.row.row != row)
            continue;
        m_abandoned.insert(row);
        m_failures.append({row, {Main::FileNameFromPath(running.row.input), reason}});
        running.job->stop();
        return;
    }
}

void JobEngine::addFailure(int row, const Conversion::Failure& failure)
{
    m_failures.append({row, failure});
}

QList<Conversion::Failure> JobEngine::failures() const
{
    QList<std::pair<int, Conversion::Failure>> ordered = m_failures;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Conversion::Failure> list;
    for (const auto& failure : std::as_const(ordered))
        list.append(failure.second);
    return list;
}
