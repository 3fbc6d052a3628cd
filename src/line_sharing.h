// Who else uses a serial line, as the kernel tells every user, also a
// service's own user that sees no other process (ProtectProc=invisible):
// the kernel's console (/proc/consoles), the locks taken on the line's
// node (/proc/locks) and the lock files of the lock folder. The program says when its line is
// shared; --check names the holders.
#ifndef TEMPSERIAL_LINE_SHARING_H
#define TEMPSERIAL_LINE_SHARING_H

#include <cstddef>
#include <cstdio>
#include <sys/stat.h>

// Whether the kernel's console is on the device with this number.
bool consoleOnDevice(dev_t device);

// The same, from a table in /proc/consoles' form.
bool consoleOnDeviceIn(FILE *consoles, dev_t device);

// The processes other than this one that hold a lock on the file node
// describes, up to most of them into pids (0 for a holder outside this pid
// namespace, -1 for an open file's own lock, which has no process). Returns
// how many there are, which may be more than most.
int lockHoldersOf(const struct stat &node, long *pids, int most);

// The same, from a table in /proc/locks' form.
int lockHoldersIn(FILE *locks, const struct stat &node, long *pids, int most);

// What the program last found of its line: the console on it, another's
// lock on it, another's lock file for it.
struct Sharing {
    bool console;
    int lockers;
    long locker;         // the first of them
    long lockFileHolder; // a living process of another lock file's, or 0
};

// A living process other than this one whose lock file stands for device
// (another name than the program's own: minicom's), or 0.
long lockFileHolderOf(const char *device);

// How often the program looks again: every sixth reading, half a minute.
constexpr int kSharingLookEvery = 6;

// Looks at the line whose descriptor is fd, and says on the console (once,
// and again only when it changes: never at every reading) where it is
// shared, with what to do. Returns whether it is shared now.
bool sayWhetherShared(int fd, const char *device, Sharing *last);

#endif
