// Processes from /proc: descriptors, controlling terminals, locks and
// control groups.

#include "processes.h"

#include "line_sharing.h"
#include "monotonic_clock.h"
#include "stop_signals.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

void readCommand(long pid, char *name, size_t nameLen)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return;
    if (fgets(name, static_cast<int>(nameLen), f) != nullptr)
        name[strcspn(name, "\n")] = '\0';
    fclose(f);
}

// The unit a process runs in, from its control group: the last part of its
// path where that is a service ("/system.slice/system-tempserial.slice/
// tempserial@ttyAMA0.service"). A login session's scope is no unit to stop.
void readUnit(Process *p)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/cgroup", p->pid);
    FILE *f = fopen(path, "re");
    char entry[512];
    while (f != nullptr && fgets(entry, sizeof entry, f) != nullptr) {
        entry[strcspn(entry, "\n")] = '\0';
        const char *group =
            strncmp(entry, "0::", 3) == 0 ? entry + 3 : strstr(entry, ":name=systemd:");
        if (group == nullptr)
            continue;
        if (group != entry + 3)
            group += strlen(":name=systemd:");
        const char *last = strrchr(group, '/');
        last = last != nullptr ? last + 1 : group;
        const size_t length = strlen(last);
        if (length > 8 && strcmp(last + length - 8, ".service") == 0 &&
            strncmp(last, "user@", 5) != 0) {
            snprintf(p->unit, sizeof p->unit, "%s", last);
            p->userUnit = strncmp(group, "/user.slice/", 12) == 0;
        }
        break;
    }
    if (f != nullptr)
        fclose(f);
}

// The controlling terminal of a process, from /proc/PID/stat, which every
// user may read: a getty's is its line. Returns 0 where it has none.
dev_t controllingTerminal(long pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = fopen(path, "re");
    char text[1024] = "";
    const bool read = f != nullptr && fgets(text, sizeof text, f) != nullptr;
    if (f != nullptr)
        fclose(f);
    // The command, in parentheses, may hold anything, spaces and ')' too;
    // after it come the state, the parent, the group, the session and the
    // terminal.
    char *field = read ? strrchr(text, ')') : nullptr;
    for (int skip = 0; field != nullptr && skip < 5; ++skip)
        field = strchr(field + 1, ' ');
    if (field == nullptr)
        return 0;
    char *end = nullptr;
    const unsigned long tty = strtoul(field + 1, &end, 10);
    if (end == field + 1)
        return 0;
    return makedev((tty >> 8) & 0xfff, (tty & 0xff) | ((tty >> 12) & 0xfff00));
}

// Whether a process has a file open, as far as this user may look.
enum class HasOpen { no, yes, unseen };

HasOpen hasOpen(long pid, const char *path)
{
    char fds[64];
    snprintf(fds, sizeof fds, "/proc/%ld/fd", pid);
    DIR *dir = opendir(fds);
    if (dir == nullptr)
        return errno == ENOENT ? HasOpen::no : HasOpen::unseen;
    bool uses = false;
    for (dirent *fd; !uses && (fd = readdir(dir)) != nullptr;) {
        char link[320];
        char target[PATH_MAX];
        snprintf(link, sizeof link, "%s/%s", fds, fd->d_name);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        uses = n > 0 && (target[n] = '\0', strcmp(target, path) == 0);
    }
    closedir(dir);
    return uses ? HasOpen::yes : HasOpen::no;
}

// Whether this user may signal the process: the kernel lets a user signal
// those whose real or saved user is its own.
bool mayBeSignalled(long pid)
{
    if (geteuid() == 0)
        return true;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE *f = fopen(path, "re");
    char entry[256];
    bool may = false;
    while (f != nullptr && fgets(entry, sizeof entry, f) != nullptr) {
        if (strncmp(entry, "Uid:", 4) != 0)
            continue;
        // Real, effective, saved and file system user.
        char *at = entry + 4;
        const unsigned long real = strtoul(at, &at, 10);
        strtoul(at, &at, 10);
        const unsigned long saved = strtoul(at, &at, 10);
        for (const unsigned long mine :
             {static_cast<unsigned long>(geteuid()), static_cast<unsigned long>(getuid())})
            may = may || real == mine || saved == mine;
        break;
    }
    if (f != nullptr)
        fclose(f);
    return may;
}

void addHolder(Holders *h, long pid)
{
    for (int i = 0; i < h->count; ++i)
        if (h->found[i].pid == pid)
            return;
    if (h->count == static_cast<int>(std::size(h->found)))
        return;
    Process &p = h->found[h->count++];
    p = Process{pid, mayBeSignalled(pid), "?", "", false};
    readCommand(pid, p.comm, sizeof p.comm);
    readUnit(&p);
}

// Whether /proc hides other users' processes altogether (mounted with
// hidepid), so that not even their number can be told.
bool procHidesProcesses()
{
    FILE *mounts = fopen("/proc/self/mounts", "re");
    bool hidden = false;
    char entry[512];
    while (mounts != nullptr && !hidden && fgets(entry, sizeof entry, mounts) != nullptr)
        hidden = strncmp(entry, "proc /proc ", 11) == 0 &&
                 (strstr(entry, "hidepid=2") != nullptr ||
                  strstr(entry, "hidepid=invisible") != nullptr);
    if (mounts != nullptr)
        fclose(mounts);
    return hidden && geteuid() != 0;
}

} // namespace

// The lock's holder the kernel names to everyone: also a service's process,
// whose descriptors another user may not see.
Holders findHolders(const Line &line)
{
    Holders h{};
    DIR *proc = opendir("/proc");
    for (dirent *entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == getpid())
            continue;
        const HasOpen open = hasOpen(pid, line.resolved);
        if (open == HasOpen::yes || controllingTerminal(pid) == line.node.st_rdev)
            addHolder(&h, pid);
        else if (open == HasOpen::unseen)
            ++h.unseen;
    }
    if (proc != nullptr)
        closedir(proc);
    long lockers[8];
    const int locks = lockHoldersOf(line.node, lockers, 8);
    for (int i = 0; i < locks && i < 8; ++i)
        if (lockers[i] > 0)
            addHolder(&h, lockers[i]);
    h.hidden = procHidesProcesses();
    return h;
}

// The kernel tells of each open of the line through inotify, where this user
// may read it; elsewhere /proc is looked at twice a second, which finds a
// program that keeps the line open for half a second or more.
Holders watchForHolders(const Line &line)
{
    Holders h = findHolders(line);
    if (h.count > 0)
        return h;
    const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const bool told = opens >= 0 && inotify_add_watch(opens, line.resolved, IN_OPEN) >= 0;
    const int64_t deadline = monotonicMs() + kHolderWatchMs;
    while (h.count == 0 && msUntil(deadline) > 0) {
        const Wake wake = waitFor(told ? opens : -1, POLLIN, told ? msUntil(deadline) : 500);
        if (wake.why == Woken::stopped) {
            fflush(stdout);
            endBySignal(wake.signal);
        }
        if (wake.why == Woken::ready) {
            alignas(inotify_event) char events[4096];
            while (read(opens, events, sizeof events) > 0) {
            }
        }
        if (wake.why == Woken::ready || !told)
            h = findHolders(line);
    }
    if (opens >= 0)
        close(opens);
    h.watched = h.count == 0;
    return h;
}

// A unit's name as the shell takes it: instance names carry escapes such
// as \x2d, which the shell would eat.
void quoteForShell(const char *word, char *quoted, size_t quotedLen)
{
    const bool plain = strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789@._:-+=") == strlen(word);
    snprintf(quoted, quotedLen, plain ? "%s" : "'%s'", word);
}

// How to stop a holder: its service, or the process itself.
void howToStop(const Process &p, char *how, size_t howLen)
{
    char unit[sizeof p.unit + 2];
    quoteForShell(p.unit, unit, sizeof unit);
    if (p.unit[0] != '\0' && p.userUnit)
        snprintf(how, howLen, "systemctl --user stop %s, as its user", unit);
    else if (p.unit[0] != '\0')
        snprintf(how, howLen, "sudo systemctl stop %s", unit);
    else
        snprintf(how, howLen, "%skill %ld", p.ours ? "" : "sudo ", p.pid);
}

int splitWords(char *line, const char **words, int most)
{
    char *save = nullptr;
    int count = 0;
    for (char *word = strtok_r(line, " \n", &save); word != nullptr && count < most;
         word = strtok_r(nullptr, " \n", &save))
        words[count++] = word;
    return count;
}
