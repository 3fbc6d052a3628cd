// Serial report: the line's device and speed, who holds it, its loss, and
// the temperature frame.

#include "serial_report.h"

#include "console.h"
#include "line_settings.h"
#include "lock_file.h"
#include "monotonic_clock.h"
#include "shown_text.h"
#include "stop_signals.h"
#include "temperature_frame.h"

#include <wiringSerial.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Unix98 pseudo-terminals' slaves. Their exclusive mode (TIOCEXCL) outlives
// the last close while the master stays open, so a program that ended
// without clearing it (SIGKILL, the watchdog) would keep its own restart
// out for good; there the lock alone holds the line.
bool isPseudoTerminal(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && isPseudoTerminalNode(st);
}

// Whether another program has made the line exclusive (TIOCEXCL, as screen
// does). The kernel lets root open such a line all the same, so it is asked
// before the line is set up: root must never change another program's line
// and then back off, nor share it. Where the flag cannot be asked (kernels
// before 3.8, an emulator that does not know the request), the line is taken
// as free.
bool madeExclusive(int fd)
{
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Taken on a descriptor of its own before the line is set up, so that a
// second copy is turned away before it has changed a setting or flushed a
// byte of the running copy's frame. flock turns away the programs that ask
// first, as serial terminals do. Returns the descriptor, or -1 with errno set
// (EBUSY: another program holds the line, or where *exclusive, has marked it
// exclusive).
int lockLine(const char *device, bool *exclusive)
{
    // A terminal's open fails with EBUSY for its exclusive flag alone, which
    // turns away all but root.
    const int fd = open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    *exclusive = fd < 0 && errno == EBUSY;
    if (fd < 0)
        return -1;
    int error = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? EBUSY : errno;
    } else if (madeExclusive(fd)) {
        error = EBUSY;
        *exclusive = true;
    }
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Close-on-exec, since the installed library opens the line without it and
// the firmware tool has no business with it; TIOCEXCL also turns away the
// programs that do not ask for the lock (but root). Returns -1 with errno
// set, else whether it made the line exclusive.
int holdLine(int fd)
{
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return -1;
    if (isPseudoTerminal(fd))
        return 0;
    return ioctl(fd, TIOCEXCL) == 0 ? 1 : -1;
}

void releaseLockFile(SerialLink *link)
{
    if (link->lockFile.text[0] != '\0')
        unlink(link->lockFile.text);
    link->lockFile.text[0] = '\0';
}

void letGoOfLine(SerialLink *link)
{
    // Only a flag of its own: another program's (a terminal program run as
    // root beside it) is that program's to clear.
    if (link->exclusive)
        ioctl(link->fd, TIOCNXCL);
    close(link->fd);
    close(link->lock);
    link->fd = -1;
    link->lock = -1;
    releaseLockFile(link);
}

// A line that is hung up (its adapter unplugged, the other side of a
// pseudo-terminal closed) says so in poll, and refuses termios requests with
// the error its writes get. Neither library's serialPutchar tells.
bool hungUp(short revents)
{
    return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void describeLoss(int fd, Cause *why)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        setCause(why, "%s", strerror(errno));
    else
        setCause(why, "%s", "the line was hung up");
}

// Waits until the line can take a byte. Returns false, the line lost, with
// the cause in *why. A stop that comes meanwhile is left in *stop: before
// the first byte it ends the wait, between bytes it waits for the frame's
// end.
bool waitForRoom(int fd, bool first, int *stop, Cause *why)
{
    const int64_t deadline = monotonicMs() + kRoomWaitMs;
    Wake wake{};
    do {
        wake = waitFor(fd, POLLOUT, msUntil(deadline));
        if (wake.why == Woken::stopped && *stop == 0)
            *stop = wake.signal;
        if (wake.why == Woken::stopped && first)
            return true;
    } while (wake.why == Woken::child || wake.why == Woken::stopped);
    if (wake.why == Woken::failed) {
        setCause(why, "%s", strerror(wake.error));
        return false;
    }
    if (wake.why == Woken::timeUp) {
        setCause(why, "the line has taken no byte for %d ms", kRoomWaitMs);
        return false;
    }
    if (hungUp(wake.revents)) {
        describeLoss(fd, why);
        return false;
    }
    return true;
}

// The line's state once the frame is written: a write into a line that went
// away fails without a word from serialPutchar, and poll tells. Returns
// false, the line lost, with the cause in *why.
bool checkAfterFrame(int fd, Cause *why)
{
    pollfd line{fd, POLLOUT, 0};
    if (poll(&line, 1, 0) > 0 && hungUp(line.revents)) {
        describeLoss(fd, why);
        return false;
    }
    return true;
}

// Its console line is quoted in the manual page: keep it byte for byte.
void sayChangedSettings(const SerialLink &link, const termios &now, unsigned changes, bool stalled)
{
    char found[160];
    describeChanges(now, changes, found, sizeof found);
    char own[48];
    describeOwnSettings(link.own, own, sizeof own);
    const ShownName name = shown(link.device);
    char line[2 * sizeof name.text + sizeof found + sizeof own + 200];
    snprintf(line, sizeof line,
             "Serial device %s's settings were changed by another program (%s)%s; set back to "
             "%s: another program is using the line: tempserial --check %s names it",
             name.text, found,
             stalled ? ", and the last frame had not gone out yet: the line was stalled" : "", own,
             name.text);
    consoleLine(true, line);
}

// Before each frame, the settings the open left: another program may have
// changed them since the last one (a getty, stty, a terminal program). Set
// back at once, without a drain, which could wait for ever under that
// program's flow control: a frame still queued from last time is a stalled
// line, said as such. The tcgetattr also tells of a line that went away.
// Returns false, the line lost, with the cause in *why.
bool keepOwnSettings(SerialLink *link, Cause *why)
{
    termios now{};
    if (tcgetattr(link->fd, &now) != 0) {
        setCause(why, "%s", strerror(errno));
        return false;
    }
    SettingsWatch &watch = link->settings;
    const unsigned changes = settingsChanges(link->own, now);
    if (changes == 0) {
        if (watch.said && ++watch.cleanFrames >= kSettingsCleanStretch)
            watch = SettingsWatch{false, 0};
        return true;
    }
    int queued = 0;
    const bool stalled = ioctl(link->fd, TIOCOUTQ, &queued) == 0 && queued > 0;
    const termios back = withOwnSettings(link->own, now);
    int r;
    do {
        r = tcsetattr(link->fd, TCSANOW, &back);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        setCause(why, "%s", strerror(errno));
        return false;
    }
    if (!watch.said)
        sayChangedSettings(*link, now, changes, stalled);
    watch = SettingsWatch{true, 0};
    return true;
}

// The busy line's words are in the README's table of failures. A
// pseudo-terminal's exclusive flag outlives the program that set it while
// its other side is open, so it tells of a program that holds the line or
// held it.
void describeOpenFailure(int error, bool exclusive, Cause *why)
{
    if (error == EBUSY && exclusive)
        setCause(why, "%s",
                 "Device or resource busy: the line is marked exclusive, by a program that "
                 "holds it or held it");
    else if (error == EBUSY)
        setCause(why, "%s", "Device or resource busy: another program holds the line");
    else
        setCause(why, "%s", strerror(error));
}

// Said once in the program's life, not at every try to take a lost line
// back. Its console lines are quoted in the manual page.
void noteNoLockFile(SerialLink *link, const char *reason)
{
    if (link->lockFileNoted)
        return;
    link->lockFileNoted = true;
    const ShownName name = shown(link->device);
    char line[sizeof name.text + PATH_MAX + 320];
    snprintf(line, sizeof line,
             "Serial device %s is taken without a lock file: %s; programs that look only for "
             "lock files (minicom, cu) do not see that it is taken",
             name.text, reason);
    consoleLine(true, line);
}

void describeLockFileHolder(long pid, const char *path, Cause *why)
{
    // The path's share of the cause: a lock file's name is short.
    setCause(why,
             "Device or resource busy: another program holds the line (pid %ld, by its lock file "
             "%.200s)",
             pid, shown(path).text);
}

// An ended program's lock file that the sticky folder keeps: who owns it.
void noteStaleLockFile(SerialLink *link, const LockFileLook &look)
{
    char owner[64];
    userName(look.owner, owner, sizeof owner);
    char reason[PATH_MAX + 160];
    snprintf(reason, sizeof reason,
             "%s, left by process %ld which has ended, belongs to %s and cannot be removed here",
             shown(look.path.text).text, look.pid, owner);
    noteNoLockFile(link, reason);
}

// The line's lock files: a living program's turns the line away; an ended
// program's is removed, or where it cannot be, said; then the program's own
// is made. Returns false with the cause in *why where the line is held.
bool takeLockFile(SerialLink *link, Cause *why)
{
    const LockFileNames names = lockFileNames(lockFolder(), link->device);
    // A path that resolves to nothing: the open says why.
    if (names.count == 0)
        return true;
    const LockPath &own = names.paths[0];
    const LockFileLook look = lookAtLockFiles(names);
    if (look.kind == LockFileLook::held) {
        describeLockFileHolder(look.pid, look.path.text, why);
        return false;
    }
    // Another link of this process's own: the line's lock answers for it.
    if (look.kind == LockFileLook::ownPid)
        return true;
    if (look.kind == LockFileLook::stale) {
        noteStaleLockFile(link, look);
        if (strcmp(look.path.text, own.text) == 0)
            return true;
    }
    const int error = createLockFile(own.text);
    if (error == EEXIST) {
        LockFileNames first{};
        first.paths[0] = own;
        first.count = 1;
        describeLockFileHolder(lookAtLockFiles(first).pid, own.text, why);
        return false;
    }
    if (error != 0) {
        char reason[PATH_MAX + 96];
        snprintf(reason, sizeof reason, "%s: %s", shown(lockFolder()).text, strerror(error));
        noteNoLockFile(link, reason);
        return true;
    }
    link->lockFile = own;
    return true;
}

} // namespace

bool openSerialLink(SerialLink *link, const char *device, Cause *why)
{
    link->device = device;
    link->fd = -1;
    link->exclusive = false;
    if (!takeLockFile(link, why))
        return false;
    bool exclusive = false;
    link->lock = lockLine(device, &exclusive);
    if (link->lock < 0) {
        describeOpenFailure(errno, exclusive, why);
        releaseLockFile(link);
        return false;
    }
    const int fd = serialOpen(device, kSerialBaud);
    // What the open left is what the program keeps at each frame, whichever
    // library set it up.
    const int held = fd >= 0 && tcgetattr(fd, &link->own) == 0 ? holdLine(fd) : -1;
    if (held < 0) {
        describeOpenFailure(errno, false, why);
        if (fd >= 0)
            close(fd);
        close(link->lock);
        link->lock = -1;
        releaseLockFile(link);
        return false;
    }
    link->fd = fd;
    link->exclusive = held == 1;
    return true;
}

SendResult sendReading(SerialLink *link, const TemperatureReading &reading, Cause *why)
{
    uint8_t frame[kFrameSize];
    encodeFrame(reading.whole, reading.tenths, frame);
    // A stop is taken before the frame's first byte, or after its last: a
    // frame cut in two leaves the peer a marker or a value byte without the
    // rest. The waits between its bytes are bounded.
    int stop = 0;
    bool up = keepOwnSettings(link, why);
    for (uint8_t i = 0; i < kFrameSize && up; ++i) {
        up = waitForRoom(link->fd, i == 0, &stop, why);
        if (i == 0 && stop != 0)
            return SendResult{Sent::stopped, stop};
        if (up)
            serialPutchar(link->fd, frame[i]);
    }
    if (up)
        up = checkAfterFrame(link->fd, why);
    if (!up) {
        letGoOfLine(link);
        return SendResult{Sent::lineLost, stop};
    }
    return SendResult{stop != 0 ? Sent::stopped : Sent::yes, stop};
}

void closeSerialLink(SerialLink *link)
{
    if (link->fd >= 0)
        letGoOfLine(link);
}

namespace {

// Opens a lost line again, quietly unless it works: then it says so (a line
// the manual page quotes).
bool reopen(SerialLink *link)
{
    Cause why{};
    if (!openSerialLink(link, link->device, &why))
        return false;
    char line[shownSize(kShownNameMax) + 32];
    snprintf(line, sizeof line, "Serial device %s is back", shown(link->device).text);
    consoleLine(false, line);
    return true;
}

SendResult lineStillLost(Cause *unsent)
{
    setCause(unsent, "%s", "the serial line is lost");
    return SendResult{Sent::lineLost, 0};
}

} // namespace

bool settingsChangedLately(const SerialLink &link)
{
    return link.settings.said;
}

bool isPseudoTerminalNode(const struct stat &node)
{
    return S_ISCHR(node.st_mode) && major(node.st_rdev) >= 136 && major(node.st_rdev) <= 143;
}

// Its console lines are quoted in the manual page: keep them byte for byte.
SendResult sendOrReopen(SerialLink *link, const TemperatureReading &reading, const char *shownValue,
                        Cause *unsent)
{
    // The device, the cause and the words around them.
    char line[shownSize(kShownNameMax) + kCauseSize + 80];
    if (!frameCanCarry(reading.whole)) {
        snprintf(line, sizeof line, "Unable to send %s: %s", shownValue, kOutsideTheFrame);
        consoleLine(true, line);
        setCause(unsent, "%s", "outside what a frame carries");
        return SendResult{Sent::notCarried, 0};
    }
    Cause why{};
    const bool wasUp = link->fd >= 0;
    if (!wasUp && !reopen(link))
        return lineStillLost(unsent);
    SendResult sent = sendReading(link, reading, &why);
    if (sent.outcome == Sent::lineLost) {
        snprintf(line, sizeof line,
                 "Unable to send on serial device %s: %s; trying it again at each reading",
                 shown(link->device).text, why.text);
        consoleLine(true, line);
        // A line that went away and came back since the last reading (an
        // adapter pulled and plugged) is back under its name while the old
        // descriptor stays hung up: taken up again now, not a reading later.
        if (wasUp && sent.signal == 0) {
            if (!reopen(link))
                return lineStillLost(unsent);
            sent = sendReading(link, reading, &why);
        }
    }
    if (sent.outcome == Sent::stopped)
        setCause(unsent, "%s", "the program was stopped");
    if (sent.outcome == Sent::lineLost)
        setCause(unsent, "%s", "the serial line is lost");
    return sent;
}
