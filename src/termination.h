// The signals that stop the program: Ctrl-C, the service manager's stop and
// a terminal that goes away. Their default action ends the process; the few
// places that must not be cut short (a frame on the line, a running command)
// hold them back for that long.
#ifndef TEMPSERIAL_TERMINATION_H
#define TEMPSERIAL_TERMINATION_H

#include <csignal>

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

inline sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kTerminationSignals)
        sigaddset(&set, signal);
    return set;
}

#endif
