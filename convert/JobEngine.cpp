#include "convert/JobEngine.h"

#include "base/Main.h"
#include "job/WarmStart.h"

#include <QTimer>
#include <algorithm>

namespace
{

// How long the reports of jobs whose supervisors were stopped from outside wait for the
// program's own stop, already on its way (Ctrl-C reaches the supervisors with the program).
constexpr int StopGraceMilliseconds = 20;

} // namespace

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
    if (!m_leaving)
        m_claims.removeEmptyFolders();
}

void JobEngine::leaveRunning()
{
    m_leaving = true;
    m_queue.clear();
    for (const Running& running : m_jobs)
        running.job->leaveRunning();
    for (const auto& slot : m_converterSlots)
        slot->leaveRunning();
}

void JobEngine::add(const Row& row)
{
    if (m_leaving)
        return;
    m_queue.push_back(row);
    startQueued();
}

void JobEngine::addAll(const QList<Row>& rows)
{
    QStringList inputs;
    for (const Row& row : rows)
        inputs << row.input;
    listBooks(inputs);
    m_queue.insert(m_queue.end(), rows.cbegin(), rows.cend());
    startQueued();
}

void JobEngine::startQueued()
{
    // A report given while a row starts may hand over another: this loop takes it.
    if (m_starting)
        return;
    m_starting = true;
    while (!m_queue.empty() && hasFreeSlot() && !m_stopping) {
        const Row row = m_queue.front();
        m_queue.pop_front();
        // The books left, this one included: as the run told them, else the queue's.
        start(row, m_booksLeft >= 0 ? m_booksLeft : int(m_queue.size()) + 1);
    }
    if (m_stopping)
        m_queue.clear();
    m_starting = false;
    if (isIdle())
        Q_EMIT idle();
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

bool JobEngine::start(const Row& row, int booksLeft)
{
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
    if (booksLeft > 0) {
        // The books left are shared by the slots running now and those they will fill.
        const int atOnce = std::min(m_slots, running() + booksLeft);
        slot->expect(atOnce, WarmStart::BooksPerSlot(booksLeft, atOnce));
    }
    auto job = std::make_unique<ConversionJob>(*m_runFolder, *slot);
    ConversionJob* started = job.get();
    // Reported from the event loop: the job's own signal is no place to destroy it.
    connect(started, &ConversionJob::finished, this, &JobEngine::reportEnded, Qt::QueuedConnection);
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
    if (m_holdingReports)
        return;
    // Ctrl-C reaches the supervisors with the program: its own stop, already on its way, is let
    // in first, so that a book cut short by it is not told as a failure of its own.
    const bool supervisorStopped =
        std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const Running& running) {
            return running.job->state() == ConversionJob::State::Finished &&
                   running.job->result().stopped;
        });
    if (supervisorStopped && !m_stopping) {
        m_holdingReports = true;
        QTimer::singleShot(StopGraceMilliseconds, this, [this] {
            m_holdingReports = false;
            reportNow();
        });
        return;
    }
    reportNow();
}

void JobEngine::reportNow()
{
    // Taken out first: a report may hand over the next row.
    std::vector<Running> ended;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->job->state() == ConversionJob::State::Finished) {
            ended.push_back(std::move(*it));
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
    if (ended.empty())
        return;
    for (const Running& job : ended)
        finish(job.row, job.job->result(), std::nullopt, job.job->logPath());
    startQueued();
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
