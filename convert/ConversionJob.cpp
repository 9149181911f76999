/*
 * Runs one book's conversion through a ConverterSlot. start makes the job's folder in the run
 * folder, its temporary folder and an empty log, connects to the slot's answered signal and hands
 * the book over. collect takes the one answer, reads the log's tail and turns the answer's kind
 * into the Result, then marks the job Finished and emits finished. A start that fails before or at
 * the hand-over also ends Finished, through endUnstarted. The destructor stops a job still running
 * unless it was left running, and waits a bounded time for its answer.
 */
#include "convert/ConversionJob.h"

#include "base/Main.h"
#include "base/RuntimeError.h"
#include "convert/RunFolder.h"
#include "job/JobProtocol.h"
#include "job/PrivateFile.h"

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
    // A failure raises with errno and the path; start catches it and ends the job unstarted.
    const int fd = CreatePrivateFile(native.constData(), O_WRONLY);
    if (fd < 0)
        RaiseErrno(errno, path);
    ::close(fd);
}

// The last bytes of the log: what the converter printed last.
RunOutput ReadLogTail(const QString& path)
{
    RunOutput output;
    QFile log(path);
    // A log that can't be opened gives an empty output with totalBytes 0.
    if (!log.open(QIODevice::ReadOnly))
        return output;
    output.totalBytes = log.size();
    // Only the last TailLimit bytes are read: a 300 KiB log with the 256 KiB limit is read from
    // byte 45056 on, while totalBytes keeps the full 307200.
    if (output.totalBytes > RunOutput::TailLimit)
        log.seek(output.totalBytes - RunOutput::TailLimit);
    output.tail = log.readAll();
    return output;
}

} // namespace

QString RunOutput::lastLine() const
{
    const QString text = QString::fromLocal8Bit(tail);
    // Splitting on \r as well as \n makes each carriage-return segment a line of its own, so only
    // the last one written is returned.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty() && (runFolder.isEmpty() || !line.contains(runFolder)))
            return line;
    }
    return {};
}

ConversionJob::ConversionJob(const RunFolder& runFolder, ConverterSlot& slot, QObject* parent)
    : QObject(parent), m_runFolder(runFolder), m_slot(&slot)
{
}

ConversionJob::~ConversionJob()
{
    // A job never started, already finished, or left running at the program's end is not stopped.
    if (m_state != State::Running || m_leftRunning)
        return;
    stop();
    // The converter gets at most 15 seconds to clean up; the connection is then dropped so a later
    // answer no longer reaches collect.
    m_slot->waitForAnswer(StopWaitMilliseconds);
    disconnect(m_answered);
}

QString ConversionJob::logPath() const
{
    return m_folder.isEmpty() ? QString() : InFolder(m_folder, QLatin1String(JobProtocol::LogName));
}

void ConversionJob::endUnstarted(const QString& reason, int number)
{
    m_result.output.startError = reason;
    // The exit code is StartFailureBase plus the error number: number 2 gives -2147221502.
    m_result.exitCode = ConversionJob::StartFailureBase + number;
    m_result.converterNotStarted = true;
    m_state = State::Finished;
    Q_EMIT finished();
}

bool ConversionJob::start(const QString& input, const QString& finalOutput,
                          const QString& heldFolder, const PdfOptions& pdf)
{
    // A job starts only from Idle and only on a slot that is not busy.
    if (m_state != State::Idle || m_slot->busy())
        return false;
    m_input = input;
    m_finalOutput = finalOutput;
    m_result = Result();
    try {
        m_folder = m_runFolder.makeJobFolder();
        RunFolder::MakeFolder(InFolder(m_folder, QLatin1String(JobProtocol::TemporaryName)));
        MakeLog(logPath());
    } catch (const RuntimeError& error) {
        endUnstarted(error.description(), error.number());
        return false;
    }
    m_answered = connect(m_slot, &ConverterSlot::answered, this, &ConversionJob::collect);
    m_state = State::Running;
    if (!m_slot->convert(m_folder, input, finalOutput, heldFolder, pdf)) {
        disconnect(m_answered);
        // The supervisor is a file beside the program: what stands in its way is asked of it.
        // A folder passes the access test, but the system refuses to run one (EACCES).
        const QByteArray supervisor = QFile::encodeName(ConverterSlot::SupervisorPath());
        struct stat info {
        };
        // EINVAL stands when neither test finds a cause.
        int error = EINVAL;
        if (::access(supervisor.constData(), X_OK) != 0)
            error = errno;
        else if (::stat(supervisor.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            error = EACCES;
        endUnstarted(m_slot->startError(), ErrnoNumber(error, Sought::File));
        return false;
    }
    m_result.output.started = true;
    return true;
}

bool ConversionJob::waitForFinished(int msecs)
{
    if (m_state == State::Running)
        m_slot->waitForAnswer(msecs);
    // Idle also counts as ended, since only Running is waited on.
    return m_state != State::Running;
}

void ConversionJob::stop()
{
    if (m_state == State::Running)
        m_slot->stop();
}

void ConversionJob::collect(const ConverterSlot::Answer& answer)
{
    // One answer per job: the connection is dropped at the first.
    disconnect(m_answered);
    if (m_state != State::Running)
        return;
    // ReadLogTail builds a fresh RunOutput, so started is carried over by hand.
    const bool started = m_result.output.started;
    m_result.output = ReadLogTail(logPath());
    m_result.output.started = started;
    // With the run folder set, lastLine skips lines naming files that are gone after the run.
    m_result.output.runFolder = m_runFolder.path();

    const QString& kind = answer.kind;
    m_result.note = answer.text;
    if (kind == QLatin1String(JobProtocol::Converted)) {
        // Only a PDF that is there counts, whatever was answered.
        struct stat info {
        };
        // lstat, not stat: a symbolic link or folder at the output name does not count as a
        // converted PDF.
        m_result.converted = ::lstat(QFile::encodeName(m_finalOutput).constData(), &info) == 0 &&
                             S_ISREG(info.st_mode);
        if (!m_result.converted)
            m_result.note = QLatin1String(JobProtocol::NoPdfWritten);
    } else if (kind == QLatin1String(JobProtocol::Exited)) {
        m_result.exitCode = answer.number;
    } else if (kind == QLatin1String(JobProtocol::Signaled)) {
        m_result.signal = answer.number;
    } else if (kind == QLatin1String(JobProtocol::StartFailed)) {
        m_result.converterNotStarted = true;
        m_result.output.started = false;
        m_result.output.startError = answer.text;
        // The same exit code as an unstarted job, from the supervisor's errno.
        m_result.exitCode =
            ConversionJob::StartFailureBase + ErrnoNumber(answer.number, Sought::File);
    } else if (kind == QLatin1String(JobProtocol::Stopped)) {
        m_result.stopped = true;
        m_result.signal = answer.number;
    } else if (kind != QLatin1String(JobProtocol::NoOutput)) {
        // The supervisor itself ended without a word.
        if (answer.crashed) {
            m_result.stopped = true;
            m_result.signal = answer.exitCode;
            m_result.note = QStringLiteral("stopped by signal ") + QString::number(answer.exitCode);
        } else {
            m_result.exitCode = answer.exitCode;
        }
    }
    m_state = State::Finished;
    Q_EMIT finished();
}
