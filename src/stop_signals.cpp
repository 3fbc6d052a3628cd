// Stop signals: blocked for good at start and read through a signalfd; the
// one wait of the program.

#include "stop_signals.h"

#include "monotonic_clock.h"
#include "service_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int signals = -1;
sigset_t startingMask;

// Reads every signal that has come. Returns the first stop signal, or 0;
// sets *child where a child's end was among them.
int takeSignals(bool *child)
{
    int stop = 0;
    signalfd_siginfo info{};
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD)
            *child = true;
        else if (stop == 0)
            stop = static_cast<int>(info.ssi_signo);
    }
    return stop;
}

} // namespace

void ignoreBrokenPipes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool takeStopSignals(Cause *why)
{
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : kStopSignals) {
        // nohup and a shell's background job start the program with SIGHUP
        // or SIGINT ignored, and mean it. A blocked signal is queued even
        // when ignored, so an ignored one is left out of the set altogether.
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&watched, signal);
    }
    // Ignored, as a launcher may leave it, SIGCHLD would have the tool
    // reaped by the kernel before its status could be read.
    struct sigaction childDefault {};
    childDefault.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &childDefault, nullptr);
    sigaddset(&watched, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &watched, &startingMask) == 0)
        signals = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0)
        setCause(why, "%s", strerror(errno));
    return signals >= 0;
}

Wake waitFor(int fd, short events, int ms)
{
    const int64_t deadline = monotonicMs() + ms;
    for (;;) {
        // The watchdog is fed from inside every wait, so that no wait, however
        // long, outlasts half its interval.
        const int watchdog = feedWatchdogIfDue();
        const int left = msUntil(deadline);
        if (left == 0)
            return Wake{Woken::timeUp, 0, 0, 0};
        pollfd fds[] = {{fd, events, 0}, {signals, POLLIN, 0}};
        const int ready = poll(fds, 2, watchdog >= 0 ? std::min(left, watchdog) : left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Wake{Woken::failed, 0, 0, errno};
        bool child = false;
        const int stop = fds[1].revents != 0 ? takeSignals(&child) : 0;
        if (stop != 0)
            return Wake{Woken::stopped, 0, stop, 0};
        if (fds[0].revents != 0)
            return Wake{Woken::ready, fds[0].revents, 0, 0};
        if (child)
            return Wake{Woken::child, 0, 0, 0};
    }
}

Wake waitForStop(int ms)
{
    const int64_t deadline = monotonicMs() + ms;
    for (;;) {
        const Wake wake = waitFor(-1, 0, msUntil(deadline));
        if (wake.why == Woken::stopped || wake.why == Woken::timeUp)
            return wake;
    }
}

const sigset_t &startingSignalMask()
{
    return startingMask;
}

void endBySignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
    _exit(128 + signal); // reached only if the signal did not end the program
}
