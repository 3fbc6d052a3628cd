// A program run under a time limit: in a process group of its own, its
// standard output into a descriptor the caller opened, the start of its
// standard error kept, and the whole group killed when time is up or a stop
// signal comes.
#ifndef TEMPSERIAL_CHILD_PROCESS_H
#define TEMPSERIAL_CHILD_PROCESS_H

#include <cstddef>

enum class ChildEnd {
    ended,       // it ended by itself; status says how
    cannotStart, // it could not be started; error says why
    timedOut,    // it outlasted the limit, and its group was killed
    stopped,     // a stop signal came first, and its group was killed
};

struct ChildResult {
    ChildEnd end;
    int status; // with ended: its wait status
    int error;  // with cannotStart: the errno
    int signal; // with stopped: the stop signal
};

// Runs path with argv, its standard output on output. What it writes on
// standard error goes into errors, as much as fits (the rest is read and
// dropped), NUL-terminated.
ChildResult runChild(const char *path, char *const argv[], int output, int limitMs, char *errors,
                     size_t errorsLen);

// Reaps children of an earlier run whose group could not be killed in time
// (stuck in the kernel), without waiting.
void reapLeftChildren();

#endif
