#include "convert/ConverterSlot.h"

#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "convert/RunFolder.h"
#include "job/JobProtocol.h"
#include "job/JobRequests.h"
#include "job/Liveness.h"
#include "job/ProcessTable.h"

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <vector>

namespace
{

// How long a supervisor that is stopped by its owner's end gets to clean up.
constexpr int StopWaitMilliseconds = 15000;

std::string NativeBytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Kills the process and everything it started, each in its own group too: a stopped process
// takes SIGKILL all the same. The descendants are found first, as they are reparented once
// their parent is gone.
void KillTree(qint64 root)
{
    // 0 is what a process that is not running has: kill(0) would be this program's own group.
    if (root <= 0)
        return;
    const std::vector<ProcessTable::Process> table = ProcessTable::Processes();
    std::set<long> tree{long(root)};
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessTable::Process& process : table) {
            if (tree.count(process.parent) != 0 && tree.insert(process.pid).second)
                grew = true;
        }
    }
    ::kill(pid_t(root), SIGKILL);
    const long own = ::getpgrp();
    for (const ProcessTable::Process& process : table) {
        if (tree.count(process.pid) == 0 || process.pid == root)
            continue;
        ::kill(pid_t(process.pid), SIGKILL);
        if (process.group != own && process.group > 0)
            ::kill(-pid_t(process.group), SIGKILL);
    }
}

} // namespace

ConverterSlot::ConverterSlot(const RunFolder& runFolder, DeployedConverter converter,
                             QObject* parent)
    : QObject(parent), m_runFolder(runFolder), m_converter(std::move(converter))
{
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &ConverterSlot::read);
    connect(m_process.get(), &QProcess::finished, this, &ConverterSlot::ended);
    m_watch.setInterval(1000);
    connect(&m_watch, &QTimer::timeout, this, &ConverterSlot::checkSilence);
}

const QString ConverterSlot::SupervisorSilent =
    QStringLiteral("the job supervisor stopped responding");

ConverterSlot::~ConverterSlot()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    disconnect(m_process.get(), nullptr, this, nullptr);
    if (m_leaveRunning) {
        // QProcess would kill it when destroyed: it is kept, unowned, to the program's end.
        m_process->closeWriteChannel();
        static auto* const leftRunning = new std::vector<QProcess*>();
        leftRunning->push_back(m_process.release());
        return;
    }
    // Not left to QProcess, which would kill the supervisor and leave the converter running:
    // a book in hand is stopped, an idle supervisor ends when its input does.
    if (m_busy)
        m_process->terminate();
    m_process->closeWriteChannel();
    awaitEnd();
}

void ConverterSlot::awaitEnd()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    // A frozen one would never end: it goes with what it started.
    if (!m_process->waitForFinished(StopWaitMilliseconds))
        KillTree(m_process->processId());
    m_process->waitForFinished(-1);
}

QProcessEnvironment ConverterSlot::ChildEnvironment(bool asRoot)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (asRoot)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    return environment;
}

QString ConverterSlot::SupervisorPath()
{
    return ProgramFolder() + QLatin1Char('/') + QLatin1String(JobProtocol::ProgramName);
}

void ConverterSlot::expect(int slots, int books)
{
    m_slotsAtOnce = slots;
    m_booksExpected = books;
}

WarmStart::Start ConverterSlot::chosenStart() const
{
    // The user's choice of the launcher (no worker deployed) is never overruled.
    if (m_converter.worker.isEmpty())
        return WarmStart::Start::Cold;
    if (m_booksExpected < 0)
        return WarmStart::Start::WorkerFirst;
    return WarmStart::Choose(WarmStart::FromMachine(m_slotsAtOnce, m_booksExpected));
}

bool ConverterSlot::ensureStarted()
{
    // A supervisor stopped from outside answers its book and ends: the next book waits for a
    // new one instead of going to it.
    if (m_process->state() == QProcess::Running && !m_ending) {
        // Idle between books; a warm one is kept whatever is left to do.
        if (m_start != WarmStart::Start::Cold || chosenStart() == WarmStart::Start::Cold)
            return true;
        m_process->terminate();
    }
    awaitEnd();
    m_ending = false;
    if (m_folder.isEmpty())
        m_folder = m_runFolder.makeJobFolder();
    m_process->setProcessEnvironment(ChildEnvironment(::geteuid() == 0));
    m_process->setWorkingDirectory(m_folder);
    // What the supervisor tells of its warm converter, the slots of the run together.
    m_process->setStandardErrorFile(m_runFolder.filePath(QLatin1String(JobProtocol::RunLogName)),
                                    QIODevice::Append);
    const int lock = m_runFolder.lockDescriptor();
    // Only this child inherits the run's lock, and the converters after it.
    m_process->setChildProcessModifier([lock] { ::fcntl(lock, F_SETFD, 0); });
    m_process->setProgram(SupervisorPath());
    QStringList arguments{QString::number(lock), m_folder, QString::number(m_converter.device),
                          QString::number(m_converter.inode), m_converter.path};
    m_start = chosenStart();
    if (m_start != WarmStart::Start::Cold)
        arguments << QString::number(m_converter.workerDevice)
                  << QString::number(m_converter.workerInode) << m_converter.worker
                  << m_converter.workerHost << QLatin1String(WarmStart::Word(m_start));
    m_process->setArguments(arguments);
    m_answers.discardPartial();
    m_process->start();
    if (!m_process->waitForStarted(-1)) {
        m_startError = m_process->errorString();
        return false;
    }
    m_heard.start();
    return true;
}

bool ConverterSlot::convert(const QString& jobFolder, const QString& input,
                            const QString& finalOutput, const QString& heldFolder,
                            const PdfOptions& pdf)
{
    m_startError.clear();
    try {
        if (!ensureStarted())
            return false;
    } catch (const RuntimeError& error) {
        m_startError = error.description();
        return false;
    }
    m_busy = true;
    m_taken = m_resent = m_stopAsked = m_replaced = false;
    // An idle supervisor need not have spoken: its time runs from the book.
    m_heard.start();
    m_watch.start();
    m_request = JobRequests::ToRecord({NativeBytes(jobFolder), NativeBytes(input),
                                       NativeBytes(finalOutput), NativeBytes(heldFolder), pdf})
                    .encode();
    m_process->write(m_request.data(), static_cast<qint64>(m_request.size()));
    return true;
}

void ConverterSlot::stop()
{
    if (m_busy && m_process->state() == QProcess::Running) {
        m_stopAsked = true;
        m_process->terminate();
    }
}

bool ConverterSlot::waitForAnswer(int msecs)
{
    // The book's answer may come after "taken", or from a supervisor started again for it.
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                            : QDeadlineTimer(msecs));
    while (m_busy) {
        if (m_process->state() == QProcess::NotRunning) {
            ended(m_process->exitCode(), m_process->exitStatus());
            if (m_process->state() == QProcess::NotRunning)
                break;
            continue;
        }
        const int slice = int(
            std::min<qint64>(deadline.remainingTime() < 0 ? 1000 : deadline.remainingTime(), 1000));
        if (!m_process->waitForReadyRead(slice) && deadline.hasExpired())
            break;
        checkSilence();
    }
    return !m_busy;
}

void ConverterSlot::read()
{
    const QByteArray bytes = m_process->readAllStandardOutput();
    if (!bytes.isEmpty())
        m_heard.start();
    m_answers.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The kind, a number and the text.
    std::vector<std::string> fields;
    while (m_answers.next(fields)) {
        if (fields[0] == JobProtocol::Taken) {
            m_taken = true;
            continue;
        }
        if (fields[0] == Liveness::Alive)
            continue;
        if (fields[0] == JobProtocol::Stopped)
            m_ending = true;
        give({QString::fromLatin1(fields[0]), QByteArray::fromStdString(fields[1]).toInt(),
              QFile::decodeName(QByteArray::fromStdString(fields[2]))});
    }
}

void ConverterSlot::ended(int exitCode, QProcess::ExitStatus status)
{
    if (m_replacing)
        return;
    read();
    m_ending = false;
    if (!m_busy)
        return;
    // It ended before it had read the book: the book goes to a new supervisor, once.
    if (!m_taken && !m_stopAsked && !m_resent) {
        m_resent = true;
        if (sendAgain())
            return;
    }
    Answer answer;
    answer.exitCode = exitCode;
    answer.crashed = status == QProcess::CrashExit;
    give(answer);
}

bool ConverterSlot::sendAgain()
{
    bool started = false;
    try {
        started = ensureStarted();
    } catch (const RuntimeError&) {
    }
    if (started)
        m_process->write(m_request.data(), static_cast<qint64>(m_request.size()));
    return started;
}

void ConverterSlot::checkSilence()
{
    if (!m_busy || m_replacing || m_process->state() != QProcess::Running)
        return;
    const qint64 limit = qint64(Liveness::SilenceLimit() * 1000);
    if (m_heard.elapsed() < limit)
        return;
    // What it said while this program was busy elsewhere is read first.
    m_process->waitForReadyRead(0);
    if (m_busy && m_heard.elapsed() >= limit)
        replaceSilent();
}

void ConverterSlot::replaceSilent()
{
    read();
    if (!m_busy)
        return;
    m_replacing = true;
    KillTree(m_process->processId());
    m_process->waitForFinished(-1);
    m_replacing = false;
    m_ending = false;
    // Not the book's fault: it goes to a fresh supervisor, once.
    if (!m_stopAsked && !m_replaced) {
        m_replaced = true;
        m_taken = false;
        if (sendAgain())
            return;
    }
    Answer answer;
    if (m_stopAsked) {
        answer.crashed = true;
        answer.exitCode = SIGKILL;
    } else {
        answer.kind = QLatin1String(JobProtocol::NoOutput);
        answer.text = SupervisorSilent;
    }
    give(answer);
}

void ConverterSlot::give(const Answer& answer)
{
    if (!m_busy)
        return;
    m_busy = false;
    m_watch.stop();
    Q_EMIT answered(answer);
}
