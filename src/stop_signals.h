// The signals that stop the program (Ctrl-C, the service manager's stop, a
// terminal that goes away) and the end of the firmware tool's process: blocked
// once, at start, and read through a signalfd. Every wait of the program goes
// through waitFor, which watches that descriptor beside what it waits for, so
// a stop is taken only where it cuts nothing short.
#ifndef TEMPSERIAL_STOP_SIGNALS_H
#define TEMPSERIAL_STOP_SIGNALS_H

#include "failure_cause.h"

#include <csignal>

// Blocks SIGINT, SIGTERM and SIGHUP (those the program was not started to
// ignore, which stay ignored) and SIGCHLD, and opens the signalfd they are
// read from. Returns false with the cause in *why.
bool takeStopSignals(Cause *why);

// Ignores SIGPIPE: a console pipe whose reader has gone must not end the
// program and its frames. Its writes fail instead (EPIPE), as any other
// write that fails: a line dropped, or on standard output a write error.
void ignoreBrokenPipes();

// What ended a wait.
enum class Woken {
    ready,   // the descriptor waited on is ready (or in error)
    timeUp,  // the time given has passed
    child,   // a child process ended
    stopped, // a stop signal came
    failed,  // poll itself failed
};

struct Wake {
    Woken why;
    short revents; // with ready: what poll said of the descriptor
    int signal;    // with stopped: which signal
    int error;     // with failed: poll's error number
};

// Waits up to ms for events on fd (none where fd is -1), a stop signal or a
// child's end, whichever comes first, feeding the service manager's watchdog
// as it goes.
Wake waitFor(int fd, short events, int ms);

// Waits out ms unless a stop signal comes first. Returns the wake: timeUp or
// stopped.
Wake waitForStop(int ms);

// The signal mask the program was started with, for the programs it runs.
const sigset_t &startingSignalMask();

// Ends the program by the signal: restores its default action, unblocks it
// and raises it.
[[noreturn]] void endBySignal(int signal);

#endif
