/*
 * Runs and watches a long-lived converter process, the warm worker. start forks a host running a
 * checked script in a fresh temporary folder, in its own process group, with pipes for requests,
 * one-line replies and mixed output. awaitReady waits for a "ready" line and then records the
 * worker's helper processes. send writes one encoded record per book, and readReply reads back an
 * integer code line. deadHelper, stalled and bookDone read the process table to decide when the
 * worker must be replaced. retire and forget tear down the group, the pipes and the folder, and
 * return the state to None.
 */
#include "job/WarmWorker.h"

#include "job/EnvironmentSeconds.h"
#include "job/FailureTable.h"
#include "job/FileSizes.h"
#include "job/JobMessages.h"
#include "job/JobProtocol.h"
#include "job/ProcessGroup.h"
#include "job/ProcessTable.h"
#include "job/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace ProcessGroup;

// A worker is replaced after this many books, or when its processes hold more memory or its
// temporary folder more bytes than this, checked between books. Measured over 100 small
// books: about 365 MB resident summed over the group (235 MB proportional), flat, its folder
// under 10 KB.
constexpr int WorkerBooks = 200;
// bookDone replaces the worker when the group's memory is strictly above this figure: 450 MiB,
// which is 471,859,200 bytes.
constexpr long long WorkerMemoryBytes = 450LL * 1024 * 1024;
// bookDone compares this with the total bytes in the worker's own temporary folder; 64 MiB is
// 67,108,864 bytes.
constexpr long long WorkerTemporaryBytes = 64LL * 1024 * 1024;
// Loading calibre and its web engine takes about 3 s here; a machine that takes 20 times that
// is better served by the launcher.
constexpr double ReadySeconds = 60;
// A book's conversion keeps a processor busy; a worker whose processes used less than this
// share of one over StillSeconds waits on something that will not come (a page whose renderer
// is gone): it sleeps in its event loop.
constexpr double StillSeconds = 20;
// stalled compares the group's processor time against StillLimit() times this share. With the
// default 20 s, the group counts as still when it uses under 0.4 s of processor time in a 20 s
// window.
constexpr double StillShare = 0.02;
// The line calibre's PDF output ends with when the web engine could not render the book.
constexpr const char* RenderLoadFailed = "Load of clbr://internal.invalid/";

// Always leaves fd at -1, so a second call on the same descriptor closes nothing.
void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// Any one of three signs is enough: no reply came, a helper is gone, or the last line carries the
// render-load marker.
bool WarmWorker::Broken(const Failure& failure)
{
    return !failure.replied || !failure.helpersAlive ||
           failure.lastLine.find(RenderLoadFailed) != std::string::npos;
}

// The checks run in order and the first match wins. A gone helper is therefore reported as such
// even when no reply came either.
std::string WarmWorker::Describe(const Failure& failure)
{
    if (!failure.helpersAlive)
        return "its web engine helpers have gone" +
               (failure.detail.empty() ? std::string() : " (" + failure.detail + ")") +
               " while it converted a book";
    if (!failure.replied)
        return (failure.detail.empty() ? std::string("it ended or fell silent") : failure.detail) +
               " while it converted a book";
    if (failure.lastLine.find(RenderLoadFailed) != std::string::npos)
        return "its web engine could not load a book";
    if (failure.lastLine.empty())
        return "it failed a book and printed nothing";
    return "it failed a book with \"" + failure.lastLine + "\"";
}

// A broken worker is always to blame. Otherwise the book is blamed only when the failure table
// classes the last line's reason as the book's; every other reason falls to the worker.
WarmWorker::Blame WarmWorker::Judge(const Failure& failure)
{
    if (Broken(failure))
        return Blame::Worker;
    // Only what lies in the book itself fails it cold too; a worker short of memory or in a
    // state no fresh process has fails for reasons of its own.
    if (FailureTable::IsTheBooks(FailureTable::Reason(failure.lastLine)))
        return Blame::Book;
    return Blame::Worker;
}

// Counts only the processors in this process's affinity mask. If that mask cannot be read, it
// falls back to the online count, and then to 1.
int WarmWorker::Processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

long long WarmWorker::AvailableMemory()
{
    return ProcessTable::KilobyteField(ProcessTable::ReadWhole("/proc/meminfo"), "MemAvailable:");
}

// Walks backwards one line at a time, using \r or \n as separators, and skips lines that are empty
// or hold only blanks. It returns the first line it finds, trimmed on both sides. Example: "a\n  b
// \n\n" skips the two empty tails and returns "b".
std::string WarmWorker::LastLine(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = text.find_last_of("\r\n", end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::size_t first = text.find_first_not_of(" \t\f\v", from);
        // A non-blank found from the line's start may lie past end, because a newline is not a
        // blank. Only one before end belongs to this line.
        if (first != std::string::npos && first < end) {
            // Because first is a non-blank before end, last is never below first.
            const std::size_t last = text.find_last_not_of(" \t\f\v", end - 1);
            return text.substr(first, last - first + 1);
        }
        if (start == std::string::npos)
            break;
        end = start;
    }
    return {};
}

// Reopens the log through /proc/self/fd instead of reading the descriptor given, because the
// supervisor opens that descriptor write-only. The line found is then passed through
// FailureTable::WithoutBookName with the input.
std::string WarmWorker::LogLastLine(int log, const std::string& input)
{
    struct stat info {
    };
    if (log < 0 || ::fstat(log, &info) != 0)
        return {};
    // Only the last 8192 bytes are read. A last line longer than that comes back as its tail only.
    const off_t size = info.st_size < 8192 ? info.st_size : 8192;
    std::string tail(static_cast<std::size_t>(size), '\0');
    const int reading =
        ::open(("/proc/self/fd/" + std::to_string(log)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reading < 0)
        return {};
    // The read uses the offset from fstat, so text appended since then is not read. A short read
    // shrinks tail, and a failed read leaves it empty.
    const ssize_t got = ::pread(reading, tail.data(), tail.size(), info.st_size - size);
    ::close(reading);
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return FailureTable::WithoutBookName(LastLine(tail), input);
}

double WarmWorker::ReadyLimit()
{
    return SecondsFrom(JobProtocol::ReadyLimitVariable, ReadySeconds);
}

double WarmWorker::StillLimit()
{
    return SecondsFrom(JobProtocol::StillLimitVariable, StillSeconds);
}

// Takes a wait status; any status that was not a signal is reported as an exit code.
std::string WarmWorker::Ended(int status)
{
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with code " + std::to_string(WEXITSTATUS(status));
}

// Nothing is started here; the state stays None until start.
WarmWorker::WarmWorker(CheckedFile script, std::string host, std::string slotFolder,
                       const volatile std::sig_atomic_t* stop)
    : m_script(std::move(script)), m_host(std::move(host)), m_slotFolder(std::move(slotFolder)),
      m_stop(stop)
{
}

// Stops the group and removes its folder if a worker is still running; otherwise nothing happens.
WarmWorker::~WarmWorker()
{
    retire();
}

bool WarmWorker::start(std::string& why)
{
    // mkdtemp rewrites the XXXXXX in place, so afterwards temporary holds the real folder name.
    std::string temporary = m_slotFolder + "/worker-XXXXXX";
    if (!::mkdtemp(temporary.data())) {
        why = std::string("cannot make its folder: ") + std::strerror(errno);
        return false;
    }
    int requests[2] = {-1, -1};
    int replies[2] = {-1, -1};
    int output[2] = {-1, -1};
    // Every end is close-on-exec, so the launcher children this process forks and executes do not
    // keep the worker's pipes open.
    if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0 ||
        ::pipe2(output, O_CLOEXEC) != 0) {
        why = std::string("cannot make its pipes: ") + std::strerror(errno);
        // pipe2 leaves its array untouched when it fails, so ends never made still hold -1 and are
        // skipped here.
        for (int* pipe : {requests, replies, output})
            for (int i : {0, 1})
                CloseIfOpen(pipe[i]);
        std::error_code ignored;
        std::filesystem::remove_all(temporary, ignored);
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        PrepareChild();
        // In the child, requests arrive on stdin, stdout and stderr share the output pipe, and
        // replies go out on descriptor 3.
        MoveTo(requests[0], STDIN_FILENO);
        MoveTo(output[1], STDOUT_FILENO);
        MoveTo(output[1], STDERR_FILENO);
        MoveTo(replies[1], 3);
        bool replaced = false;
        const int script = OpenChecked(m_script, replaced);
        // If the script cannot be opened or the folder entered, the child exits with 126 before
        // exec. awaitReady then reports that as an exit code before ready.
        if (script < 0 || ::chdir(temporary.c_str()) != 0)
            ::_exit(126);
        // The host reads the script as /dev/fd/4, which is the descriptor OpenChecked returned;
        // the path is not reopened.
        MoveTo(script, 4);
        UseTemporaryFolder(temporary.c_str());
        char* arguments[] = {const_cast<char*>(m_host.c_str()),
                             const_cast<char*>("--run-without-debug"), const_cast<char*>("-e"),
                             const_cast<char*>("/dev/fd/4"), nullptr};
        ::execv(m_host.c_str(), arguments);
        ::_exit(127);
    }
    // errno is saved before the close calls below can change it.
    const int error = errno;
    ::close(requests[0]);
    ::close(replies[1]);
    ::close(output[1]);
    if (child < 0) {
        ::close(requests[1]);
        ::close(replies[0]);
        ::close(output[0]);
        std::error_code ignored;
        std::filesystem::remove_all(temporary, ignored);
        why = std::string("cannot start it: ") + std::strerror(error);
        return false;
    }
    ::setpgid(child, child);
    ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
    m_pid = child;
    m_requests = requests[1];
    m_replies = replies[0];
    m_output = output[0];
    m_folder = temporary;
    m_books = 0;
    m_replyBuffer.clear();
    m_helpers.clear();
    // m_started anchors the ready limit across every awaitReady call.
    m_started = Now();
    m_state = State::Loading;
    return true;
}

// A complete buffered line is returned first. Otherwise a zero-timeout poll means the call never
// blocks, and a partial line stays buffered between calls. At end of file the pipe is closed and
// ended is set; a trailing partial line is then never returned.
bool WarmWorker::readLine(std::string& line, bool& ended)
{
    ended = false;
    for (;;) {
        const std::size_t end = m_replyBuffer.find('\n');
        if (end != std::string::npos) {
            line = m_replyBuffer.substr(0, end);
            m_replyBuffer.erase(0, end + 1);
            return true;
        }
        pollfd watched{m_replies, POLLIN, 0};
        if (m_replies < 0 || ::poll(&watched, 1, 0) <= 0)
            return false;
        char buffer[256];
        const ssize_t got = ::read(m_replies, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Its answers have ended: only its end is left to see.
            CloseIfOpen(m_replies);
            ended = true;
            return false;
        }
        m_replyBuffer.append(buffer, static_cast<std::size_t>(got));
    }
}

// seconds bounds this call only, while ReadyLimit counts from start. With the 1e9 the supervisor
// passes, only the ready limit (60 s by default) ends the wait.
bool WarmWorker::awaitReady(double seconds, int outputTarget, std::string& why)
{
    why.clear();
    if (m_state == State::Ready)
        return true;
    if (m_state == State::None) {
        why = "it is not running";
        return false;
    }
    const double limit = ReadyLimit();
    const double until = Now() + seconds;
    const PidFd end(m_pid);
    for (;;) {
        forwardOutput(outputTarget);
        std::string line;
        bool ended = false;
        if (readLine(line, ended)) {
            // Any first line other than "ready" counts as failure, and the worker is retired
            // below.
            if (line == "ready") {
                m_state = State::Ready;
                noteHelpers();
                return true;
            }
            why = "it answered \"" + line + "\" instead of \"ready\"";
            break;
        }
        int status = 0;
        // It ended before it was ready. The group is killed so its helpers go too, and it is
        // forgotten rather than retired because its leader is already reaped.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            forwardOutput(outputTarget);
            why = WIFSIGNALED(status)
                      ? "it was stopped by signal " + std::to_string(WTERMSIG(status)) +
                            " before it was ready"
                      : "it ended with code " + std::to_string(WEXITSTATUS(status)) +
                            " before it was ready";
            ::kill(-m_pid, SIGKILL);
            forget();
            return false;
        }
        const double now = Now();
        if (now - m_started >= limit) {
            why = "it was not ready within " + std::to_string(static_cast<int>(limit)) + " s";
            break;
        }
        // Returns false with why empty and the worker still Loading; warmReady takes that as "keep
        // loading", not as failure.
        if (now >= until)
            return false;
        // Each wait lasts at most 1 s, so the limits and the stop flag are seen at least once a
        // second. Example: started 55 s ago with a 60 s limit, left is 5 and the wait is 1 s.
        const double left = std::min(until, m_started + limit) - now;
        // Once its answers have ended only its end is left to see, or the limit.
        WaitAny({m_replies, m_output, end.fd()}, std::min(left, 1.0));
        // A stop request returns with why empty and leaves the worker as it is.
        if (m_stop && *m_stop != 0)
            return false;
    }
    // Reached on a wrong answer or the ready limit: what it printed is forwarded, then it is
    // retired.
    forwardOutput(outputTarget);
    retire();
    return false;
}

// Only a Ready worker takes a book. If the write fails, the worker is retired and false is
// returned.
bool WarmWorker::send(const std::string& input, const std::string& produced, const std::string& log,
                      const std::vector<std::string>& options)
{
    if (m_state != State::Ready)
        return false;
    using namespace JobProtocol::WorkerField;
    JobMessages::Record request;
    request.add(Book, input);
    request.add(Output, produced);
    request.add(Log, log);
    for (const std::string& option : options)
        request.add(Option, option);
    if (WriteAll(m_requests, request.encode()))
        return true;
    retire();
    return false;
}

// atoi turns a line that is not a number into 0. When replies have ended, true is returned with
// code unchanged, which is why waitFor also checks ended.
bool WarmWorker::readReply(int& code, bool& ended)
{
    std::string line;
    if (readLine(line, ended)) {
        code = std::atoi(line.c_str());
        return true;
    }
    return ended;
}

// Reads until the non-blocking pipe would block or reaches end of file. A negative target drains
// the output and discards it.
void WarmWorker::forwardOutput(int target)
{
    if (m_output < 0)
        return;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file means every writer has closed, so the pipe is closed and later calls return
        // at once.
        if (got == 0)
            CloseIfOpen(m_output);
        if (got <= 0)
            return;
        if (target >= 0)
            WriteAll(target, std::string(buffer, static_cast<std::size_t>(got)));
    }
}

// Records the worker's direct children in its group, skipping zombies and pids already known. The
// kind comes from a --type= argument (substr(7) skips those seven characters); otherwise it is
// "helper".
void WarmWorker::noteHelpers()
{
    for (const ProcessTable::Process& process : ProcessTable::Processes()) {
        if (process.parent != m_pid || process.group != m_pid || process.state == 'Z')
            continue;
        bool known = false;
        for (const Helper& helper : m_helpers)
            known = known || helper.pid == process.pid;
        if (known)
            continue;
        Helper helper{process.pid, "helper"};
        for (const std::string& argument : ProcessTable::Arguments(process.pid))
            if (argument.rfind("--type=", 0) == 0)
                helper.kind = argument.substr(7);
        m_helpers.push_back(helper);
    }
}

bool WarmWorker::helpersAlive() const
{
    return deadHelper().empty();
}

// Recorded helpers are checked first, then any other non-leader zombie in the group that ended
// with a non-zero status. The first one found is described, for example "the helper 4321 ended
// with code 1". An empty result means none was found.
std::string WarmWorker::deadHelper() const
{
    if (m_pid <= 0)
        return {};
    const std::vector<ProcessTable::Process> all = ProcessTable::Processes();
    const auto named = [](const std::string& kind, long pid) {
        return "the " + kind + " " + std::to_string(pid) + " ";
    };
    for (const Helper& helper : m_helpers) {
        const auto process = std::find_if(all.cbegin(), all.cend(),
                                          [&helper](const auto& p) { return p.pid == helper.pid; });
        // A pid that is missing, or whose parent is no longer the worker (held by another process,
        // or reparented), counts as gone.
        if (process == all.cend() || process->parent != m_pid)
            return named(helper.kind, helper.pid) + "has gone";
        if (process->state == 'Z')
            return named(helper.kind, helper.pid) + Ended(process->exitStatus);
    }
    // The renderers come and go with the books, so only one that ended badly counts, seen
    // before its zygote reaps it.
    for (const ProcessTable::Process& process : all) {
        if (process.group != m_pid || process.pid == m_pid || process.state != 'Z' ||
            process.exitStatus == 0)
            continue;
        const bool forked =
            std::any_of(m_helpers.cbegin(), m_helpers.cend(),
                        [&process](const Helper& helper) { return helper.pid == process.parent; });
        return named(forked ? "renderer" : "helper", process.pid) + Ended(process.exitStatus);
    }
    return {};
}

// Takes a snapshot of each group process's ticks and opens a new still window; waitFor calls this
// before it starts watching a warm book.
void WarmWorker::startBook()
{
    m_cpuTicks.clear();
    for (const ProcessTable::Process& process : ProcessTable::Processes())
        if (process.group == m_pid)
            m_cpuTicks[process.pid] = process.cpuTicks;
    m_stillTicks = 0;
    m_stillSince = Now();
}

// Adds each group process's tick growth since the last look, with new processes counting every
// tick they show. Once the total reaches limit × share, the window restarts. It is stalled when a
// whole window passes without that, for example 0.1 s of processor time in 20 s.
bool WarmWorker::stalled()
{
    if (m_pid <= 0)
        return false;
    std::map<long, long long> ticks;
    for (const ProcessTable::Process& process : ProcessTable::Processes()) {
        if (process.group != m_pid)
            continue;
        ticks[process.pid] = process.cpuTicks;
        // One started since the last look used all it shows.
        const auto before = m_cpuTicks.find(process.pid);
        m_stillTicks +=
            std::max(0LL, process.cpuTicks - (before == m_cpuTicks.end() ? 0 : before->second));
    }
    m_cpuTicks = std::move(ticks);
    const double now = Now();
    const double limit = StillLimit();
    if (double(m_stillTicks) * ProcessTable::TickSeconds() >= limit * StillShare) {
        m_stillTicks = 0;
        m_stillSince = now;
        return false;
    }
    return now - m_stillSince >= limit;
}

// Counts the book, then asks for replacement at the 200th book, or when group memory or folder
// bytes exceed their limits.
bool WarmWorker::bookDone()
{
    ++m_books;
    return m_books >= WorkerBooks || ProcessTable::GroupMemory(m_pid) > WorkerMemoryBytes ||
           FileSizes::Total(m_folder) > WorkerTemporaryBytes;
}

// Closing requests first lets a worker between books end by itself on end of input before
// StopGroup is applied to the group.
void WarmWorker::retire()
{
    if (m_pid <= 0)
        return;
    // Between books there is nothing to lose: it is stopped at once. Its requests end first,
    // so a worker between books ends by itself.
    CloseIfOpen(m_requests);
    StopGroup(m_pid);
    forget();
}

// Kills the whole group, closes every pipe, removes the temporary folder and returns to None.
void WarmWorker::forget()
{
    if (m_pid > 0)
        ::kill(-m_pid, SIGKILL);
    CloseIfOpen(m_requests);
    CloseIfOpen(m_replies);
    CloseIfOpen(m_output);
    m_pid = -1;
    m_state = State::None;
    m_helpers.clear();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    m_folder.clear();
}
