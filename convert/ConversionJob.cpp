#include "convert/ConversionJob.h"

#include "base/Main.h"
#include "base/RuntimeError.h"
#include "convert/JobProtocol.h"
#include "convert/RunFolder.h"
#include "convert/modProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// How long a job that is stopped by its owner's end gets to clean up.
constexpr int StopWaitMilliseconds = 15000;

QString InFolder(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// An empty file made with an explicit mode, for the supervisor's output to go to.
void MakeLog(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        Main::RaiseErrno(errno, path);
    ::fchmod(fd, 0600);
    ::close(fd);
}

// The last bytes of the log: what the converter printed last.
RunOutput ReadLogTail(const QString& path)
{
    RunOutput output;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return output;
    output.totalBytes = log.size();
    if (output.totalBytes > RunOutput::TailLimit)
        log.seek(output.totalBytes - RunOutput::TailLimit);
    output.tail = log.readAll();
    return output;
}

} // namespace

QString RunOutput::lastLine() const
{
    const QString text = QString::fromLocal8Bit(tail);
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

ConversionJob::ConversionJob(const RunFolder& runFolder, DeployedConverter converter,
                             QObject* parent)
    : QObject(parent), m_runFolder(runFolder), m_converter(std::move(converter))
{
    connect(&m_process, &QProcess::finished, this, &ConversionJob::collect);
}

ConversionJob::~ConversionJob()
{
    if (m_state != State::Running)
        return;
    // Not left to QProcess, which would kill the supervisor and leave the converter running.
    stop();
    m_process.waitForFinished(StopWaitMilliseconds);
}

QString ConversionJob::SupervisorPath()
{
    return InFolder(Main::ProgramFolder(), QLatin1String(JobProtocol::ProgramName));
}

QString ConversionJob::logPath() const
{
    return m_folder.isEmpty() ? QString() : InFolder(m_folder, QStringLiteral("log"));
}

bool ConversionJob::start(const QString& input, const QString& finalOutput)
{
    if (m_state != State::Idle)
        return false;
    m_input = input;
    m_finalOutput = finalOutput;
    m_result = Result();
    QString temporary;
    try {
        m_folder = m_runFolder.makeJobFolder();
        temporary = InFolder(m_folder, QStringLiteral("tmp"));
        RunFolder::MakeFolder(temporary);
        MakeLog(logPath());
    } catch (const RuntimeError& error) {
        m_result.output.startError = error.description();
        m_result.exitCode = modProcess::StartFailureBase + error.number();
        m_result.converterNotStarted = true;
        m_state = State::Finished;
        Q_EMIT finished();
        return false;
    }

    // Whatever calibre leaves behind, even when it is killed, goes with the run folder.
    QProcessEnvironment environment = modProcess::ChildEnvironment(::geteuid() == 0);
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.insert(QStringLiteral("CALIBRE_TEMP_DIR"), temporary);
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(m_folder);
    m_process.setStandardInputFile(QProcess::nullDevice());
    // A file, not a pipe: the converter's output must not die with the window.
    m_process.setStandardOutputFile(logPath(), QIODevice::Append);
    m_process.setStandardErrorFile(logPath(), QIODevice::Append);
    const int lock = m_runFolder.lockDescriptor();
    // Only this child inherits the run's lock, and the converter after it.
    m_process.setChildProcessModifier([lock] { ::fcntl(lock, F_SETFD, 0); });
    m_process.setProgram(SupervisorPath());
    m_process.setArguments({QString::number(lock), InFolder(m_folder, QStringLiteral("status")),
                            QString::number(m_converter.device), QString::number(m_converter.inode),
                            m_converter.path, input, finalOutput});
    m_state = State::Running;
    m_process.start();
    if (!m_process.waitForStarted(-1)) {
        m_result.output.startError = m_process.errorString();
        // The supervisor is a file beside the program: what stands in its way is asked of it.
        const int error = ::access(QFile::encodeName(m_process.program()).constData(), X_OK) == 0
                              ? EINVAL
                              : errno;
        m_result.exitCode =
            modProcess::StartFailureBase + Main::ErrnoNumber(error, Main::Sought::File);
        m_result.converterNotStarted = true;
        m_state = State::Finished;
        Q_EMIT finished();
        return false;
    }
    m_result.output.started = true;
    return true;
}

bool ConversionJob::waitForFinished(int msecs)
{
    if (m_state == State::Running)
        m_process.waitForFinished(msecs);
    return m_state != State::Running;
}

void ConversionJob::stop()
{
    if (m_state == State::Running)
        m_process.terminate();
}

void ConversionJob::collect(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (m_state != State::Running)
        return;
    const bool started = m_result.output.started;
    m_result.output = ReadLogTail(logPath());
    m_result.output.started = started;

    QFile statusFile(InFolder(m_folder, QStringLiteral("status")));
    QStringList lines;
    if (statusFile.open(QIODevice::ReadOnly))
        lines = QString::fromLocal8Bit(statusFile.readAll()).split(QLatin1Char('\n'));
    const QStringList head = lines.value(0).split(QLatin1Char(' '));
    const QString kind = head.value(0);
    const int number = head.value(1).toInt();
    m_result.note = lines.value(1);
    if (kind == QLatin1String(JobProtocol::Converted)) {
        m_result.converted = true;
    } else if (kind == QLatin1String(JobProtocol::Exited)) {
        m_result.exitCode = number;
    } else if (kind == QLatin1String(JobProtocol::Signaled)) {
        m_result.signal = number;
    } else if (kind == QLatin1String(JobProtocol::StartFailed)) {
        m_result.converterNotStarted = true;
        m_result.output.started = false;
        m_result.output.startError = m_result.note;
        m_result.exitCode =
            modProcess::StartFailureBase + Main::ErrnoNumber(number, Main::Sought::File);
    } else if (kind == QLatin1String(JobProtocol::Stopped)) {
        m_result.stopped = true;
        m_result.signal = number;
    } else if (kind != QLatin1String(JobProtocol::NoOutput)) {
        // The supervisor itself ended without a word.
        if (exitStatus == QProcess::CrashExit) {
            m_result.stopped = true;
            m_result.signal = exitCode;
            m_result.note = QStringLiteral("stopped by signal ") + QString::number(exitCode);
        } else {
            m_result.exitCode = exitCode;
        }
    }
    m_state = State::Finished;
    Q_EMIT finished();
}
