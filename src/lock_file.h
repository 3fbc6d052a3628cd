// The line's lock file, the convention serial programs have kept for
// decades (minicom, cu, uucp): LCK.. and the device's name, in the lock
// folder, holding the pid of the program that has the line. Programs that
// look only for it (minicom, cu) are turned away by it, and the program
// turns away a line that one of them holds. Plain buffers bounded by
// PATH_MAX, not the standard library's strings: the program's memory target
// has no room for the pages that library's first calls touch.
#ifndef TEMPSERIAL_LOCK_FILE_H
#define TEMPSERIAL_LOCK_FILE_H

#include <climits>
#include <cstddef>
#include <sys/types.h>

struct LockPath {
    char text[PATH_MAX];
};

// Where lock files are: $TEMPSERIAL_LOCK_DIR where it is set and not empty
// (the tests' own folder, or a system whose serial programs keep another),
// else the build's TEMPSERIAL_LOCK_DIR, /run/lock.
const char *lockFolder();

// The lock files that may stand for a line, its own first.
struct LockFileNames {
    LockPath paths[3];
    int count;
};

// For the line at device, in folder: LCK.. and the base name of the node the
// path resolves to (LCK..ttyUSB0, never a by-id link's name), then the names
// other programs give the path (minicom's: the path after /dev/ with '/' as
// '_'), each once. None where the path does not resolve.
LockFileNames lockFileNames(const char *folder, const char *device);

// The pid in a lock file's bytes: ten ASCII characters and a newline as
// written, read leniently (leading spaces, a decimal, anything after it), or
// a 4-byte binary pid as some programs write it. 0 where it names none. Pure.
long pidInLockFile(const char *bytes, size_t length);

// The pid in the lock file at path (0 where it names none) and its owner.
// Returns false where there is no such file.
bool readLockFile(const char *path, long *pid, uid_t *owner);

// Whether the process of a lock file lives: kill(pid, 0) finds it, or is
// refused (EPERM: another user's, which a service cannot see in /proc).
bool processAlive(long pid);

// What the lock files of a line say.
struct LockFileLook {
    enum {
        free,   // none, or only stale ones, removed
        held,   // a living process's: pid, path
        stale,  // an ended process's that could not be removed: pid, path, owner
        ownPid, // one with this process's own pid: another link of its own
    } kind;
    long pid;
    LockPath path;
    uid_t owner;
};

// Looks at each of names, removing the stale ones it may (processAlive).
// Stops at the first held one.
LockFileLook lookAtLockFiles(const LockFileNames &names);

// Writes this process's lock file at path without a race: written whole
// aside, then linked in place, which fails where the name exists. Returns 0,
// or the error number (EEXIST: another program took it first).
int createLockFile(const char *path);

// The user of an uid, in words: the user's name, or "uid N".
void userName(uid_t uid, char *text, size_t size);

#endif
