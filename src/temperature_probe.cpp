// Temperature probe: runs the firmware tool into a scratch file, under a time
// limit, and parses its answer.

#include "temperature_probe.h"

#include "termination.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kCommand = "vcgencmd measure_temp > data.txt";
constexpr const char *kShell = "/bin/sh";
constexpr const char *kScratchFile = "data.txt";
constexpr int32_t kLargestWhole = INT32_MAX;
// A command sent SIGKILL is gone at once, unless it is stuck in the kernel (a
// firmware call that never returns); it is then left to be reaped later
// rather than hold up the program.
constexpr int kStopGraceMs = 500;
// What the command's group writes on standard error after the shell has
// ended is already in the pipe; only a process that left the group could
// keep it open.
constexpr int kDrainMs = 100;

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads the digits of the integer part, the first of which is c. Leaves the
// character after them in *next.
const char *parseWhole(FILE *stream, int c, int32_t *whole, int *next)
{
    if (c == EOF)
        return "the answer ends before its number";
    if (!isDigit(c))
        return "the answer has no digit after '='";
    int64_t value = 0;
    for (; isDigit(c); c = fgetc(stream)) {
        value = value * 10 + (c - '0');
        if (value > kLargestWhole)
            return "the answer's number is too large";
    }
    *whole = static_cast<int32_t>(value);
    *next = c;
    return nullptr;
}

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

// --- The search path ---

bool hasEmptyEntry(const char *path)
{
    if (*path == '\0' || *path == ':')
        return true;
    for (; *path != '\0'; ++path)
        if (*path == ':' && (path[1] == ':' || path[1] == '\0'))
            return true;
    return false;
}

// An empty PATH, or an empty entry in it, makes the shell look for vcgencmd
// in the working directory, where whoever may write there can leave one of
// their own. Its other entries are kept; the system's default path, which
// never names the working directory, stands in when none is left.
void useSafeSearchPath()
{
    const char *path = getenv("PATH");
    if (path != nullptr && !hasEmptyEntry(path))
        return;
    char kept[4096] = "";
    size_t used = 0;
    for (const char *entry = path; entry != nullptr && *entry != '\0';) {
        const char *end = strchrnul(entry, ':');
        const size_t length = static_cast<size_t>(end - entry);
        if (length > 0 && used + length + 2 <= sizeof kept) {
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

// Opened by the program before the shell writes it, so that a symbolic link
// planted at data.txt is never written through and a FIFO never waited on:
// only a regular file will do. The answer is read back through this
// descriptor. Returns it, or -1 with the cause.
int openScratchFile(char *why, size_t whyLen)
{
    struct stat st {};
    if (lstat(kScratchFile, &st) == 0 && !S_ISREG(st.st_mode)) {
        snprintf(why, whyLen, "%s is %s, not a regular file", kScratchFile, kindOf(st.st_mode));
        return -1;
    }
    const int fd =
        open(kScratchFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        snprintf(why, whyLen, "cannot open %s: %s", kScratchFile, strerror(errno));
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // swapped between the two looks
        close(fd);
        snprintf(why, whyLen, "%s is not a regular file", kScratchFile);
        return -1;
    }
    return fd;
}

// The shell opens data.txt by name. Had another file taken the name while
// the command ran, the answer went there, and this one is not the reading.
bool stillAtItsName(int fd)
{
    struct stat mine {};
    struct stat named {};
    return fstat(fd, &mine) == 0 && lstat(kScratchFile, &named) == 0 && S_ISREG(named.st_mode) &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// --- The command ---

struct Command {
    pid_t pid;
    int signals; // signalfd: SIGCHLD and the termination signals
    int errors;  // read end of the command's standard error
    size_t kept; // bytes of it kept in the notes
};

// In a process group of its own: Ctrl-C on the terminal reaches the program
// alone, which stops the command itself, and a stop reaches the tool as well
// as the shell. posix_spawn, as system() itself does, costs the program
// none of the copied memory that fork would. Returns the pid, or -1 with
// errno set.
pid_t spawnShell(int errorsOut, const sigset_t &unblocked)
{
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &unblocked);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errorsOut, STDERR_FILENO);
    // posix_spawn takes the words as char *, and writes none of them.
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>(kCommand), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, kShell, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Keeps the start of what the command writes on standard error; the rest is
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

int takeSignal(int signals)
{
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return 0;
    return static_cast<int>(info.ssi_signo);
}

// WNOWAIT leaves the shell a zombie, so that its pid, which is the group's id,
// cannot pass to another process before the group's leftovers are killed.
bool shellHasEnded(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits until the shell has ended or the deadline passes, taking its error
// output as it comes. Returns 0 when it ended, -1 at the deadline, or the
// stop signal that came first.
int waitForShell(Command *c, int64_t deadline, ProbeNotes *notes)
{
    for (;;) {
        if (shellHasEnded(c->pid))
            return 0;
        if (msUntil(deadline) == 0)
            return -1;
        pollfd fds[] = {{c->signals, POLLIN, 0}, {c->errors, POLLIN, 0}};
        if (poll(fds, 2, msUntil(deadline)) < 0 && errno != EINTR)
            return -1;
        if (fds[1].revents != 0)
            takeErrors(c, notes);
        if (fds[0].revents != 0) {
            const int signal = takeSignal(c->signals);
            if (signal != 0 && signal != SIGCHLD)
                return signal;
        }
    }
}

// SIGKILL, since the command has had its time (or the program is stopping)
// and the firmware tool keeps nothing that needs a clean exit.
void stopGroup(Command *c)
{
    kill(-c->pid, SIGKILL);
    const int64_t deadline = monotonicMs() + kStopGraceMs;
    while (!shellHasEnded(c->pid) && msUntil(deadline) > 0) {
        pollfd p{c->signals, POLLIN, 0};
        if (poll(&p, 1, msUntil(deadline)) > 0)
            takeSignal(c->signals);
    }
    waitpid(c->pid, nullptr, WNOHANG);
}

// Ends the program the way the signal would have, had it not been held back
// while the command ran.
[[noreturn]] void stopForSignal(Command *c, int signal)
{
    stopGroup(c);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
    _exit(128 + signal); // reached only if the signal is ignored after all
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

// A non-zero status is the only sign that data.txt was not rewritten: the
// tool failed or is missing, or the shell could not write the file, and what
// the file holds then is an error text or an earlier reading.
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

int superviseCommand(Command *c, ProbeNotes *notes)
{
    const int64_t deadline = monotonicMs() + kCommandLimitMs;
    const int outcome = waitForShell(c, deadline, notes);
    if (outcome > 0)
        stopForSignal(c, outcome);
    if (outcome < 0) {
        stopGroup(c);
        snprintf(notes->failure, sizeof notes->failure,
                 "\"%s\" took longer than %d ms and was stopped", kCommand, kCommandLimitMs);
        return -1;
    }
    kill(-c->pid, SIGKILL); // whatever the command left running in its group
    int status = 0;
    waitpid(c->pid, &status, 0);
    drainErrors(c, notes);
    return explainStatus(status, notes);
}

// Runs the command under its time limit, its standard error captured. The
// stop signals and SIGCHLD are held back meanwhile and taken through a
// signalfd, so that a stop can take the command down with the program.
int runCommand(ProbeNotes *notes)
{
    // Children of an earlier reading whose command could not be stopped.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    // Ignored (as whoever started the program may have left it), SIGCHLD
    // would have the shell reaped before its status could be read.
    signal(SIGCHLD, SIG_DFL);
    sigset_t watched = terminationSignals();
    sigaddset(&watched, SIGCHLD);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &watched, &before);
    Command c{-1, signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK), -1, 0};
    int errorPipe[2] = {-1, -1};
    int result = -1;
    if (c.signals < 0 || pipe2(errorPipe, O_CLOEXEC) != 0 ||
        (c.pid = spawnShell(errorPipe[1], before)) < 0) {
        snprintf(notes->failure, sizeof notes->failure, "cannot run \"%s\": %s", kCommand,
                 strerror(errno));
    } else {
        close(errorPipe[1]);
        errorPipe[1] = -1;
        c.errors = errorPipe[0];
        errorPipe[0] = -1;
        result = superviseCommand(&c, notes);
    }
    closeIfOpen(errorPipe[0]);
    closeIfOpen(errorPipe[1]);
    closeIfOpen(c.errors);
    closeIfOpen(c.signals);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

} // namespace

const char *parseTemperature(FILE *stream, TemperatureReading *reading)
{
    int c = fgetc(stream);
    if (c == EOF)
        return "the answer is empty";
    while (c != '=') {
        c = fgetc(stream);
        if (c == EOF)
            return "the answer has no '='";
    }

    const bool negative = (c = fgetc(stream)) == '-';
    if (negative)
        c = fgetc(stream);
    int32_t whole = 0;
    if (const char *fault = parseWhole(stream, c, &whole, &c))
        return fault;
    if (c == EOF)
        return "the answer ends before its decimal point";
    if (c != '.')
        return "the answer's number has a character other than a digit before '.'";

    c = fgetc(stream);
    if (c == EOF)
        return "the answer ends before its tenths digit";
    if (!isDigit(c))
        return "the answer has no digit after '.'";

    reading->whole = negative ? -whole : whole;
    reading->tenths = c - '0';
    reading->negative = negative;
    return nullptr;
}

int readTemperature(TemperatureReading *reading, ProbeNotes *notes)
{
    notes->failure[0] = '\0';
    notes->toolErrors[0] = '\0';
    useSafeSearchPath();
    const int scratch = openScratchFile(notes->failure, sizeof notes->failure);
    if (scratch < 0)
        return -1;
    if (runCommand(notes) != 0) {
        close(scratch);
        return -1;
    }
    if (!stillAtItsName(scratch)) {
        close(scratch);
        snprintf(notes->failure, sizeof notes->failure, "%s was replaced while the command ran",
                 kScratchFile);
        return -1;
    }
    FILE *answer = fdopen(scratch, "r");
    if (answer == nullptr) {
        snprintf(notes->failure, sizeof notes->failure, "cannot read %s: %s", kScratchFile,
                 strerror(errno));
        close(scratch);
        return -1;
    }
    const char *fault = parseTemperature(answer, reading);
    fclose(answer);
    if (fault != nullptr) {
        snprintf(notes->failure, sizeof notes->failure, "%s", fault);
        return -1;
    }
    return 0;
}
