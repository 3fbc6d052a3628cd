// Stop signals: blocked for good at start and read through a signalfd.

#include "stop_signals.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int signals = -1;
sigset_t startingMask;

int64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

int takeStopSignals()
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
    if (sigprocmask(SIG_BLOCK, &watched, &startingMask) != 0)
        return -1;
    signals = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    return signals < 0 ? -1 : 0;
}

int stopSignalsFd()
{
    return signals;
}

int takeStopSignal()
{
    int stop = 0;
    signalfd_siginfo info{};
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (info.ssi_signo != SIGCHLD && stop == 0)
            stop = static_cast<int>(info.ssi_signo);
    return stop;
}

int waitForStop(int ms)
{
    const int64_t deadline = monotonicMs() + ms;
    for (;;) {
        const int64_t left = deadline - monotonicMs();
        if (left <= 0)
            return 0;
        pollfd p{signals, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0) {
            const int stop = takeStopSignal();
            if (stop != 0)
                return stop;
        }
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
