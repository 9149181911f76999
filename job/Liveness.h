#pragma once

// The program watches its job supervisors as they watch their converters: a supervisor tells
// "alive" every few seconds from a thread of its own, whatever its book is doing, so that only
// a supervisor that is frozen or gone falls silent. Plain C++: the supervisor has no Qt.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Liveness
{

// The answer kind of the message; its number is 0 and its text empty.
inline constexpr const char* Alive = "alive";

// A supervisor silent this long is stopped and replaced. The environment variable may set a
// shorter limit, in seconds; supervisor and program read the same one.
inline constexpr int SilenceLimitSeconds = 30;
inline constexpr const char* SilenceLimitVariable = "TAVREL_SUPERVISOR_LIMIT";
double SilenceLimit();
// How often a supervisor tells it is alive: several times within the limit.
double Interval();

// Every message on the supervisor's output goes out whole: the answers and "alive" from two
// threads take this lock.
std::mutex& OutputLock();

// Tells "alive" on the descriptor every Interval() until destroyed. Made after the signals are
// held, so that its thread takes none of them.
class Beacon
{
public:
    explicit Beacon(int fd);
    ~Beacon();
    Beacon(const Beacon&) = delete;
    Beacon& operator=(const Beacon&) = delete;

private:
    void run();

    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace Liveness
