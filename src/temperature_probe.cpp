// Temperature probe: runs the firmware tool into the scratch file, under a
// time limit, and parses its answer.

#include "temperature_probe.h"

#include "stop_signals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How the command reads to a user: what it does, though no shell runs it.
constexpr const char *kCommand = "vcgencmd measure_temp > data.txt";
constexpr const char *kTool = "vcgencmd";
constexpr const char *kScratchFile = "data.txt";
// A tool sent SIGKILL is gone at once, unless it is stuck in the kernel (a
// firmware call that never returns); it is then left to be reaped later
// rather than hold up the program.
constexpr int kStopGraceMs = 500;
// What the tool's group writes on standard error after the tool has ended
// is already in the pipe; only a process that left the group could keep it
// open.
constexpr int kDrainMs = 100;

int64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int msUntil(int64_t deadline)
{
    const int64_t left = deadline - monotonicMs();
    return left > 0 ? static_cast<int>(std::min<int64_t>(left, 60000)) : 0;
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        close(fd);
}

// --- The tool on the search path ---

// The first executable regular file named vcgencmd in PATH's entries, all
// absolute (keepAbsoluteSearchPath). Returns false when there is none.
bool findTool(char *path, size_t pathLen)
{
    const char *entries = getenv("PATH");
    for (const char *entry = entries; entry != nullptr && *entry != '\0';) {
        const char *end = strchrnul(entry, ':');
        const int length = static_cast<int>(end - entry);
        struct stat st {};
        if (snprintf(path, pathLen, "%.*s/%s", length, entry, kTool) < static_cast<int>(pathLen) &&
            stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0)
            return true;
        entry = *end == ':' ? end + 1 : end;
    }
    return false;
}

// --- The scratch file ---

const char *kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    return "a device or socket";
}

// The tool's standard output, and the one open of data.txt by name: never
// through a symbolic link, never waiting on a FIFO, only a regular file. The
// answer is read back through it. Returns the descriptor, or -1 with the
// cause.
int openScratchFile(char *why, size_t whyLen)
{
    const int fd =
        open(kScratchFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat st {};
    if (fd < 0 && errno == ELOOP && lstat(kScratchFile, &st) == 0) {
        snprintf(why, whyLen, "%s is %s, not a regular file", kScratchFile, kindOf(st.st_mode));
        return -1;
    }
    if (fd < 0 && errno == EISDIR) {
        snprintf(why, whyLen, "%s is a directory, not a regular file", kScratchFile);
        return -1;
    }
    if (fd < 0) {
        snprintf(why, whyLen, "cannot open %s: %s", kScratchFile, strerror(errno));
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snprintf(why, whyLen, "%s is %s, not a regular file", kScratchFile, kindOf(st.st_mode));
        close(fd);
        return -1;
    }
    if (fcntl(fd, F_SETFL, 0) != 0) {
        snprintf(why, whyLen, "cannot write %s: %s", kScratchFile, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// The tool wrote its answer from the start of the file, over what an
// earlier reading left there; the file ends where the answer does, as after
// the shell's '>'. Cut there, not emptied before: a file emptied and then
// written has ext4 force it to disk at its close, at every reading.
int cutAfterAnswer(int fd)
{
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ftruncate(fd, end) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    return 0;
}

// What the tool said, for a failure's cause: its answer's first line, as
// much of it as fits a console line, every byte that is not printable ASCII
// shown as \xNN so that no escape sequence reaches the terminal.
void appendToolWords(int fd, ProbeNotes *notes)
{
    constexpr size_t kShown = 80;
    unsigned char said[kShown + 1];
    const ssize_t n = pread(fd, said, sizeof said, 0);
    if (n <= 0 || said[0] == '\n')
        return;
    char shown[4 * kShown + 4] = "";
    size_t used = 0;
    ssize_t i = 0;
    for (; i < n && static_cast<size_t>(i) < kShown && said[i] != '\n'; ++i) {
        const unsigned char c = said[i];
        const bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        used += static_cast<size_t>(
            snprintf(shown + used, sizeof shown - used, plain ? "%c" : "\\x%02x", c));
    }
    const bool cut = i < n && said[i] != '\n';
    const size_t length = strlen(notes->failure);
    snprintf(notes->failure + length, sizeof notes->failure - length, "; %s said \"%s%s\"", kTool,
             shown, cut ? "..." : "");
}

// --- The tool ---

struct Command {
    pid_t pid;
    int errors;  // read end of the tool's standard error
    size_t kept; // bytes of it kept in the notes
};

// In a process group of its own, so that a stop or the time limit reaches
// whatever the tool starts as well, and Ctrl-C on the terminal reaches the
// program alone, which then stops the tool itself. Its standard output is
// the scratch file, its standard error the pipe; it gets the signal mask the
// program was started with. Returns the pid, or -1 with errno set.
pid_t spawnTool(const char *path, int scratch, int errorsOut)
{
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &startingSignalMask());
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, scratch, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorsOut, STDERR_FILENO);
    // posix_spawn takes the words as char *, and writes none of them.
    char *const argv[] = {const_cast<char *>(kTool), const_cast<char *>("measure_temp"), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Keeps the start of what the tool writes on standard error; the rest is
// read and dropped, so that it never blocks on a full pipe. Closes the pipe
// at its end.
void takeErrors(Command *c, ProbeNotes *notes)
{
    char buf[256];
    const ssize_t n = read(c->errors, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        close(c->errors);
        c->errors = -1;
        return;
    }
    const size_t take = std::min(sizeof notes->toolErrors - 1 - c->kept, static_cast<size_t>(n));
    memcpy(notes->toolErrors + c->kept, buf, take);
    c->kept += take;
    notes->toolErrors[c->kept] = '\0';
}

// WNOWAIT leaves the tool a zombie, so that its pid, which is the group's
// id, cannot pass to another process before the group's leftovers are killed.
bool toolHasEnded(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits until the tool has ended or the deadline passes, taking its error
// output as it comes. Returns 0 when it ended, -1 at the deadline, or the
// stop signal that came first.
int waitForTool(Command *c, int64_t deadline, ProbeNotes *notes)
{
    for (;;) {
        if (toolHasEnded(c->pid))
            return 0;
        if (msUntil(deadline) == 0)
            return -1;
        pollfd fds[] = {{stopSignalsFd(), POLLIN, 0}, {c->errors, POLLIN, 0}};
        if (poll(fds, 2, msUntil(deadline)) < 0 && errno != EINTR)
            return -1;
        if (fds[1].revents != 0)
            takeErrors(c, notes);
        if (fds[0].revents != 0) {
            const int stop = takeStopSignal();
            if (stop != 0)
                return stop;
        }
    }
}

// SIGKILL, since the tool has had its time (or the program is stopping)
// and keeps nothing that needs a clean exit.
void stopGroup(Command *c)
{
    kill(-c->pid, SIGKILL);
    const int64_t deadline = monotonicMs() + kStopGraceMs;
    while (!toolHasEnded(c->pid) && msUntil(deadline) > 0) {
        pollfd p{stopSignalsFd(), POLLIN, 0};
        poll(&p, 1, std::min(msUntil(deadline), 10));
    }
    waitpid(c->pid, nullptr, WNOHANG);
}

void drainErrors(Command *c, ProbeNotes *notes)
{
    const int64_t deadline = monotonicMs() + kDrainMs;
    while (c->errors >= 0 && msUntil(deadline) > 0) {
        pollfd p{c->errors, POLLIN, 0};
        if (poll(&p, 1, msUntil(deadline)) <= 0)
            break;
        takeErrors(c, notes);
    }
}

// A non-zero status is the only sign that data.txt does not hold a reading:
// what the tool wrote then is an error text.
int explainStatus(int status, ProbeNotes *notes)
{
    char *why = notes->failure;
    const size_t whyLen = sizeof notes->failure;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    if (WIFEXITED(status))
        snprintf(why, whyLen, "\"%s\" exited with status %d", kCommand, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(why, whyLen, "\"%s\" was stopped by signal %d", kCommand, WTERMSIG(status));
    else
        snprintf(why, whyLen, "\"%s\" failed", kCommand);
    return -1;
}

int superviseTool(Command *c, ProbeNotes *notes)
{
    const int64_t deadline = monotonicMs() + kCommandLimitMs;
    const int outcome = waitForTool(c, deadline, notes);
    if (outcome > 0) {
        stopGroup(c);
        return outcome;
    }
    if (outcome < 0) {
        stopGroup(c);
        snprintf(notes->failure, sizeof notes->failure,
                 "\"%s\" took longer than %d ms and was stopped", kCommand, kCommandLimitMs);
        return -1;
    }
    kill(-c->pid, SIGKILL); // whatever the tool left running in its group
    int status = 0;
    waitpid(c->pid, &status, 0);
    drainErrors(c, notes);
    return explainStatus(status, notes);
}

// Runs the tool under its time limit, its standard output into scratch and
// its standard error captured. Returns 0, -1 with the cause, or a stop.
int runTool(int scratch, ProbeNotes *notes)
{
    // Children of an earlier reading whose tool could not be stopped.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    char path[PATH_MAX];
    if (!findTool(path, sizeof path)) {
        const char *entries = getenv("PATH");
        snprintf(notes->failure, sizeof notes->failure, "%s was not found in PATH (%.160s)", kTool,
                 entries != nullptr ? entries : "");
        return -1;
    }
    Command c{-1, -1, 0};
    int errorPipe[2] = {-1, -1};
    if (pipe2(errorPipe, O_CLOEXEC) != 0 || (c.pid = spawnTool(path, scratch, errorPipe[1])) < 0) {
        snprintf(notes->failure, sizeof notes->failure, "cannot run %.120s: %s", path,
                 strerror(errno));
        closeIfOpen(errorPipe[0]);
        closeIfOpen(errorPipe[1]);
        return -1;
    }
    close(errorPipe[1]);
    c.errors = errorPipe[0];
    const int result = superviseTool(&c, notes);
    closeIfOpen(c.errors);
    return result;
}

} // namespace

void keepAbsoluteSearchPath()
{
    // A relative entry ("", ".", "bin") names a folder of the working
    // directory, where whoever may write there could leave a vcgencmd of
    // their own.
    const char *path = getenv("PATH");
    char kept[4096] = "";
    size_t used = 0;
    for (const char *entry = path; entry != nullptr && *entry != '\0';) {
        const char *end = strchrnul(entry, ':');
        const size_t length = static_cast<size_t>(end - entry);
        if (length > 0 && entry[0] == '/' && used + length + 2 <= sizeof kept) {
            if (used > 0)
                kept[used++] = ':';
            memcpy(kept + used, entry, length);
            used += length;
            kept[used] = '\0';
        }
        entry = *end == ':' ? end + 1 : end;
    }
    if (used == 0)
        confstr(_CS_PATH, kept, sizeof kept);
    setenv("PATH", kept, 1);
}

int findThermalZone(const char *root, char *path, size_t pathLen)
{
    for (int zone = 0; zone < 64; ++zone) {
        char typeFile[256];
        snprintf(typeFile, sizeof typeFile, "%s/thermal_zone%d/type", root, zone);
        FILE *type = fopen(typeFile, "re");
        if (type == nullptr)
            continue;
        char name[64] = "";
        const bool cpu =
            fgets(name, sizeof name, type) != nullptr && strcmp(name, "cpu-thermal\n") == 0;
        fclose(type);
        if (cpu)
            return snprintf(path, pathLen, "%s/thermal_zone%d/temp", root, zone) <
                           static_cast<int>(pathLen)
                       ? 0
                       : -1;
    }
    return snprintf(path, pathLen, "%s/thermal_zone0/temp", root) < static_cast<int>(pathLen) ? 0
                                                                                              : -1;
}

namespace {

int readThermalZone(const char *path, TemperatureReading *reading, ProbeNotes *notes)
{
    FILE *zone = fopen(path, "re");
    if (zone == nullptr) {
        snprintf(notes->failure, sizeof notes->failure, "cannot open %.200s: %s", path,
                 strerror(errno));
        return -1;
    }
    const char *fault = parseMillidegrees(zone, reading);
    fclose(zone);
    if (fault != nullptr) {
        snprintf(notes->failure, sizeof notes->failure, "%.200s: %s", path, fault);
        return -1;
    }
    return 0;
}

} // namespace

int readTemperature(const char *thermalZone, TemperatureReading *reading, ProbeNotes *notes)
{
    notes->failure[0] = '\0';
    notes->toolErrors[0] = '\0';
    if (thermalZone != nullptr)
        return readThermalZone(thermalZone, reading, notes);
    const int scratch = openScratchFile(notes->failure, sizeof notes->failure);
    if (scratch < 0)
        return -1;
    const int ran = runTool(scratch, notes);
    const int cut = cutAfterAnswer(scratch);
    if (ran < 0)
        appendToolWords(scratch, notes);
    if (ran != 0) {
        close(scratch);
        return ran;
    }
    FILE *answer = cut == 0 ? fdopen(scratch, "r") : nullptr;
    if (answer == nullptr) {
        snprintf(notes->failure, sizeof notes->failure, "cannot read %s: %s", kScratchFile,
                 strerror(errno));
        close(scratch);
        return -1;
    }
    const char *fault = parseTemperature(answer, reading);
    if (fault != nullptr) {
        snprintf(notes->failure, sizeof notes->failure, "%s", fault);
        appendToolWords(fileno(answer), notes);
    }
    fclose(answer);
    return fault != nullptr ? -1 : 0;
}
