// The serial line: closed standard streams, a second copy, a lost line, a
// device that cannot be opened.

#include "program_fixture.h"

#include <sys/ioctl.h>

namespace {

using harness::operator<<;

using namespace programtest;

class ClosedAtStart : public Program, public ::testing::WithParamInterface<std::vector<int>> {};

// With a standard stream closed at start, the serial line must still carry
// frames and nothing else: the console text may not land on it.
TEST_P(ClosedAtStart, StandardStreamsNeverReachTheLine)
{
    // A failed reading first, so that there is standard error text too.
    start({{"VCHI initialization failed\n", 255}, k483}, {{}, GetParam()});
    EXPECT_EQ(harness::readBytes(pty->master, 3, kFirstReadingMs + kNextReadingMs), kFrame483);
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedAtStart,
                         ::testing::Values(std::vector<int>{1}, std::vector<int>{2},
                                           std::vector<int>{1, 2}, std::vector<int>{0, 1, 2}),
                         [](const ::testing::TestParamInfo<std::vector<int>> &info) {
                             std::string name = "closed";
                             for (const int fd : info.param)
                                 name += "_" + std::to_string(fd);
                             return name;
                         });

// A second program on the line ends at start-up; the first keeps it.
TEST_F(Program, ASecondCopyOnTheSameLineIsTurnedAway)
{
    start({k483});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    const std::string bin = scratch / "tool/bin";
    harness::Child second = harness::launch({PROGRAM, line}, work, bin);
    const int status = harness::waitForExit(second, 10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(second.stderrText, "Unable to open serial device: Device or resource busy: another "
                                 "program holds the line\n");
    EXPECT_EQ(second.stdoutText, "");
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);
    ASSERT_TRUE(awaitStdout(2, kNextReadingMs));
    EXPECT_EQ(harness::readBytes(pty->master, 4, 2000), kFrame483);
}

// A line another program made exclusive (screen does, and root may open it
// all the same) is that program's: the program backs off before it has
// changed a setting, as root too, and leaves the other program's flag set.
TEST_F(Program, ALineAnotherProgramMadeExclusiveIsLeftAlone)
{
    if (harness::underEmulator())
        GTEST_SKIP() << "the emulator does not know TIOCGEXCL, so the program cannot tell";
    const int screen = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screen, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(screen, &before), 0);
    cfsetspeed(&before, B9600);
    ASSERT_EQ(tcsetattr(screen, TCSANOW, &before), 0);
    ASSERT_EQ(ioctl(screen, TIOCEXCL), 0);
    start({k483});
    const int status = harness::waitForExit(child, kFirstReadingMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(child.stderrText, "Unable to open serial device: Device or resource busy: another "
                                "program holds the line\n");
    termios after{};
    ASSERT_EQ(tcgetattr(screen, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    int exclusive = 0;
    ASSERT_EQ(ioctl(screen, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "the other program's exclusive flag was cleared";
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
    close(screen);
}

// The other end goes away (an adapter unplugged; here the pseudo-terminal's
// master is closed) and comes back at the same path: one line says it is
// lost, one that it is back, and the frames go out again.
TEST_F(Program, ALostLineIsToldOnceAndTakenUpAgainWhenBack)
{
    start({k483});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);
    pty.reset();
    const std::string lost = "\nUnable to send on serial device " + line +
                             ": Input/output error; trying it again at each reading";
    ASSERT_TRUE(awaitStderr(lost, kNextReadingMs)) << child.stderrText;
    // Still lost at the next reading: nothing more is said. The reading is
    // printed just before the line is tried again; let that try pass first.
    ASSERT_TRUE(awaitStdout(3, kNextReadingMs)) << child.stderrText;
    harness::collectUntil(
        child, [] { return false; }, 1000);
    EXPECT_EQ(child.stderrText, lost);
    replaceLine();
    ASSERT_TRUE(awaitText("stdout", "\nSerial device " + line + " is back", kNextReadingMs))
        << child.stdoutText << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 4, 2000), kFrame483);
    EXPECT_EQ(child.stdoutText, std::string(kStartedText) +
                                    "\nCORE TEMPERATURE: 48.3\nCORE TEMPERATURE: 48.3"
                                    "\nCORE TEMPERATURE: 48.3\nCORE TEMPERATURE: 48.3"
                                    "\nSerial device " +
                                    line + " is back");
    EXPECT_EQ(child.stderrText, lost);
}

// The line goes away and is back before the next reading (an adapter
// pulled and plugged at once): that reading goes out on it.
TEST_F(Program, ALineBackBeforeTheNextReadingIsTakenUpByIt)
{
    start({k483});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);
    pty.reset();
    replaceLine();
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);
    harness::collectNow(child);
    EXPECT_EQ(child.stdoutText, std::string(kStartedText) +
                                    "\nCORE TEMPERATURE: 48.3\nCORE TEMPERATURE: 48.3"
                                    "\nSerial device " +
                                    line + " is back");
    EXPECT_EQ(child.stderrText, "\nUnable to send on serial device " + line +
                                    ": Input/output error; trying it again at each reading");
}

struct DeviceCase {
    const char *what;
    const char *target; // what the link points at; nullptr for no link
    const char *error;
};

class Device : public Program, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(Device, ThatCannotBeOpenedEndsIt)
{
    const DeviceCase &c = GetParam();
    std::filesystem::remove(line);
    if (c.target)
        std::filesystem::create_symlink(c.target, line);
    start({k483});
    const int status = harness::waitForExit(child, 10000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(child.stderrText, std::string("Unable to open serial device: ") + c.error + "\n");
    EXPECT_EQ(child.stdoutText, "");
    EXPECT_FALSE(std::filesystem::exists(work + "/data.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Device,
    ::testing::Values(DeviceCase{"missing", nullptr, "No such file or directory"},
                      DeviceCase{"not_a_terminal", "/dev/null", "Inappropriate ioctl for device"}),
    harness::CaseName());

} // namespace
