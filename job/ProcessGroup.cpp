/*
 * Starts, waits for and stops children in process groups of their own. HoldSignals blocks chosen
 * signals and keeps the mask from before. WaitAny passes that mask to ppoll, so those signals come
 * in only during a wait, and PrepareChild gives each child the same mask. StopGroup waits on a
 * PidFd, so its grace period ends as soon as the leader does.
 */
#include "job/ProcessGroup.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ProcessGroup
{

namespace
{

// Shared by HoldSignals, WaitMask and PrepareChild; g_held tells whether g_waitMask has been
// filled.
sigset_t g_waitMask;
bool g_held = false;

timespec Slice(double seconds)
{
    if (seconds < 0)
        seconds = 0;
    const auto whole = static_cast<time_t>(seconds);
    // 1.25 seconds gives {1, 250000000}; a negative limit becomes an immediate timeout.
    return {whole, static_cast<long>((seconds - double(whole)) * 1e9)};
}

} // namespace

void HoldSignals(std::initializer_list<int> signals)
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal : signals)
        sigaddset(&held, signal);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &held, &before);
    // The held signals are taken out of the saved mask, so a wait lets them in even if they were
    // blocked before.
    for (int signal : signals)
        sigdelset(&before, signal);
    g_waitMask = before;
    g_held = true;
}

const sigset_t& WaitMask()
{
    if (!g_held) {
        ::sigprocmask(SIG_BLOCK, nullptr, &g_waitMask);
        g_held = true;
    }
    return g_waitMask;
}

void PrepareChild()
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGQUIT, SIGCHLD, SIGHUP})
        ::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &WaitMask(), nullptr);
}

void MoveTo(int fd, int target)
{
    // dup2 onto the same number changes nothing, so the close-on-exec flag is cleared directly.
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

void UseTemporaryFolder(const char* folder)
{
    ::setenv("TMPDIR", folder, 1);
    ::setenv("CALIBRE_TEMP_DIR", folder, 1);
}

double Now()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool WaitAny(std::initializer_list<int> fds, double seconds)
{
    pollfd watched[4];
    nfds_t count = 0;
    for (int fd : fds)
        if (fd >= 0 && count < 4)
            watched[count++] = {fd, POLLIN, 0};
    const timespec slice = Slice(seconds);
    // A timeout, an error, or a held signal coming in (EINTR) all give false.
    if (::ppoll(count > 0 ? watched : nullptr, count, &slice, &WaitMask()) <= 0)
        return false;
    for (nfds_t i = 0; i < count; ++i)
        if (watched[i].revents & (POLLIN | POLLHUP | POLLERR))
            return true;
    return false;
}

bool WaitSlice(int fd, double seconds)
{
    return WaitAny({fd}, seconds);
}

int StopGroup(pid_t leader, int graceMilliseconds)
{
    const PidFd end(leader);
    ::kill(-leader, SIGTERM);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(leader, &status, WNOHANG);
        // A waitpid failure other than EINTR, such as ECHILD, also ends the wait; the rest of the
        // group still gets SIGKILL.
        if (ended == leader || (ended < 0 && errno != EINTR)) {
            ::kill(-leader, SIGKILL);
            return status;
        }
        const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        if (left.count() <= 0)
            break;
        WaitSlice(end.fd(), left.count());
    }
    ::kill(-leader, SIGKILL);
    while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// pidfd_open's descriptors are close-on-exec already.
PidFd::PidFd(pid_t pid) : m_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))
{
    if (m_fd < 0)
        m_fd = -1;
}

PidFd::~PidFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace ProcessGroup
