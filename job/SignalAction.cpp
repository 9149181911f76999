/*
 * Installs a signal handler through sigaction, with an empty mask and the flags given.
 */
#include "job/SignalAction.h"

#include <csignal>

void SetSignalAction(int signal, SignalHandler handler, int flags)
{
    struct sigaction action {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal, &action, nullptr);
}
