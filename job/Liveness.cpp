/*
 * Sends the supervisor's "alive" message from a background thread at an interval derived from the
 * silence limit, with writes serialised through one process-wide lock.
 */
#include "job/Liveness.h"

#include "job/EnvironmentSeconds.h"
#include "job/JobMessages.h"
#include "job/WriteAll.h"

#include <algorithm>
#include <chrono>

namespace Liveness
{

double SilenceLimit()
{
    return SecondsFrom(SilenceLimitVariable, SilenceLimitSeconds);
}

double Interval()
{
    // A quarter of the limit, at most 5 s: the default 30 gives 5, and a limit of 8 gives 2.
    return std::min(5.0, SilenceLimit() / 4);
}

std::mutex& OutputLock()
{
    static std::mutex lock;
    return lock;
}

// m_thread is declared after m_mutex, m_wake and m_done, so those members are built before the
// thread starts running.
Beacon::Beacon(int fd) : m_fd(fd), m_thread([this] { run(); }) {}

Beacon::~Beacon()
{
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Beacon::run()
{
    // Made once: nothing is allocated while the main thread may be forking.
    const std::string message = JobMessages::Encode({Alive, "0", ""});
    const auto interval = std::chrono::duration<double>(Interval());
    std::unique_lock<std::mutex> hold(m_mutex);
    // A timeout with m_done unset sends one message; the destructor sets m_done under the lock and
    // notifies, so the loop ends without waiting out the interval.
    while (!m_wake.wait_for(hold, interval, [this] { return m_done; })) {
        const std::lock_guard<std::mutex> output(OutputLock());
        WriteAll(m_fd, message);
    }
}

} // namespace Liveness
