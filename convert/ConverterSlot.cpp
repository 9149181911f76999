#include "convert/ConverterSlot.h"

#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "convert/JobProtocol.h"
#include "convert/JobRequests.h"
#include "convert/RunFolder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// How long a supervisor that is stopped by its owner's end gets to clean up.
constexpr int StopWaitMilliseconds = 15000;

std::string NativeBytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

ConverterSlot::ConverterSlot(const RunFolder& runFolder, DeployedConverter converter,
                             QObject* parent)
    : QObject(parent), m_runFolder(runFolder), m_converter(std::move(converter))
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ConverterSlot::read);
    connect(&m_process, &QProcess::finished, this, &ConverterSlot::ended);
}

ConverterSlot::~ConverterSlot()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    disconnect(&m_process, nullptr, this, nullptr);
    // Not left to QProcess, which would kill the supervisor and leave the converter running:
    // a book in hand is stopped, an idle supervisor ends when its input does.
    if (m_busy)
        m_process.terminate();
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(StopWaitMilliseconds))
        m_process.kill();
    m_process.waitForFinished(-1);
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
    if (m_process.state() == QProcess::Running && !m_ending) {
        // Idle between books; a warm one is kept whatever is left to do.
        if (m_start != WarmStart::Start::Cold || chosenStart() == WarmStart::Start::Cold)
            return true;
        m_process.terminate();
    }
    m_process.waitForFinished(-1);
    m_ending = false;
    if (m_folder.isEmpty())
        m_folder = m_runFolder.makeJobFolder();
    m_process.setProcessEnvironment(ChildEnvironment(::geteuid() == 0));
    m_process.setWorkingDirectory(m_folder);
    // What the supervisor tells of its warm converter, the slots of the run together.
    m_process.setStandardErrorFile(m_runFolder.filePath(QLatin1String(JobProtocol::RunLogName)),
                                   QIODevice::Append);
    const int lock = m_runFolder.lockDescriptor();
    // Only this child inherits the run's lock, and the converters after it.
    m_process.setChildProcessModifier([lock] { ::fcntl(lock, F_SETFD, 0); });
    m_process.setProgram(SupervisorPath());
    QStringList arguments{QString::number(lock), m_folder, QString::number(m_converter.device),
                          QString::number(m_converter.inode), m_converter.path};
    m_start = chosenStart();
    if (m_start != WarmStart::Start::Cold)
        arguments << QString::number(m_converter.workerDevice)
                  << QString::number(m_converter.workerInode) << m_converter.worker
                  << m_converter.workerHost << QLatin1String(WarmStart::Word(m_start));
    m_process.setArguments(arguments);
    m_answers.discardPartial();
    m_process.start();
    if (!m_process.waitForStarted(-1)) {
        m_startError = m_process.errorString();
        return false;
    }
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
    m_taken = m_resent = m_stopAsked = false;
    m_request = JobRequests::ToRecord({NativeBytes(jobFolder), NativeBytes(input),
                                       NativeBytes(finalOutput), NativeBytes(heldFolder), pdf})
                    .encode();
    m_process.write(m_request.data(), static_cast<qint64>(m_request.size()));
    return true;
}

void ConverterSlot::stop()
{
    if (m_busy && m_process.state() == QProcess::Running) {
        m_stopAsked = true;
        m_process.terminate();
    }
}

bool ConverterSlot::waitForAnswer(int msecs)
{
    // The book's answer may come after "taken", or from a supervisor started again for it.
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                            : QDeadlineTimer(msecs));
    while (m_busy) {
        if (m_process.state() == QProcess::NotRunning) {
            ended(m_process.exitCode(), m_process.exitStatus());
            if (m_process.state() == QProcess::NotRunning)
                break;
            continue;
        }
        if (!m_process.waitForReadyRead(int(deadline.remainingTime())) && deadline.hasExpired())
            break;
    }
    return !m_busy;
}

void ConverterSlot::read()
{
    const QByteArray bytes = m_process.readAllStandardOutput();
    m_answers.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The kind, a number and the text.
    std::vector<std::string> fields;
    while (m_answers.next(fields)) {
        if (fields[0] == JobProtocol::Taken) {
            m_taken = true;
            continue;
        }
        if (fields[0] == JobProtocol::Stopped)
            m_ending = true;
        give({QString::fromLatin1(fields[0]), QByteArray::fromStdString(fields[1]).toInt(),
              QFile::decodeName(QByteArray::fromStdString(fields[2]))});
    }
}

void ConverterSlot::ended(int exitCode, QProcess::ExitStatus status)
{
    read();
    m_ending = false;
    if (!m_busy)
        return;
    // It ended before it had read the book: the book goes to a new supervisor, once.
    if (!m_taken && !m_stopAsked && !m_resent) {
        m_resent = true;
        bool started = false;
        try {
            started = ensureStarted();
        } catch (const RuntimeError&) {
        }
        if (started) {
            m_process.write(m_request.data(), static_cast<qint64>(m_request.size()));
            return;
        }
    }
    Answer answer;
    answer.exitCode = exitCode;
    answer.crashed = status == QProcess::CrashExit;
    give(answer);
}

void ConverterSlot::give(const Answer& answer)
{
    if (!m_busy)
        return;
    m_busy = false;
    Q_EMIT answered(answer);
}
