// A child under a time limit: process group, deadline, kill, standard error.

#include "child_process.h"

#include "monotonic_clock.h"
#include "stop_signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child sent SIGKILL is gone at once, unless it is stuck in the kernel (a
// firmware call that never returns); it is then left to be reaped later
// rather than hold up the program.
constexpr int kStopGraceMs = 500;
// What the group writes on standard error after the child has ended is
// already in the pipe; only a process that left the group could keep it open.
constexpr int kDrainMs = 100;

struct Running {
    pid_t pid;
    int errors; // read end of its standard error
    char *kept;
    size_t keptLen;
    size_t used;
};

// In a process group of its own, so that a stop or the time limit reaches
// whatever the child starts as well, and Ctrl-C on the terminal reaches the
// program alone, which then stops the child itself. It gets the signal mask
// the program was started with, and SIGPIPE at its default, which the
// program ignores for itself. Returns the pid, or -1 with errno set.
pid_t spawnChild(const char *path, char *const argv[], int output, int errorsOut)
{
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &startingSignalMask());
    sigset_t toDefault;
    sigemptyset(&toDefault);
    sigaddset(&toDefault, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &toDefault);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorsOut, STDERR_FILENO);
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

// Keeps the start of what the child writes on standard error; the rest is
// read and dropped, so that it never blocks on a full pipe. Closes the pipe
// at its end.
void takeErrors(Running *r)
{
    char buf[256];
    const ssize_t n = read(r->errors, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        close(r->errors);
        r->errors = -1;
        return;
    }
    const size_t take = std::min(r->keptLen - 1 - r->used, static_cast<size_t>(n));
    memcpy(r->kept + r->used, buf, take);
    r->used += take;
    r->kept[r->used] = '\0';
}

// WNOWAIT leaves the child a zombie, so that its pid, which is the group's
// id, cannot pass to another process before the group's leftovers are killed.
bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Between the end of its standard error and its end a child is still on its
// way out; its SIGCHLD wakes the wait, and these short looks make sure of it
// where nothing delivers one.
constexpr int kEndingLookMs = 10;

// Waits until the child has ended or the deadline passes, taking its error
// output as it comes.
Wake waitForEnd(Running *r, int64_t deadline)
{
    for (;;) {
        if (hasEnded(r->pid))
            return Wake{Woken::child, 0, 0, 0};
        const int left = msUntil(deadline);
        if (left == 0)
            return Wake{Woken::timeUp, 0, 0, 0};
        const Wake wake =
            waitFor(r->errors, POLLIN, r->errors >= 0 ? left : std::min(left, kEndingLookMs));
        if (wake.why == Woken::timeUp && msUntil(deadline) > 0)
            continue;
        if (wake.why == Woken::ready)
            takeErrors(r);
        else if (wake.why != Woken::child)
            return wake;
    }
}

// SIGKILL, since the child has had its time (or the program is stopping)
// and keeps nothing that needs a clean exit.
void killGroup(pid_t pid)
{
    kill(-pid, SIGKILL);
    const int64_t deadline = monotonicMs() + kStopGraceMs;
    while (!hasEnded(pid) && msUntil(deadline) > 0)
        waitFor(-1, 0, std::min(msUntil(deadline), 10));
    waitpid(pid, nullptr, WNOHANG);
}

void drainErrors(Running *r)
{
    const int64_t deadline = monotonicMs() + kDrainMs;
    while (r->errors >= 0 && msUntil(deadline) > 0) {
        pollfd p{r->errors, POLLIN, 0};
        if (poll(&p, 1, msUntil(deadline)) <= 0)
            break;
        takeErrors(r);
    }
}

ChildResult supervise(Running *r, int limitMs)
{
    const Wake wake = waitForEnd(r, monotonicMs() + limitMs);
    if (wake.why != Woken::child) {
        killGroup(r->pid);
        if (wake.why == Woken::stopped)
            return ChildResult{ChildEnd::stopped, 0, 0, wake.signal};
        return ChildResult{ChildEnd::timedOut, 0, 0, 0};
    }
    kill(-r->pid, SIGKILL); // whatever the child left running in its group
    int status = 0;
    waitpid(r->pid, &status, 0);
    drainErrors(r);
    return ChildResult{ChildEnd::ended, status, 0, 0};
}

} // namespace

ChildResult runChild(const char *path, char *const argv[], int output, int limitMs, char *errors,
                     size_t errorsLen)
{
    errors[0] = '\0';
    int errorPipe[2] = {-1, -1};
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return ChildResult{ChildEnd::cannotStart, 0, errno, 0};
    Running r{spawnChild(path, argv, output, errorPipe[1]), errorPipe[0], errors, errorsLen, 0};
    const int error = errno;
    close(errorPipe[1]);
    if (r.pid < 0) {
        close(errorPipe[0]);
        return ChildResult{ChildEnd::cannotStart, 0, error, 0};
    }
    const ChildResult result = supervise(&r, limitMs);
    if (r.errors >= 0)
        close(r.errors);
    return result;
}

void reapLeftChildren()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}
