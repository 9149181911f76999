#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class ProgressView;

// What a converter run printed, kept for the end-of-run report.
struct RunOutput {
    // The merged standard output and error; only the last TailLimit bytes are kept, so a
    // program that prints megabytes costs no more than that.
    QByteArray tail;
    qint64 totalBytes = 0;
    bool started = false;
    // Why the program could not be started; empty when it started.
    QString startError;

    static constexpr qsizetype TailLimit = 256 * 1024;

    // The last line with anything but blanks on it, trimmed; "" when nothing was printed.
    QString lastLine() const;
};

namespace modProcess
{

// Added to the start error number when a program cannot be started.
inline constexpr int StartFailureBase = -2147221504;

// A missing, negative or too large window style means 6 (minimized, without focus).
int NormalizeWindowStyle(std::optional<int> windowStyle);

// The bar's text while waiting, from pass 50 on.
QString WaitingText(const QString& previousText, int pass);

// The position animation: a whole-number step and cap, rounded half to even.
int AnimationStep(int count);
int AnimationCap(int count, int previousPosition);
// The position the bar is moved to at this pass; none on passes that don't move it.
std::optional<double> AnimationPosition(int pass, int count, int previousPosition);

// The start error number for a program that could not be started (53 when it is missing).
int StartErrorNumber(const QString& program);

// The converter's environment: as root calibre's renderer refuses to start with its sandbox on.
QProcessEnvironment ChildEnvironment(bool asRoot);

// The wait of RunAndWait on anything that runs: passes of about 100 ms until ended() is true,
// each blocking in waitUpTo(milliseconds) at most that long, with window events let run and
// the bar animated; afterwards the bar's text is set back.
void WaitInPasses(const std::function<bool()>& ended, const std::function<void(int)>& waitUpTo,
                  ProgressView* bar, const QString& previousText, int previousPosition, int count);

} // namespace modProcess

// Starts the program with the argument list (never through a shell) and waits until it has
// ended, letting window events run and animating the bar. Returns the exit code, or
// StartFailureBase + the error number when the program can't be started. There is no time-out.
int RunAndWait(const QString& program, const QStringList& arguments,
               std::optional<int> windowStyle = std::nullopt, ProgressView* bar = nullptr,
               const QString& previousText = {}, int previousPosition = 0, int count = 1,
               RunOutput* output = nullptr);
