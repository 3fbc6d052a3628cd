// Serial report: the line's device and speed, who holds it, its loss, and
// the temperature frame.

#include "serial_report.h"

#include "temperature_frame.h"
#include "termination.h"

#include <wiringSerial.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// The line used when none is named on the command line, set at build time.
#ifndef TEMPSERIAL_SERIAL_DEVICE
#define TEMPSERIAL_SERIAL_DEVICE "/dev/ttyAMA0"
#endif

const char *const kDefaultSerialDevice = TEMPSERIAL_SERIAL_DEVICE;

namespace {

// A frame takes 0.3 ms at 115200 baud, and a UART without flow control always
// drains; a line that takes no byte for this long (a pseudo-terminal nobody
// reads, a stalled adapter) would otherwise block the program for ever.
constexpr int kRoomWaitMs = 1000;

// TIOCEXCL stays on a pseudo-terminal after its last close while its other
// side is open (a real UART's is cleared then), and would turn away this
// program's own next start (a service restart) unless it is root. So it is
// taken off on the way out: when the line is given up, and on a stop.
volatile sig_atomic_t exclusiveLine = -1;

void letGoOfLine(int fd)
{
    ioctl(fd, TIOCNXCL);
    close(fd);
    exclusiveLine = -1;
}

// Ends the program as the stop signal would have, once the line is let go:
// a system call, and the signal again with its default action.
extern "C" void letGoAndStop(int signal)
{
    if (exclusiveLine >= 0)
        ioctl(exclusiveLine, TIOCNXCL); // NOLINT(bugprone-signal-handler): a plain system call
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// For the stop signals the program was not started to ignore.
void letGoOnStop()
{
    for (const int signal : kTerminationSignals) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = letGoAndStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
}

// Close-on-exec, since the installed library opens the line without it and
// the shell and the firmware tool have no business with it. flock turns away
// the programs that ask first, as serial terminals do; TIOCEXCL also those
// that do not (but root).
int holdLine(int fd)
{
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            errno = EBUSY;
        return -1;
    }
    return ioctl(fd, TIOCEXCL);
}

// A line that is hung up (its adapter unplugged, the other side of a
// pseudo-terminal closed) says so in poll, and refuses termios requests with
// the error its writes get. Neither library's serialPutchar tells.
bool hungUp(short revents)
{
    return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void describeLoss(int fd, char *why, size_t whyLen)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        snprintf(why, whyLen, "%s", strerror(errno));
    else
        snprintf(why, whyLen, "the line was hung up");
}

// Waits until the line can take a byte. Returns 0, or -1 with the cause.
int waitForRoom(int fd, char *why, size_t whyLen)
{
    pollfd line{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&line, 1, kRoomWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        snprintf(why, whyLen, "%s", strerror(errno));
        return -1;
    }
    if (ready == 0) {
        snprintf(why, whyLen, "the line has taken no byte for %d ms", kRoomWaitMs);
        return -1;
    }
    if (hungUp(line.revents)) {
        describeLoss(fd, why, whyLen);
        return -1;
    }
    return 0;
}

// The line's state once the frame is written: a write into a line that went
// away fails without a word from serialPutchar.
int checkAfterFrame(int fd, char *why, size_t whyLen)
{
    pollfd line{fd, POLLOUT, 0};
    termios tio{};
    if ((poll(&line, 1, 0) > 0 && hungUp(line.revents)) || tcgetattr(fd, &tio) != 0) {
        describeLoss(fd, why, whyLen);
        return -1;
    }
    return 0;
}

} // namespace

int openSerialLink(SerialLink *link, const char *device)
{
    link->device = device;
    link->fd = -1;
    const int fd = serialOpen(device, kSerialBaud);
    if (fd < 0)
        return -1;
    if (holdLine(fd) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    link->fd = fd;
    exclusiveLine = fd;
    letGoOnStop();
    return 0;
}

const char *describeOpenFailure(int error)
{
    if (error == EBUSY)
        return "Device or resource busy: another program holds the line";
    return strerror(error);
}

int sendReading(SerialLink *link, const TemperatureReading &reading, char *why, size_t whyLen)
{
    uint8_t frame[kFrameSize];
    encodeFrame(reading.whole, reading.tenths, frame);
    // A stop that comes during the frame waits for its last byte: a frame cut
    // in two leaves the peer a marker or a value byte without the rest.
    const sigset_t held = terminationSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    int result = 0;
    for (const uint8_t byte : frame) {
        result = waitForRoom(link->fd, why, whyLen);
        if (result != 0)
            break;
        serialPutchar(link->fd, byte);
    }
    if (result == 0)
        result = checkAfterFrame(link->fd, why, whyLen);
    if (result != 0) {
        letGoOfLine(link->fd);
        link->fd = -1;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}
