// The signals that stop the program (Ctrl-C, the service manager's stop, a
// terminal that goes away) and the end of the firmware tool's process, all
// read from one descriptor. They are blocked once, at start, and never
// delivered: each wait of the program watches the descriptor beside what it
// waits for, so a stop is taken only where it cuts nothing short.
#ifndef TEMPSERIAL_STOP_SIGNALS_H
#define TEMPSERIAL_STOP_SIGNALS_H

#include <csignal>

// Blocks SIGINT, SIGTERM and SIGHUP (those the program was not started to
// ignore, which stay ignored) and SIGCHLD, and opens the descriptor they are
// read from. Returns 0, or -1 with errno set.
int takeStopSignals();

// The descriptor: readable once a stop signal or a child's end has come.
int stopSignalsFd();

// The stop signal that has come, or 0; a child's end is taken and dropped.
// Never waits.
int takeStopSignal();

// Waits up to ms for a stop signal. Returns it, or 0 once the time is up.
int waitForStop(int ms);

// The signal mask the program was started with, for the programs it runs.
const sigset_t &startingSignalMask();

// Ends the program by the signal, with its default action, as if it had
// never been held back.
[[noreturn]] void endBySignal(int signal);

#endif
