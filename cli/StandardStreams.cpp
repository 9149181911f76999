#include "cli/StandardStreams.h"

#include "cli/CommandLine.h"
#include "job/SignalAction.h"

#include <QByteArray>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

void IgnoreSignal(int) {}

void Write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

namespace CommandLine
{

void GuardStandardStreams()
{
    // Opened in order, so /dev/null takes the lowest free number: the one missing.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            } else if (opened == fd) {
                ::fcntl(fd, F_SETFD, 0);
            }
        }
    }
    // A handler, not SIG_IGN: the converters started later get the default back with exec.
    SetSignalAction(SIGPIPE, IgnoreSignal);
}

void WriteError(const QString& text)
{
    Write(stderr, text);
}

void PrintError(const QString& line)
{
    Write(stderr, ProgramName + QStringLiteral(": ") + line + QLatin1Char('\n'));
}

void PrintOut(const QString& text)
{
    Write(stdout, text);
}

} // namespace CommandLine
