// The processes that use a line, from what /proc shows every user: who has
// it open, whose controlling terminal it is, who holds its lock, and the
// unit each runs in.
#ifndef TEMPSERIAL_CHECK_PROCESSES_H
#define TEMPSERIAL_CHECK_PROCESSES_H

#include "checked_line.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

// How a process is tied to the line.
enum class Tie {
    descriptor, // it has the line's device open
    terminal,   // the line is its controlling terminal
    // A pseudo-terminal of this number is its controlling terminal, and it
    // has no descriptor of the line: the number alone cannot tell this
    // devpts instance from another's (a container's)
    maybeTerminal,
};

struct Process {
    long pid;
    bool ours;    // this user may signal it: root, or one of this user's own
    bool session; // it leads a session whose controlling terminal is the line
    Tie tie;
    bool login; // a session a getty or login started: a login on the line
    char comm[32];
    char unit[256]; // the system service it runs in, or ""
    bool userUnit;  // unit is a service of a user's own manager
};

// What the processes that use a line are, and how many could not be looked at.
struct Holders {
    std::vector<Process> found;
    int unseen;           // processes whose open files this user may not see
    bool hidden;          // /proc hides other users' processes, so unseen cannot be told
    bool watched;         // it was watched, and nobody else held it meanwhile
    bool openedAndClosed; // while watched, something opened it and was gone before it was seen
    bool gone;            // the line went away while it was checked
    bool foreignLock;     // a process outside this pid namespace holds its lock
    bool openFileLock;    // an open file description's lock, which names no process
};

// Every other process that has the line open or has it as its controlling
// terminal, and the holder of its lock.
Holders findHolders(const Line &line);

// How long a line that nobody holds is watched for a program that opens it
// now and then (a braille display's driver, a modem's prober): a reading's
// interval and a second.
constexpr int kHolderWatchMs = 6000;

// The holders, as findHolders; where there is none but the line's own
// service, the line is watched for kHolderWatchMs, and whoever opens it
// meanwhile is one. A stop signal ends the check by the signal.
Holders watchForHolders(const Line &line);

// The unit a process runs in, from its control groups (/proc/PID/cgroup):
// sets unit and userUnit.
void readUnitFrom(FILE *f, Process *p);

// What /proc/PID/stat, which every user may read, says of a process.
struct ProcessStat {
    bool read;
    char state;
    long parent;
    long session;
    dev_t terminal; // its controlling terminal, 0 where it has none
    bool kernelThread;
};

// A process's stat file, length bytes of text followed by a NUL; read is
// false where it is not one.
ProcessStat parseProcessStat(const char *text, size_t length);

// Whether a mount table (/proc/self/mountinfo) has /proc mounted with a
// hidepid that hides other users' processes altogether.
bool mountsHideProcesses(FILE *mounts);

// Splits a line of a /proc table into its first most words, in place.
// Returns how many there were.
int splitWords(char *line, const char **words, int most);

// The units that start unit when they trigger (a socket, a path, a timer):
// stopping the service alone lets them start it again. Empty where there is
// none, or systemd does not say. A stop signal ends the check by the signal.
std::vector<std::string> triggersOf(const char *unit);

// Whether the holder is one of tempserial's own services.
bool isTempserialService(const Process &p);

// Whether the holder runs in a getty's unit (serial-getty@ttyS0.service).
bool inGettyUnit(const Process &p);

#endif
