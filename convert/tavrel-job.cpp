// tavrel-job: runs the converter for one book and puts its PDF in place.
//
// The program starts one of these per book with its output going to the job's log file. It
// outlives the window: closing the window mid-book still gives that book its whole PDF. The
// converter writes to a hidden name beside the final one, which is renamed over the final
// name only after the converter ended with 0 and left a non-empty file; any other outcome
// removes it, so a PDF never appears half-written and an existing one is never lost.
#include "convert/JobProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStop(int signal)
{
    g_stopSignal = signal;
}

// How long the converter gets to end after being asked to stop.
constexpr int StopGraceMilliseconds = 5000;
// Only a safety net: the end of the converter and a stop request wake the wait at once.
constexpr int WaitSliceSeconds = 1;

void OnChildEnded(int) {}

std::string Folder(const std::string& path)
{
    const std::size_t at = path.rfind('/');
    if (at == std::string::npos)
        return ".";
    return at == 0 ? "/" : path.substr(0, at);
}

void WriteAll(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// The status file is whole or absent: written beside and renamed.
void WriteStatus(const std::string& path, const char* kind, long number, const std::string& text)
{
    const std::string fresh = path + ".new";
    const int fd =
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    WriteAll(fd, std::string(kind) + " " + std::to_string(number) + "\n" + text + "\n");
    ::close(fd);
    ::rename(fresh.c_str(), path.c_str());
}

// One line into the log, after whatever the converter printed.
void Say(const std::string& text)
{
    WriteAll(STDERR_FILENO, text + "\n");
}

bool ParseNumber(const char* text, unsigned long long& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Signals are held while the converter is stopped, so this sleeps the whole time.
void SleepMilliseconds(int milliseconds)
{
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// Stops the converter's whole process group: politely first, then for good.
int StopGroup(pid_t child)
{
    ::kill(-child, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < StopGraceMilliseconds; waited += 100) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR)
            break;
        SleepMilliseconds(100);
    }
    ::kill(-child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

struct ExecFailure {
    int error = 0;
    bool replaced = false;
};

// In the child: checks that the converter is the file that was checked after deployment and
// runs exactly that file. The descriptor is opened without close-on-exec because a launcher
// script is read by its interpreter through it.
[[noreturn]] void RunConverter(const char* converter, dev_t device, ino_t inode, char* input,
                               char* temporaryOutput, int reportFd, const sigset_t& mask)
{
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    // The mask survives exec; the converter must see its signals.
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ExecFailure failure;
    const int fd = ::open(converter, O_RDONLY | O_NOFOLLOW);
    struct stat info {
    };
    if (fd < 0) {
        failure.error = errno;
    } else if (::fstat(fd, &info) != 0) {
        failure.error = errno;
    } else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_dev != device ||
               info.st_ino != inode) {
        failure.replaced = true;
    } else {
        char* arguments[] = {const_cast<char*>(converter), input, temporaryOutput, nullptr};
        ::fexecve(fd, arguments, environ);
        failure.error = errno;
    }
    WriteAll(reportFd, std::string(reinterpret_cast<const char*>(&failure), sizeof failure));
    ::_exit(failure.replaced ? JobProtocol::CannotExecute : JobProtocol::NotFound);
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace JobProtocol;
    // The window may be gone, and its terminal with it; the book is finished all the same.
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {
    };
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0; // no restart: the wait below is interrupted
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    struct sigaction childEnded {
    };
    childEnded.sa_handler = OnChildEnded;
    sigemptyset(&childEnded.sa_mask);
    childEnded.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &childEnded, nullptr);

    unsigned long long lock = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (argc != ArgumentCount || !ParseNumber(argv[LockDescriptor], lock) ||
        !ParseNumber(argv[Device], device) || !ParseNumber(argv[Inode], inode)) {
        Say("usage: tavrel-job LOCK-FD STATUS-FILE DEVICE INODE CONVERTER INPUT OUTPUT");
        return Usage;
    }
    // The run's lock stays open in this process and in the converter until both have ended.
    (void)lock;
    const std::string status = argv[StatusFile];
    const std::string finalOutput = argv[FinalOutput];

    std::string temporary = Folder(finalOutput) + "/" + TemporaryOutput;
    const int made = ::mkostemps(temporary.data(), TemporaryOutputSuffix, O_CLOEXEC);
    if (made < 0) {
        const int error = errno;
        const std::string text = std::string("cannot write in the output folder: ") +
                                 std::strerror(error) + ": " + Folder(finalOutput);
        Say(text);
        WriteStatus(status, NoOutput, error, text);
        return OutputFailed;
    }
    // The PDF gets the mode any new file of the user gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(made, 0666 & ~mask);
    ::close(made);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        WriteStatus(status, StartFailed, error, std::strerror(error));
        return NotFound;
    }
    // Held from before the fork, so that neither the converter's end nor a stop request can
    // slip in between a look at the converter and the wait.
    sigset_t waitFor;
    sigemptyset(&waitFor);
    sigaddset(&waitFor, SIGCHLD);
    sigaddset(&waitFor, SIGTERM);
    sigaddset(&waitFor, SIGINT);
    sigset_t previousMask;
    ::sigprocmask(SIG_BLOCK, &waitFor, &previousMask);
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        WriteStatus(status, StartFailed, error, std::strerror(error));
        return NotFound;
    }
    if (child == 0)
        RunConverter(argv[Converter], static_cast<dev_t>(device), static_cast<ino_t>(inode),
                     argv[Input], temporary.data(), report[1], previousMask);
    ::setpgid(child, child);
    ::close(report[1]);

    // Nothing arrives on the pipe when the converter started.
    ExecFailure failure;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int wait = 0;
    if (got == static_cast<ssize_t>(sizeof failure)) {
        while (::waitpid(child, &wait, 0) < 0 && errno == EINTR) {
        }
        ::unlink(temporary.c_str());
        const std::string text =
            failure.replaced ? std::string("the converter was replaced after it was checked")
                             : std::string(std::strerror(failure.error));
        Say("cannot start the converter: " + text);
        WriteStatus(status, StartFailed, failure.error, text);
        return failure.replaced ? CannotExecute : NotFound;
    }

    for (;;) {
        if (g_stopSignal != 0) {
            const int signal = g_stopSignal;
            StopGroup(child);
            ::unlink(temporary.c_str());
            Say("stopped by signal " + std::to_string(signal));
            WriteStatus(status, Stopped, signal, "stopped by signal " + std::to_string(signal));
            return SignalBase + signal;
        }
        const pid_t ended = ::waitpid(child, &wait, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            const int error = errno;
            ::unlink(temporary.c_str());
            WriteStatus(status, NoOutput, error, std::strerror(error));
            return OutputFailed;
        }
        // The signals are held, so one that came since the look above is still pending here:
        // the book's end is seen at once, not at the next poll.
        const timespec slice{WaitSliceSeconds, 0};
        siginfo_t info{};
        const int signal = ::sigtimedwait(&waitFor, &info, &slice);
        if (signal == SIGTERM || signal == SIGINT)
            g_stopSignal = signal;
    }

    if (WIFSIGNALED(wait)) {
        const int signal = WTERMSIG(wait);
        ::unlink(temporary.c_str());
        const std::string text = "stopped by signal " + std::to_string(signal);
        Say(text);
        WriteStatus(status, Signaled, signal, text);
        return SignalBase + signal;
    }
    const int code = WEXITSTATUS(wait);
    if (code != 0) {
        ::unlink(temporary.c_str());
        WriteStatus(status, Exited, code, {});
        return code;
    }
    struct stat info {
    };
    std::string problem;
    int error = 0;
    if (::lstat(temporary.c_str(), &info) != 0) {
        error = errno;
        problem = NoPdfWritten;
    } else if (!S_ISREG(info.st_mode) || info.st_size == 0) {
        problem = NoPdfWritten;
    } else if (::rename(temporary.c_str(), finalOutput.c_str()) != 0) {
        error = errno;
        problem = std::string("the PDF could not be put in place: ") + std::strerror(error) + ": " +
                  finalOutput;
    }
    if (!problem.empty()) {
        ::unlink(temporary.c_str());
        WriteStatus(status, NoOutput, error, problem);
        return OutputFailed;
    }
    WriteStatus(status, Converted, 0, {});
    return 0;
}
