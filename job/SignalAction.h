#pragma once

// Setting a signal's handler with sigaction, the one way this house does it: an empty mask, the
// flags asked for. Plain C++, no Qt: the supervisor and the command line both use it.
using SignalHandler = void (*)(int);

// Sets the signal's handler.
void SetSignalAction(int signal, SignalHandler handler, int flags = 0);
