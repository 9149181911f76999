#include "cli/StopSignals.h"

#include "job/SignalAction.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// One watcher per process: the pipe's ends, -1 while none is installed.
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_caught = 0;

// A closed terminal (SIGHUP) and Ctrl-\ (SIGQUIT) end a run as SIGTERM does: the converters
// stopped and the report whole, not the program killed with its books in hand.
constexpr int Watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// These two keep the "ignore" they were started with (nohup).
constexpr int KeptWhenIgnored[] = {SIGHUP, SIGQUIT};
// The signals this watcher took over, to be given back.
bool g_taken[NSIG] = {};

bool IgnoredOnEntry(int signal)
{
    for (const int s : KeptWhenIgnored) {
        struct sigaction current {
        };
        if (s == signal && ::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            return true;
    }
    return false;
}

extern "C" void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    if (g_caught == 0)
        g_caught = signal;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up; the byte may be dropped.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_caught = 0;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    for (const int s : Watched) {
        g_taken[s] = !IgnoredOnEntry(s);
        if (g_taken[s])
            SetSignalAction(s, OnStopSignal, SA_RESTART);
    }
}

StopSignals::~StopSignals()
{
    if (!m_notifier)
        return;
    for (const int s : Watched) {
        if (g_taken[s])
            ::signal(s, SIG_DFL);
        g_taken[s] = false;
    }
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

int StopSignals::caught() const
{
    return g_caught;
}

void StopSignals::readPipe()
{
    unsigned char numbers[16];
    ssize_t got = 0;
    while ((got = ::read(g_pipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            Q_EMIT stopRequested(numbers[i]);
    }
}
