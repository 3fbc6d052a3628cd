// The temperature frame on a real pseudo-terminal, and the built-in layer's
// serial line set-up, failures and clock.

#include "harness.h"
#include "line_settings.h"
#include "lock_file.h"
#include "monotonic_clock.h"
#include "serial_report.h"
#include "temperature_frame.h"

#include <wiringPi.h>
#include <wiringSerial.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Why a held line is refused: EBUSY, in words.
constexpr const char *kHeldByAnother = "Device or resource busy: another program holds the line";

// The lowest free descriptor: equal before and after a failed open means the
// failure leaked none.
int lowestFreeDescriptor()
{
    const int fd = dup(0);
    close(fd);
    return fd;
}

// The test's line as serialOpen left it: its descriptor, closed when the
// test ends, and its settings.
struct OpenedLine {
    harness::Pty pty;
    int fd = -1;
    termios tio{};
    ~OpenedLine()
    {
        if (fd >= 0)
            close(fd);
    }
};

void openLine(OpenedLine *line, int baud)
{
    line->fd = serialOpen(line->pty.slavePath.c_str(), baud);
    ASSERT_GE(line->fd, 0) << strerror(errno);
    ASSERT_EQ(tcgetattr(line->fd, &line->tio), 0);
}

TEST(SerialOpen, LeavesTheLineRaw8N1At115200BothWays)
{
    OpenedLine line;
    ASSERT_NO_FATAL_FAILURE(openLine(&line, 115200));
    const termios &tio = line.tio;
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_EQ(cfgetispeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "parity, two stop bits or RTS/CTS";
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u) << "output processing would rewrite 0x0A bytes";
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_NE(fcntl(line.fd, F_GETFD) & FD_CLOEXEC, 0) << "the shell would inherit the line";
    EXPECT_EQ(fcntl(line.fd, F_GETFL) & O_NONBLOCK, 0) << "writes must block, not drop bytes";
}

TEST(SerialOpen, TakesOtherSpeedsTheLineSupports)
{
    OpenedLine line;
    ASSERT_NO_FATAL_FAILURE(openLine(&line, 9600));
    EXPECT_EQ(cfgetospeed(&line.tio), B9600);
}

// What other programs on the line have queued, either way, is theirs: a
// reader's unread input and another writer's pending output are still
// there after the open.
TEST(SerialOpen, LeavesWhatOthersQueuedOnTheLine)
{
    harness::Pty pty;
    const int reader = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << strerror(errno);
    termios raw{};
    ASSERT_EQ(tcgetattr(reader, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(reader, TCSANOW, &raw), 0);
    ASSERT_EQ(write(pty.master, "half a li", 9), 9);
    ASSERT_EQ(write(reader, "login: ", 7), 7);
    OpenedLine line;
    line.fd = serialOpen(pty.slavePath.c_str(), 115200);
    ASSERT_GE(line.fd, 0) << strerror(errno);
    EXPECT_EQ(harness::readBytes(pty.master, 8, 1000), (Bytes{'l', 'o', 'g', 'i', 'n', ':', ' '}));
    EXPECT_EQ(harness::readBytes(reader, 10, 1000),
              (Bytes{'h', 'a', 'l', 'f', ' ', 'a', ' ', 'l', 'i'}));
    close(reader);
}

struct OpenFailure {
    const char *what;
    std::string device; // "pty" for the test's pseudo-terminal
    int baud;
    int error;
};

TEST(SerialOpen, FailsWithErrnoAndLeaksNothing)
{
    harness::ScratchDir scratch;
    harness::writeFile(scratch / "file", "");
    const OpenFailure cases[] = {
        {"no such device", scratch / "ttyAMA0", 115200, ENOENT},
        {"not a terminal", "/dev/null", 115200, ENOTTY},
        {"a plain file", scratch / "file", 115200, ENOTTY},
        {"unsupported speed", "pty", 12345, EINVAL},
        {"no speed", "pty", 0, EINVAL},
    };
    harness::Pty pty;
    for (const OpenFailure &c : cases) {
        const int before = lowestFreeDescriptor();
        errno = 0;
        const std::string device = c.device == "pty" ? pty.slavePath : c.device;
        EXPECT_LT(serialOpen(device.c_str(), c.baud), 0) << c.what;
        EXPECT_EQ(errno, c.error) << c.what << ": " << strerror(errno);
        EXPECT_EQ(lowestFreeDescriptor(), before) << c.what;
    }
}

struct FrameCase {
    const char *what;
    TemperatureReading reading;
    Bytes frame;
};

TEST(SendReading, WritesTheFrameOnTheLine)
{
    const FrameCase cases[] = {
        {"48.3", {48, 3, false}, {0x26, 0x30, 0x03}},
        {"marker value as whole", {38, 0, false}, {0x26, 0x26, 0x00}},
        {"below zero", {-5, 0, true}, {0x26, 0xFB, 0x00}},
        {"lowest", {-128, 0, true}, {0x26, 0x80, 0x00}},
        {"highest", {127, 9, false}, {0x26, 0x7F, 0x09}},
        {"-0.5", {0, 5, true}, {0x26, 0x00, 0x05}},
        {"linefeed and carriage return values", {10, 0, false}, {0x26, 0x0A, 0x00}},
    };
    harness::Pty pty;
    SerialLink link{};
    Cause why{};
    ASSERT_TRUE(openSerialLink(&link, pty.slavePath.c_str(), &why)) << why.text;
    for (const FrameCase &c : cases) {
        EXPECT_EQ(sendReading(&link, c.reading, &why).outcome, Sent::yes)
            << c.what << ": " << why.text;
        EXPECT_EQ(harness::readBytes(pty.master, 4, 300), c.frame) << c.what;
    }
    closeSerialLink(&link);
}

TEST(SendReading, PutsFramesBackToBack)
{
    harness::Pty pty;
    SerialLink link{};
    Cause why{};
    ASSERT_TRUE(openSerialLink(&link, pty.slavePath.c_str(), &why)) << why.text;
    sendReading(&link, {48, 3, false}, &why);
    sendReading(&link, {47, 9, false}, &why);
    EXPECT_EQ(harness::readBytes(pty.master, 7, 300), (Bytes{0x26, 0x30, 0x03, 0x26, 0x2F, 0x09}));
    closeSerialLink(&link);
}

// A line whose other side has gone, and one that takes no more bytes (a
// pseudo-terminal nobody reads): the send fails with the cause, the link is
// closed, and nothing blocks.
TEST(SendReading, ALineThatIsGoneOrFullIsGivenUp)
{
    harness::Pty gone;
    SerialLink link{};
    Cause why{};
    ASSERT_TRUE(openSerialLink(&link, gone.slavePath.c_str(), &why)) << why.text;
    close(gone.master);
    gone.master = -1;
    EXPECT_EQ(sendReading(&link, {48, 3, false}, &why).outcome, Sent::lineLost);
    EXPECT_STREQ(why.text, "Input/output error");
    EXPECT_EQ(link.fd, -1);

    harness::Pty full;
    ASSERT_TRUE(openSerialLink(&link, full.slavePath.c_str(), &why)) << why.text;
    int frames = 0;
    while (sendReading(&link, {48, 3, false}, &why).outcome == Sent::yes)
        ASSERT_LT(++frames, 100000) << "the line never filled";
    EXPECT_STREQ(why.text, "the line has taken no byte for 1000 ms");
    EXPECT_EQ(link.fd, -1);
}

// Held by one program: a second open of the same device is refused with
// EBUSY, also for root (whom TIOCEXCL lets through), and the line passes to
// whoever opens it once it is closed.
TEST(OpenSerialLink, HoldsTheLineForOneProgramAlone)
{
    harness::Pty pty;
    SerialLink first{};
    Cause why{};
    ASSERT_TRUE(openSerialLink(&first, pty.slavePath.c_str(), &why)) << why.text;
    EXPECT_NE(fcntl(first.fd, F_GETFD) & FD_CLOEXEC, 0);
    const int before = lowestFreeDescriptor();
    SerialLink second{};
    EXPECT_FALSE(openSerialLink(&second, pty.slavePath.c_str(), &why));
    EXPECT_STREQ(why.text, kHeldByAnother);
    EXPECT_EQ(second.fd, -1);
    EXPECT_EQ(lowestFreeDescriptor(), before) << "the refused open leaked its descriptor";
    closeSerialLink(&first);
    ASSERT_TRUE(openSerialLink(&second, pty.slavePath.c_str(), &why)) << why.text;
    closeSerialLink(&second);
}

// The console's words for a failed open: the system's, and for a line
// another program holds, that it does.
TEST(OpenSerialLink, SaysWhyAnOpenFailed)
{
    harness::Pty pty;
    SerialLink first{};
    Cause why{};
    ASSERT_TRUE(openSerialLink(&first, pty.slavePath.c_str(), &why)) << why.text;
    SerialLink second{};
    EXPECT_FALSE(openSerialLink(&second, pty.slavePath.c_str(), &why));
    EXPECT_STREQ(why.text, kHeldByAnother);
    EXPECT_FALSE(openSerialLink(&second, "/nonexistent/ttyUSB0", &why));
    EXPECT_STREQ(why.text, "No such file or directory");
    closeSerialLink(&first);
}

// The copy that is turned away leaves the held line as it found it: the
// bytes the first has written and the peer not yet read are still there, and
// so are the line's settings.
TEST(OpenSerialLink, ASecondCopyTurnedAwayTouchesNothing)
{
    harness::Pty pty;
    SerialLink first{};
    Cause why{};
    ASSERT_TRUE(openSerialLink(&first, pty.slavePath.c_str(), &why)) << why.text;
    ASSERT_EQ(sendReading(&first, TemperatureReading{48, 3, false}, &why).outcome, Sent::yes)
        << why.text;
    termios slow{};
    ASSERT_EQ(tcgetattr(first.fd, &slow), 0);
    cfsetspeed(&slow, B9600);
    ASSERT_EQ(tcsetattr(first.fd, TCSANOW, &slow), 0);

    SerialLink second{};
    EXPECT_FALSE(openSerialLink(&second, pty.slavePath.c_str(), &why));
    EXPECT_STREQ(why.text, kHeldByAnother);
    EXPECT_EQ(harness::readBytes(pty.master, 4, 1000), (std::vector<uint8_t>{0x26, 0x30, 0x03}));
    termios now{};
    ASSERT_EQ(tcgetattr(first.fd, &now), 0);
    EXPECT_EQ(cfgetospeed(&now), B9600);
    closeSerialLink(&first);
}

struct SettingsCase {
    const char *what;
    void (*change)(termios &);
    const char *found; // "" where nothing of the program's own changed
};

// Only the bits the program sets count, and only they are put back: what a
// driver keeps of the rest, or another program set there, is left alone.
TEST(LineSettings, AreComparedByTheProgramsOwnBitsAndPutBack)
{
    // clang-format off
    const SettingsCase cases[] = {
        // what                    change                                                          found
        {"7E1",                    [](termios &t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB; }, "7E1"},
        {"odd parity, 2 stops",    [](termios &t) { t.c_cflag |= PARENB | PARODD | CSTOPB; },      "8O2"},
        {"odd sense, no parity",   [](termios &t) { t.c_cflag |= PARODD; },                        ""},
        {"receiver off",           [](termios &t) { t.c_cflag &= ~CREAD; },                        "receiver off"},
        {"speed",                  [](termios &t) { cfsetspeed(&t, B57600); },                     "57600 baud"},
        {"newline mapping alone",  [](termios &t) { t.c_oflag |= ONLCR; },                         ""},
        {"UTF-8 input",            [](termios &t) { t.c_iflag |= IUTF8; },                         ""},
        {"VMIN",                   [](termios &t) { t.c_cc[VMIN] = 0; },                           ""},
        {"echo",                   [](termios &t) { t.c_lflag |= ECHO; },                          "echo or line editing on"},
    };
    // clang-format on
    termios own{};
    cfmakeraw(&own);
    own.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&own, B115200);
    char text[160];
    describeOwnSettings(own, text, sizeof text);
    EXPECT_STREQ(text, "115200 8N1, raw");
    for (const SettingsCase &c : cases) {
        termios now = own;
        c.change(now);
        const unsigned changes = settingsChanges(own, now);
        describeChanges(now, changes, text, sizeof text);
        EXPECT_STREQ(text, c.found) << c.what;
        EXPECT_EQ(changes != 0, c.found[0] != '\0') << c.what;
        termios back = withOwnSettings(own, now);
        EXPECT_EQ(settingsChanges(own, back), 0u) << c.what;
        if (changes == 0) {
            EXPECT_EQ(back.c_cflag, now.c_cflag) << c.what << ": more than its own put back";
            EXPECT_EQ(back.c_iflag, now.c_iflag) << c.what;
            EXPECT_EQ(back.c_oflag, now.c_oflag) << c.what;
            EXPECT_EQ(back.c_cc[VMIN], now.c_cc[VMIN]) << c.what;
        }
    }
}

struct PidCase {
    const char *what;
    std::string bytes;
    long pid;
};

// A lock file's pid as the programs that write them do, read leniently.
TEST(LockFile, PidIsReadAsEachProgramWritesIt)
{
    const int32_t binary = 4321;
    const PidCase cases[] = {
        {"ten characters and a newline", "      4321\n", 4321},
        {"no padding", "4321\n", 4321},
        {"text after it", "  4321 minicom root\n", 4321},
        {"three digits and a newline, four bytes", "123\n", 123},
        {"binary", std::string(reinterpret_cast<const char *>(&binary), sizeof binary), 4321},
        {"empty", "", 0},
        {"no number", "minicom\n", 0},
        {"past any pid", "99999999999\n", 0},
    };
    for (const PidCase &c : cases)
        EXPECT_EQ(pidInLockFile(c.bytes.data(), c.bytes.size()), c.pid) << c.what;
}

void ignoreAlarm(int) {}

TEST(Clock, CountsFromSetupAndSleepsAtLeastTheTimeAskedThroughSignals)
{
    ASSERT_EQ(wiringPiSetup(), 0);
    const unsigned int start = millis();
    EXPECT_LT(start, 1000u);

    // A caught signal every 10 ms cuts every nanosleep short.
    struct sigaction action {};
    action.sa_handler = ignoreAlarm;
    ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
    itimerval every10ms{{0, 10000}, {0, 10000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every10ms, nullptr), 0);
    const int64_t before = monotonicMs();
    delay(120);
    const int64_t slept = monotonicMs() - before;
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);

    EXPECT_GE(slept, 120);
    EXPECT_GE(millis() - start, 120u);
}

} // namespace
