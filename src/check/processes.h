// The processes that use a line, from what /proc shows every user: who has
// it open, whose controlling terminal it is, who holds its lock, and the
// unit each runs in.
#ifndef TEMPSERIAL_CHECK_PROCESSES_H
#define TEMPSERIAL_CHECK_PROCESSES_H

#include "check_report.h"

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

struct Process {
    long pid;
    bool ours;    // this user may signal it: root, or one of this user's own
    bool session; // it leads a session whose controlling terminal is the line
    char comm[32];
    char unit[256]; // the system service it runs in, or ""
    bool userUnit;  // unit is a service of a user's own manager
};

// What the processes that use a line are, and how many could not be looked at.
struct Holders {
    Process found[8];
    int count;
    int unseen;       // processes whose open files this user may not see
    bool hidden;      // /proc hides other users' processes, so unseen cannot be told
    bool watched;     // nobody opened it either while it was watched
    bool foreignLock; // a process outside this pid namespace holds its lock
};

// Every other process that has the line open or has it as its controlling
// terminal, and the holder of its lock.
Holders findHolders(const Line &line);

// How long a line that nobody holds is watched for a program that opens it
// now and then (a braille display's driver, a modem's prober): a reading's
// interval and a second.
constexpr int kHolderWatchMs = 6000;

// The holders, as findHolders; where there is none, the line is watched for
// kHolderWatchMs, and whoever opens it meanwhile is one. A stop signal ends
// the check by the signal.
Holders watchForHolders(const Line &line);

// The unit a process runs in, from its control groups (/proc/PID/cgroup):
// sets unit and userUnit.
void readUnitFrom(FILE *f, Process *p);

// What /proc/PID/stat, which every user may read, says of a process.
struct ProcessStat {
    bool read;
    char state;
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

// A unit's name as the shell takes it.
void quoteForShell(const char *word, char *quoted, size_t quotedLen);

// How to stop a holder: its service, or the process itself.
void howToStop(const Process &p, char *how, size_t howLen);

// Whether the holder is a login on the line: a prompt (a getty), or a
// session whose controlling terminal the line is, whatever its program.
bool isLogin(const Process &p);

// Whether the holder is one of tempserial's own services.
bool isTempserialService(const Process &p);

#endif
