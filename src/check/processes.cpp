// Processes from /proc: descriptors, controlling terminals, locks and
// control groups.

#include "processes.h"

#include "child_process.h"
#include "line_sharing.h"
#include "monotonic_clock.h"
#include "serial_report.h"
#include "stop_signals.h"
#include "system_files.h"
#include "temperature_probe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns whether the process was there to ask.
bool readCommand(long pid, char *name, size_t nameLen)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return false;
    const bool read = fgets(name, static_cast<int>(nameLen), f) != nullptr;
    if (read)
        name[strcspn(name, "\n")] = '\0';
    fclose(f);
    return read;
}

} // namespace

// The unit a process runs in, from its control group: the first service or
// scope below the slices, counting from the root, which is what systemd
// stops and restarts ("/system.slice/system-tempserial.slice/
// tempserial@ttyAMA0.service"; a container's payload, deeper down, is
// systemd-nspawn@NAME.service's). Below a user's manager (user@UID.service)
// the same again, a unit of that manager's. A login session's scope is no
// unit to stop.
void readUnitFrom(FILE *f, Process *p)
{
    char entry[1024];
    while (fgets(entry, sizeof entry, f) != nullptr) {
        entry[strcspn(entry, "\n")] = '\0';
        const char *group =
            strncmp(entry, "0::", 3) == 0 ? entry + 3 : strstr(entry, ":name=systemd:");
        if (group == nullptr)
            continue;
        if (group != entry + 3)
            group += strlen(":name=systemd:");
        char parts[1024];
        snprintf(parts, sizeof parts, "%s", group);
        char *save = nullptr;
        for (char *part = strtok_r(parts, "/", &save); part != nullptr;
             part = strtok_r(nullptr, "/", &save)) {
            const size_t length = strlen(part);
            const bool service = length > 8 && strcmp(part + length - 8, ".service") == 0;
            const bool scope = length > 6 && strcmp(part + length - 6, ".scope") == 0;
            if (!service && !scope)
                continue;
            if (strncmp(part, "user@", 5) == 0 && service) {
                p->userUnit = true;
                continue;
            }
            if (!(scope && strncmp(part, "session-", 8) == 0))
                snprintf(p->unit, sizeof p->unit, "%s", part);
            break;
        }
        break;
    }
    if (p->unit[0] == '\0')
        p->userUnit = false;
}

namespace {

void readUnit(Process *p)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/cgroup", p->pid);
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return;
    readUnitFrom(f, p);
    fclose(f);
}

} // namespace

// The whole file, read from its last ')': the command before it, in
// parentheses, may hold anything, spaces, ')' and newlines too. After it
// come the state, the parent, the group, the session, the terminal, its
// foreground group and the flags.
ProcessStat parseProcessStat(const char *text, size_t length)
{
    ProcessStat st{false, '?', 0, 0, 0, false};
    const char *after = static_cast<const char *>(memrchr(text, ')', length));
    if (after == nullptr)
        return st;
    char *end = nullptr;
    const char *at = after + 1;
    while (*at == ' ')
        ++at;
    const char state = *at;
    if (state == '\0')
        return st;
    at += 1;
    // The parent, the group, the session, the terminal, the foreground group.
    long fields[5] = {};
    for (long &field : fields) {
        field = strtol(at, &end, 10);
        if (end == at)
            return st;
        at = end;
    }
    const unsigned long flags = strtoul(at, &end, 10);
    if (end == at)
        return st;
    const long session = fields[2];
    const auto tty = static_cast<unsigned long>(fields[3]);
    // PF_KTHREAD: a kernel thread, which holds no file.
    return ProcessStat{true,
                       state,
                       fields[0],
                       session,
                       makedev((tty >> 8) & 0xfff, (tty & 0xff) | ((tty >> 12) & 0xfff00)),
                       (flags & 0x00200000UL) != 0};
}

namespace {

ProcessStat readStat(long pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    char text[4096];
    const ssize_t used = readWholeFile(path, text, sizeof text);
    if (used < 0)
        return ProcessStat{false, '?', 0, 0, 0, false};
    return parseProcessStat(text, static_cast<size_t>(used));
}

// Whether a process has a file open, as far as this user may look.
enum class HasOpen { no, yes, unseen };

// The same device, whatever the path it was opened by (a second node, a
// bind mount in another mount namespace), as lsof and fuser tell it. A
// pseudo-terminal's number is only its devpts instance's (a container has
// its own), so there the instance must be the same too.
bool isTheLine(const struct stat &st, const Line &line)
{
    if (!S_ISCHR(st.st_mode) || st.st_rdev != line.node.st_rdev)
        return false;
    return !isPseudoTerminalNode(line.node) || st.st_dev == line.node.st_dev;
}

HasOpen hasOpen(long pid, const Line &line)
{
    char fds[64];
    snprintf(fds, sizeof fds, "/proc/%ld/fd", pid);
    DIR *dir = opendir(fds);
    if (dir == nullptr)
        return errno == ENOENT ? HasOpen::no : HasOpen::unseen;
    bool uses = false;
    bool blind = false;
    for (dirent *fd; !uses && (fd = readdir(dir)) != nullptr;) {
        if (fd->d_name[0] == '.')
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), fd->d_name, &st, 0) == 0)
            uses = isTheLine(st, line);
        else
            blind = blind || errno == EACCES || errno == EPERM;
    }
    closedir(dir);
    if (uses)
        return HasOpen::yes;
    return blind ? HasOpen::unseen : HasOpen::no;
}

// What a look at one process found.
enum class Found : unsigned char {
    nothing,
    holds,
    leadsSession,
    byTerminal,
    maybeTerminal,
    unseen
};

// Whether a process's own /dev/pts is another devpts instance than the
// line's: a terminal of that number it has is that instance's, as a
// container's or another mount namespace's is. False where its root cannot
// be looked into.
bool seesAnotherInstance(long pid, const Line &line)
{
    const dev_t rdev = line.node.st_rdev;
    char path[96];
    snprintf(path, sizeof path, "/proc/%ld/root/dev/pts/%u", pid,
             (major(rdev) - 136U) * 256U + minor(rdev));
    struct stat seen {};
    return stat(path, &seen) == 0 && S_ISCHR(seen.st_mode) && seen.st_rdev == rdev &&
           seen.st_dev != line.node.st_dev;
}

Found lookAt(long pid, const Line &line)
{
    const ProcessStat st = readStat(pid);
    // Kernel threads and zombies hold no file.
    if (!st.read || st.kernelThread || st.state == 'Z')
        return Found::nothing;
    const HasOpen open = hasOpen(pid, line);
    // A controlling terminal's number cannot tell devpts instances apart:
    // for a pseudo-terminal only an open file makes it certain.
    const bool pseudo = isPseudoTerminalNode(line.node);
    const bool terminal = st.terminal == line.node.st_rdev;
    if (terminal && st.session == pid && (!pseudo || open == HasOpen::yes))
        return Found::leadsSession;
    if (open == HasOpen::yes)
        return Found::holds;
    if (terminal && pseudo)
        return seesAnotherInstance(pid, line) ? Found::nothing : Found::maybeTerminal;
    if (terminal)
        return Found::byTerminal;
    return open == HasOpen::unseen ? Found::unseen : Found::nothing;
}

// The processes of a batch and what was found of each; only --check's
// memory, in no stack.
struct Batch {
    long pids[4096];
    Found found[4096];
};
Batch batch;

struct Share {
    const Line *line;
    size_t first;
    size_t count;
    size_t step;
};

void *lookAtShare(void *arg)
{
    const Share &share = *static_cast<const Share *>(arg);
    for (size_t i = share.first; i < share.count; i += share.step)
        batch.found[i] = lookAt(batch.pids[i], *share.line);
    return nullptr;
}

// Up to four threads, each a share of the batch; a share whose thread could
// not be started is looked at here.
void lookInParallel(const Line &line, size_t count)
{
    constexpr size_t kMostThreads = 4;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const size_t threads = std::min(kMostThreads, static_cast<size_t>(cores > 1 ? cores : 1));
    Share shares[kMostThreads];
    pthread_t ids[kMostThreads];
    bool started[kMostThreads] = {};
    for (size_t t = 0; t < threads; ++t) {
        shares[t] = Share{&line, t, count, threads};
        started[t] = t > 0 && pthread_create(&ids[t], nullptr, lookAtShare, &shares[t]) == 0;
    }
    for (size_t t = 0; t < threads; ++t)
        if (!started[t])
            lookAtShare(&shares[t]);
    for (size_t t = 0; t < threads; ++t)
        if (started[t])
            pthread_join(ids[t], nullptr);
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

// Whether a program's name is a login's: a getty's prompt, or login.
bool isLoginProgram(const char *comm)
{
    return strstr(comm, "getty") != nullptr || strcmp(comm, "login") == 0;
}

// Whether a holder is in a session a getty or login started: its leader is
// one, or the leader's parent is (login starts the shell as the leader of a
// session of its own).
bool inLoginSession(long pid)
{
    const long leader = readStat(pid).session;
    if (leader <= 0)
        return false;
    char comm[32] = "";
    readCommand(leader, comm, sizeof comm);
    if (isLoginProgram(comm))
        return true;
    const long parent = readStat(leader).parent;
    char parentComm[32] = "";
    if (parent > 0)
        readCommand(parent, parentComm, sizeof parentComm);
    return isLoginProgram(parentComm);
}

// A holder found by the look at /proc that is gone by now (a shell's
// child at its start) is not named; a lock's taker is, whether or not this
// user may see it.
void addHolder(Holders *h, long pid, Found found, bool byLock = false)
{
    if (std::any_of(h->found.begin(), h->found.end(),
                    [pid](const Process &p) { return p.pid == pid; }))
        return;
    const Tie tie = found == Found::maybeTerminal ? Tie::maybeTerminal
                    : found == Found::byTerminal  ? Tie::terminal
                                                  : Tie::descriptor;
    Process p{pid, mayBeSignalled(pid), found == Found::leadsSession, tie, false, "?", "", false};
    if (!readCommand(pid, p.comm, sizeof p.comm) && !byLock)
        return;
    readUnit(&p);
    // Only a holder on the line itself is a login on it. A session of its
    // own on the line is not one by itself: a service that opens the line
    // without O_NOCTTY leads one.
    p.login = tie != Tie::maybeTerminal &&
              (isLoginProgram(p.comm) || inGettyUnit(p) || inLoginSession(pid));
    h->found.push_back(p);
}

// Whether this process is in the first user namespace, the one root sees
// every process from whatever /proc's hidepid says.
bool inFirstUserNamespace()
{
    FILE *map = fopen("/proc/self/uid_map", "re");
    char entry[128] = "";
    const bool read = map != nullptr && fgets(entry, sizeof entry, map) != nullptr;
    if (map != nullptr)
        fclose(map);
    char *at = entry;
    const unsigned long inside = strtoul(at, &at, 10);
    const unsigned long outside = strtoul(at, &at, 10);
    const unsigned long count = strtoul(at, &at, 10);
    return read && inside == 0 && outside == 0 && count == 4294967295UL;
}

} // namespace

// Read by the file system's type and place, whatever its source is called;
// the last mount on /proc is the one seen.
bool mountsHideProcesses(FILE *mounts)
{
    bool hides = false;
    // Whole lines, however long: a line cut in two would be read as two
    // mounts (an overlay's options run to kilobytes).
    char *entry = nullptr;
    size_t room = 0;
    while (getline(&entry, &room, mounts) >= 0) {
        // ID PARENT DEVICE ROOT PLACE OPTIONS [TAGS...] - TYPE SOURCE SUPER
        char *tail = strstr(entry, " - ");
        if (tail == nullptr)
            continue;
        *tail = '\0';
        const char *fields[5] = {};
        const char *after[3] = {};
        if (splitWords(entry, fields, 5) < 5 || splitWords(tail + 3, after, 3) < 3 ||
            strcmp(fields[4], "/proc") != 0 || strcmp(after[0], "proc") != 0)
            continue;
        hides = false;
        // The options in place, all of them, however many there are.
        char *options = entry + (after[2] - entry);
        char *save = nullptr;
        for (char *option = strtok_r(options, ",\n", &save); option != nullptr;
             option = strtok_r(nullptr, ",\n", &save))
            for (const char *hiding :
                 {"hidepid=2", "hidepid=invisible", "hidepid=4", "hidepid=ptraceable"})
                hides = hides || strcmp(option, hiding) == 0;
    }
    free(entry);
    return hides;
}

namespace {

// Whether /proc hides other users' processes altogether (hidepid=2 or
// invisible, or 4 or ptraceable, which shows only those this user may
// trace), so that not even their number can be told.
bool procHidesProcesses()
{
    FILE *mounts = fopen("/proc/self/mountinfo", "re");
    const bool hides = mounts != nullptr && mountsHideProcesses(mounts);
    if (mounts != nullptr)
        fclose(mounts);
    return hides && (geteuid() != 0 || !inFirstUserNamespace());
}

} // namespace

// The lock's holder the kernel names to everyone: also a service's process,
// whose descriptors another user may not see.
Holders findHolders(const Line &line)
{
    Holders h{};
    DIR *proc = opendir("/proc");
    for (bool more = proc != nullptr; more;) {
        // A batch of processes, looked at by a few threads at once: a
        // machine with many open files (25 processes of 20,000 each) takes
        // seconds to look through one at a time.
        size_t count = 0;
        more = false;
        for (dirent *entry; (entry = readdir(proc)) != nullptr;) {
            char *end = nullptr;
            const long pid = strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == getpid())
                continue;
            batch.pids[count++] = pid;
            if (count == std::size(batch.pids)) {
                more = true;
                break;
            }
        }
        lookInParallel(line, count);
        for (size_t i = 0; i < count; ++i) {
            if (batch.found[i] != Found::nothing && batch.found[i] != Found::unseen)
                addHolder(&h, batch.pids[i], batch.found[i]);
            else if (batch.found[i] == Found::unseen)
                ++h.unseen;
        }
    }
    if (proc != nullptr)
        closedir(proc);
    // A lock's taker the kernel names to everyone, also a service's process
    // whose open files this user may not see. One that has exited, its
    // child keeping the open file, is not named: the child is, by its
    // descriptor. A taker outside this pid namespace has no number here.
    long lockers[8];
    const int locks = lockHoldersOf(line.node, lockers, 8);
    for (int i = 0; i < locks && i < 8; ++i) {
        if (lockers[i] == 0)
            h.foreignLock = true;
        else if (lockers[i] < 0)
            h.openFileLock = true;
        else if (hasOpen(lockers[i], line) == HasOpen::unseen)
            addHolder(&h, lockers[i], Found::holds, true);
    }
    h.hidden = procHidesProcesses();
    return h;
}

namespace {

// Whether anyone but the line's own service holds it. A session that may
// only be on another devpts instance's terminal of the line's number holds
// nothing that is certain: the line is still watched beside it.
bool othersHold(const Holders &h)
{
    return std::any_of(h.found.begin(), h.found.end(), [](const Process &p) {
        return !isTempserialService(p) && p.tie != Tie::maybeTerminal;
    });
}

// Whether the node is still the line's device: a line unplugged (or a
// pseudo-terminal whose other side closed) is gone from /dev.
bool stillThere(const Line &line)
{
    struct stat st {};
    return stat(line.resolved, &st) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == line.node.st_rdev && st.st_dev == line.node.st_dev;
}

// Reads what inotify has to tell; returns whether the line was opened.
bool readOpens(int opens)
{
    bool opened = false;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(opens, events, sizeof events)) > 0;)
        for (const char *at = events; at < events + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            opened = opened || (event->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    return opened;
}

} // namespace

// The kernel tells of each open of the line through inotify, where this user
// may read it; elsewhere /proc is looked at twice a second, which finds a
// program that keeps the line open for half a second or more. The line's
// own service holding it changes none of this: a program that opens it now
// and then comes between the service's frames.
Holders watchForHolders(const Line &line)
{
    Holders h = findHolders(line);
    if (othersHold(h))
        return h;
    const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const bool told = opens >= 0 && inotify_add_watch(opens, line.resolved, IN_OPEN) >= 0;
    const int64_t deadline = monotonicMs() + kHolderWatchMs;
    bool unexplained = false; // an open that the scan after it did not find
    bool gone = false;
    while (!othersHold(h) && !gone && msUntil(deadline) > 0) {
        const Wake wake = waitFor(told ? opens : -1, POLLIN, std::min(msUntil(deadline), 500));
        if (wake.why == Woken::stopped) {
            fflush(stdout);
            endBySignal(wake.signal);
        }
        const bool opened = wake.why == Woken::ready && readOpens(opens);
        if (opened || !told) {
            h = findHolders(line);
            unexplained = unexplained || (opened && !othersHold(h));
        }
        gone = !stillThere(line);
    }
    if (opens >= 0)
        close(opens);
    // Once more at the end: a holder that opened another node of the same
    // device meanwhile is told by no inotify watch on this one.
    if (!othersHold(h) && !gone)
        h = findHolders(line);
    h.gone = gone || !stillThere(line);
    h.watched = !othersHold(h);
    h.openedAndClosed = unexplained && h.watched;
    return h;
}

namespace {

// systemctl, where systemd runs: the check's children get absolute paths.
const char *systemctl()
{
    for (const char *path : {"/usr/bin/systemctl", "/bin/systemctl"})
        if (access(path, X_OK) == 0)
            return path;
    return nullptr;
}

} // namespace

// As systemd itself tells them: its rules for what starts what are not
// copied here.
std::vector<std::string> triggersOf(const char *unit)
{
    const char *path = systemctl();
    const int out = memfd_create("triggered-by", MFD_CLOEXEC);
    if (path == nullptr || out < 0) {
        if (out >= 0)
            close(out);
        return {};
    }
    std::string name = unit;
    char show[] = "show";
    char property[] = "--property=TriggeredBy";
    char value[] = "--value";
    std::string program = path;
    char *argv[] = {program.data(), show, property, value, name.data(), nullptr};
    char errors[256];
    const ChildResult r = runChild(path, argv, out, kCommandLimitMs, errors, sizeof errors);
    if (r.end == ChildEnd::stopped) {
        close(out);
        fflush(stdout);
        endBySignal(r.signal);
    }
    char text[1024] = "";
    const bool told = r.end == ChildEnd::ended && WIFEXITED(r.status) &&
                      WEXITSTATUS(r.status) == 0 && pread(out, text, sizeof text - 1, 0) > 0;
    close(out);
    std::vector<std::string> triggers;
    char *save = nullptr;
    for (char *word = told ? strtok_r(text, " \n", &save) : nullptr; word != nullptr;
         word = strtok_r(nullptr, " \n", &save))
        triggers.emplace_back(word);
    return triggers;
}

bool inGettyUnit(const Process &p)
{
    return !p.userUnit &&
           (strncmp(p.unit, "serial-getty@", 13) == 0 || strncmp(p.unit, "getty@", 6) == 0 ||
            strncmp(p.unit, "container-getty@", 16) == 0 ||
            strcmp(p.unit, "console-getty.service") == 0);
}

bool isTempserialService(const Process &p)
{
    return !p.userUnit &&
           (strcmp(p.unit, "tempserial.service") == 0 || strncmp(p.unit, "tempserial@", 11) == 0);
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
