// The line shared: the kernel's console and other programs' locks on it,
// from the two tables of /proc that every user may read.

#include "line_sharing.h"

#include "console.h"
#include "lock_file.h"
#include "shown_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// "major:minor" as /proc/consoles and /proc/locks give them, in hex for
// the locks' device and decimal for the console's. Returns where the
// number stopped, or nullptr.
const char *readDevice(const char *text, int base, dev_t *device)
{
    char *end = nullptr;
    const unsigned long major = strtoul(text, &end, base);
    if (end == text || *end != ':')
        return nullptr;
    const char *minorAt = end + 1;
    const unsigned long minor = strtoul(minorAt, &end, base);
    if (end == minorAt)
        return nullptr;
    *device = makedev(major, minor);
    return end;
}

} // namespace

// Each line names a console and ends with its device number:
// "ttyAMA0              -W- (EC p a)  204:64".
bool consoleOnDeviceIn(FILE *consoles, dev_t device)
{
    bool on = false;
    char entry[256];
    while (!on && fgets(entry, sizeof entry, consoles) != nullptr) {
        entry[strcspn(entry, "\n")] = '\0';
        const char *last = strrchr(entry, ' ');
        dev_t listed = 0;
        const char *end = last != nullptr ? readDevice(last + 1, 10, &listed) : nullptr;
        on = end != nullptr && *end == '\0' && listed == device;
    }
    return on;
}

bool consoleOnDevice(dev_t device)
{
    FILE *consoles = fopen("/proc/consoles", "re");
    const bool on = consoles != nullptr && consoleOnDeviceIn(consoles, device);
    if (consoles != nullptr)
        fclose(consoles);
    return on;
}

// Each line a lock: "1: FLOCK  ADVISORY  WRITE 3198 00:05:87 0 EOF", its
// kind, mode, pid (-1 for an open file's lock, 0 for a taker outside this
// pid namespace), then the file's device and inode. A line with "->" is a
// taker still waiting for the lock, which holds nothing yet.
int lockHoldersIn(FILE *locks, const struct stat &node, long *pids, int most)
{
    int count = 0;
    char entry[256];
    while (fgets(entry, sizeof entry, locks) != nullptr) {
        if (strstr(entry, "->") != nullptr)
            continue;
        const char *words[6] = {};
        int n = 0;
        char *save = nullptr;
        for (char *word = strtok_r(entry, " \n", &save); word != nullptr && n < 6;
             word = strtok_r(nullptr, " \n", &save))
            words[n++] = word;
        if (n < 6)
            continue;
        char *end = nullptr;
        const long pid = strtol(words[4], &end, 10);
        dev_t device = 0;
        const char *inodeAt = readDevice(words[5], 16, &device);
        if (*end != '\0' || inodeAt == nullptr || *inodeAt != ':')
            continue;
        const unsigned long long inode = strtoull(inodeAt + 1, &end, 10);
        if (*end != '\0' || device != node.st_dev || inode != node.st_ino || pid == getpid())
            continue;
        if (count < most)
            pids[count] = pid;
        ++count;
    }
    return count;
}

int lockHoldersOf(const struct stat &node, long *pids, int most)
{
    FILE *locks = fopen("/proc/locks", "re");
    if (locks == nullptr)
        return 0;
    const int count = lockHoldersIn(locks, node, pids, most);
    fclose(locks);
    return count;
}

long lockFileHolderOf(const char *device)
{
    const LockFileNames names = lockFileNames(lockFolder(), device);
    for (int i = 0; i < names.count; ++i) {
        long pid = 0;
        uid_t owner = 0;
        if (readLockFile(names.paths[i].text, &pid, &owner) && pid != getpid() && processAlive(pid))
            return pid;
    }
    return 0;
}

// Its console lines are quoted in the manual page: keep them byte for byte.
bool sayWhetherShared(int fd, const char *device, Sharing *last)
{
    struct stat node {};
    if (fstat(fd, &node) != 0)
        return last->console || last->lockers > 0 || last->lockFileHolder != 0;
    Sharing now{consoleOnDevice(node.st_rdev), 0, 0, lockFileHolderOf(device)};
    now.lockers = lockHoldersOf(node, &now.locker, 1);
    const bool shared = now.console || now.lockers > 0 || now.lockFileHolder != 0;
    const bool same = now.console == last->console && now.lockers == last->lockers &&
                      (now.lockers == 0 || now.locker == last->locker) &&
                      now.lockFileHolder == last->lockFileHolder;
    *last = now;
    if (same)
        return shared;
    const ShownName name = shown(device);
    // Each kind of sharing, said once: the longest all together fit.
    char found[288] = "";
    char line[2 * sizeof name.text + sizeof found + 160];
    if (!shared) {
        snprintf(line, sizeof line, "Serial device %s is no longer shared", name.text);
        consoleLine(false, line);
        return false;
    }
    const auto add = [&found](const char *what) {
        const size_t used = strlen(found);
        snprintf(found + used, sizeof found - used, "%s%s", used > 0 ? ", and " : "", what);
    };
    char words[96];
    if (now.console)
        add("the kernel's console is on it");
    if (now.lockers == 1 && now.locker > 0) {
        snprintf(words, sizeof words, "process %ld holds a lock on it", now.locker);
        add(words);
    } else if (now.lockers == 1 && now.locker < 0) {
        add("an open file holds a lock on it (an open file description's, which names no "
            "process)");
    } else if (now.lockers == 1) {
        add("a process this one cannot see holds a lock on it");
    } else if (now.lockers > 1) {
        snprintf(words, sizeof words, "%d processes hold locks on it", now.lockers);
        add(words);
    }
    if (now.lockFileHolder != 0) {
        snprintf(words, sizeof words, "process %ld holds a lock file for it", now.lockFileHolder);
        add(words);
    }
    snprintf(line, sizeof line,
             "Serial device %s is shared: %s; what else reaches the other end comes between "
             "the frames: sudo tempserial --check %s names every holder",
             name.text, found, name.text);
    consoleLine(true, line);
    return true;
}
