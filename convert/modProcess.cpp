#include "convert/modProcess.h"

#include "base/Main.h"
#include "base/ProgressView.h"
#include "base/RuntimeError.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int PassMilliseconds = 100;
constexpr int FirstAnimatedPass = 50;
constexpr int PassesPerMove = 150;

// Half to even, as long as nobody changed the rounding mode.
int RoundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

void KeepTail(RunOutput* output, const QByteArray& chunk)
{
    if (!output || chunk.isEmpty())
        return;
    output->totalBytes += chunk.size();
    output->tail.append(chunk);
    if (output->tail.size() > RunOutput::TailLimit)
        output->tail.remove(0, output->tail.size() - RunOutput::TailLimit);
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

namespace modProcess
{

int NormalizeWindowStyle(std::optional<int> windowStyle)
{
    if (!windowStyle || *windowStyle < 0 || *windowStyle > 6)
        return 6;
    return *windowStyle;
}

QString WaitingText(const QString& previousText, int pass)
{
    QString text = previousText;
    if (!previousText.isEmpty())
        text += QStringLiteral(", ");
    return text + QStringLiteral("Please wait.. ") + QString::number(pass - FirstAnimatedPass);
}

int AnimationStep(int count)
{
    return RoundHalfEven(100.0 / count / 10.0);
}

int AnimationCap(int count, int previousPosition)
{
    return RoundHalfEven(100.0 / count + previousPosition - AnimationStep(count));
}

std::optional<double> AnimationPosition(int pass, int count, int previousPosition)
{
    if (pass < FirstAnimatedPass || (pass - FirstAnimatedPass) % PassesPerMove != 0)
        return std::nullopt;
    const int step = AnimationStep(count);
    const int cap = AnimationCap(count, previousPosition);
    const double target =
        static_cast<double>(pass - FirstAnimatedPass) / PassesPerMove * step + previousPosition;
    return target < cap ? target : static_cast<double>(cap);
}

int StartErrorNumber(const QString& program)
{
    QString path = program;
    if (!program.contains(QLatin1Char('/')))
        path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return ErrorNumber::FileNotFound;
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ErrorNumber::FileNotFound
                                                   : ErrorNumber::PathNotFound;
    if (S_ISDIR(info.st_mode) || ::access(QFile::encodeName(path).constData(), X_OK) != 0)
        return ErrorNumber::PermissionDenied;
    return ErrorNumber::InvalidArgument;
}

QProcessEnvironment ChildEnvironment(bool asRoot)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (asRoot)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    return environment;
}

void WaitInPasses(const std::function<bool()>& ended, const std::function<void(int)>& waitUpTo,
                  ProgressView* bar, const QString& previousText, int previousPosition, int count)
{
    // A count below one would divide by zero; the batch always has at least one item.
    const int items = count < 1 ? 1 : count;
    int pass = 0;
    for (;;) {
        const bool hasEnded = ended();
        Main::DoEvents();
        // Waiting on the process instead of sleeping ends the pass as soon as it ends.
        waitUpTo(hasEnded ? 0 : PassMilliseconds);
        if (bar) {
            Main::DoEvents();
            ++pass;
            if (pass >= FirstAnimatedPass) {
                Main::DoEvents();
                bar->setText(WaitingText(previousText, pass));
                if (const auto position = AnimationPosition(pass, items, previousPosition))
                    bar->setPosition(*position);
                Main::DoEvents();
            }
            Main::DoEvents();
        }
        Main::DoEvents();
        if (hasEnded)
            break;
    }
    if (bar)
        bar->setText(previousText.isEmpty() ? QStringLiteral("Progress Bar") : previousText);
}

} // namespace modProcess

int RunAndWait(const QString& program, const QStringList& arguments, std::optional<int> windowStyle,
               ProgressView* bar, const QString& previousText, int previousPosition, int count,
               RunOutput* output)
{
    // Window styles mean nothing here: the converter never has a window.
    (void)modProcess::NormalizeWindowStyle(windowStyle);
    if (output)
        *output = RunOutput();

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessEnvironment(modProcess::ChildEnvironment(::geteuid() == 0));
    process.start();
    if (!process.waitForStarted(-1)) {
        if (output)
            output->startError = process.errorString();
        return modProcess::StartFailureBase + modProcess::StartErrorNumber(program);
    }
    if (output)
        output->started = true;

    // The output is read on every pass: a full pipe would stall the program forever.
    modProcess::WaitInPasses([&] { return process.state() == QProcess::NotRunning; },
                             [&](int milliseconds) {
                                 process.waitForFinished(milliseconds);
                                 KeepTail(output, process.readAll());
                             },
                             bar, previousText, previousPosition, count);
    KeepTail(output, process.readAll());

    // A program killed by a signal has no exit code of its own; it counts as failed.
    if (process.exitStatus() == QProcess::CrashExit)
        return -1;
    return process.exitCode();
}
