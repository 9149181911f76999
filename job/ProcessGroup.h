#pragma once

// Children in process groups of their own, for the job supervisor: started so that they and
// everything they start can be stopped together, stopped politely then for good, and waited
// for by the descriptor of their end (pidfd) rather than on the clock. Plain C++, no Qt.
//
// The signals a process waits on are held all the time and let in only inside a wait (ppoll
// with the mask from before they were held), so none can slip in between a look and the wait.
#include <initializer_list>
#include <signal.h>
#include <sys/types.h>

namespace ProcessGroup
{

// How long a group gets to end after being asked to stop.
inline constexpr int StopGraceMilliseconds = 5000;

// Holds these signals from now on; they come in only inside WaitSlice and WaitAny.
void HoldSignals(std::initializer_list<int> signals);
// The mask waits run with, which children also start with: the one from before any were held.
const sigset_t& WaitMask();

// In a child between fork and exec: its own group, gone with this process, the signals as
// usual. The parent also puts it in its group (setpgid(child, child)), so neither order loses.
void PrepareChild();
// In a child before exec: a descriptor at a fixed number, open across exec.
void MoveTo(int fd, int target);
// In a child before exec: the converter's temporary files go to this folder (calibre's own
// variable and the usual one).
void UseTemporaryFolder(const char* folder);

// Seconds on the monotonic clock: what the waits' limits are measured in.
double Now();

// Waits up to a slice for the descriptor to be readable (fd < 0: none) or a held signal to
// come. True when the descriptor is readable or at its end.
bool WaitSlice(int fd, double seconds);
// The same for up to four descriptors (any may be < 0); true when one is readable.
bool WaitAny(std::initializer_list<int> fds, double seconds);

// Stops a process group: SIGTERM to all of it, and once the leader has ended or the grace is
// over, SIGKILL to whatever is left. Returns the leader's wait status (it is reaped).
int StopGroup(pid_t leader, int graceMilliseconds = StopGraceMilliseconds);

// A descriptor that turns readable when a child ends (it stays to be reaped by waitpid);
// fd() is -1 where the kernel has none, and a wait then wakes on SIGCHLD, if held.
class PidFd
{
public:
    explicit PidFd(pid_t pid);
    ~PidFd();
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace ProcessGroup
