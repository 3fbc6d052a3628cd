// The serial line: closed standard streams, a second copy, a lost line, a
// device that cannot be opened.

#include "program_fixture.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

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
    const std::string lockFile = lockFileFor(pty->slavePath);
    EXPECT_EQ(second.stderrText, "Unable to open serial device: Device or resource busy: another "
                                 "program holds the line (pid " +
                                     std::to_string(child.pid) + ", by its lock file " + lockFile +
                                     ")\n");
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
    EXPECT_EQ(child.stderrText,
              "Unable to open serial device: Device or resource busy: the line is "
              "marked exclusive, by a program that holds it or held it\n");
    termios after{};
    ASSERT_EQ(tcgetattr(screen, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    int exclusive = 0;
    ASSERT_EQ(ioctl(screen, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "the other program's exclusive flag was cleared";
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
    close(screen);
}

// The pid of a process that has ended.
pid_t endedPid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

struct LockFileCase {
    const char *what;
    const char *name;  // after LCK..: "node" for the line's node's base name, "minicom" for
                       // minicom's name of the line's path
    std::string bytes; // what the lock file holds
    bool held;         // whether it turns the line away
};

class LockFile : public Program, public ::testing::WithParamInterface<LockFileCase> {};

// Another program's lock file on the line, under either name it may have:
// a living program's turns the line away, with its pid; an ended one's is
// removed and the line taken.
TEST_P(LockFile, OfAnotherProgramIsHonouredOrRemovedWhenStale)
{
    const LockFileCase &c = GetParam();
    const std::string locks = scratch / "locks";
    std::filesystem::create_directories(locks);
    const std::string node = std::filesystem::path(pty->slavePath).filename();
    const std::string other =
        locks + "/LCK.." + (std::string(c.name) == "node" ? node : "pts_" + node);
    harness::writeFile(other, c.bytes);
    const std::string bin = harness::installStandIn(scratch / "tool", {k483});
    // Its path under /dev/, where minicom's name is made from.
    child =
        harness::launch({PROGRAM, pty->slavePath}, work, bin, {{"TEMPSERIAL_LOCK_DIR=" + locks}});
    if (c.held) {
        const int status = harness::waitForExit(child, kFirstReadingMs);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        EXPECT_EQ(child.stderrText, "Unable to open serial device: Device or resource busy: "
                                    "another program holds the line (pid " +
                                        std::to_string(getpid()) + ", by its lock file " + other +
                                        ")\n");
        EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
        EXPECT_EQ(harness::readFile(other), c.bytes) << "another program's lock file was touched";
        return;
    }
    EXPECT_EQ(harness::readBytes(pty->master, 3, kFirstReadingMs), kFrame483) << child.stderrText;
    EXPECT_EQ(harness::readFile(locks + "/LCK.." + node),
              std::string(10 - std::to_string(child.pid).size(), ' ') + std::to_string(child.pid) +
                  "\n");
    if (other != locks + "/LCK.." + node) {
        EXPECT_FALSE(std::filesystem::exists(other)) << "the stale lock file was left";
    }
    harness::stop(child);
    EXPECT_FALSE(std::filesystem::exists(locks + "/LCK.." + node)) << "left after a stop";
}

std::string asBinary(int32_t pid)
{
    return std::string(reinterpret_cast<const char *>(&pid), sizeof pid);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockFile,
    ::testing::Values(
        LockFileCase{"as_written", "node", "     " + std::to_string(getpid()) + "\n", true},
        LockFileCase{"minicoms_name_text_after", "minicom",
                     "  " + std::to_string(getpid()) + " minicom root\n", true},
        LockFileCase{"binary_pid", "node", asBinary(getpid()), true},
        LockFileCase{"stale", "node", "     " + std::to_string(endedPid()) + "\n", false},
        LockFileCase{"stale_under_minicoms_name", "minicom", std::to_string(endedPid()) + "\n",
                     false},
        LockFileCase{"naming_no_pid", "node", "\n", false}),
    harness::CaseName());

// Lock files that cannot be made (the folder missing, or another user's
// and 0755, as a later systemd may make /run/lock): the line is taken all
// the same, and that is said once, also when a lost line is taken back.
TEST_F(Program, ALineIsTakenWithoutALockFileWhereNoneCanBeMade)
{
    const std::string missing = scratch / "no-such-folder";
    start({k483}, {{"TEMPSERIAL_LOCK_DIR=" + missing}});
    EXPECT_EQ(harness::readBytes(pty->master, 3, kFirstReadingMs), kFrame483) << child.stderrText;
    const std::string told = "\nSerial device " + line +
                             " is taken without a lock file: " + missing +
                             ": No such file or directory; programs that look only for "
                             "lock files (minicom, cu) do not see that it is taken";
    ASSERT_TRUE(awaitStderr(told, 2000)) << child.stderrText;
    loseLine();
    replaceLine();
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);
    harness::collectNow(child);
    EXPECT_EQ(harness::countOf(child.stderrText, "without a lock file"), 1u) << child.stderrText;
}

struct UnwritableCase {
    const char *what;
    mode_t folderMode;
    bool staleFile; // an ended program's lock file of root's in it
};

class UnwritableLocks : public Program, public ::testing::WithParamInterface<UnwritableCase> {};

// Root's lock folder at 0755, and root's stale lock file in a sticky
// folder, for a program run as another user: the line is taken, and what
// stood in the way is said.
TEST_P(UnwritableLocks, LeaveTheLineTakenAndSaid)
{
    const UnwritableCase &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as another user beside root's files";
    const std::string locks = scratch / "locks";
    std::filesystem::create_directories(locks);
    chmod(locks.c_str(), c.folderMode);
    const pid_t ended = endedPid();
    const std::string stale =
        locks + "/LCK.." + std::filesystem::path(pty->slavePath).filename().string();
    if (c.staleFile)
        harness::writeFile(stale, std::to_string(ended) + "\n");
    const std::string program = harness::copyForNobody(PROGRAM, scratch / "program");
    harness::handOver(work);
    harness::handOver(pty->slavePath);
    chmod(scratch.path.c_str(), 0755);
    if (!harness::whyNobodyCannotRun(program, work).empty())
        GTEST_SKIP() << harness::whyNobodyCannotRun(program, work);
    harness::Options options{{"TEMPSERIAL_LOCK_DIR=" + locks}};
    options.unprivileged = true;
    start({k483}, options, program.c_str());
    EXPECT_EQ(harness::readBytes(pty->master, 3, kFirstReadingMs), kFrame483) << child.stderrText;
    const std::string why = c.staleFile ? stale + ", left by process " + std::to_string(ended) +
                                              " which has ended, belongs to root and cannot be "
                                              "removed here"
                                        : locks + ": Permission denied";
    ASSERT_TRUE(awaitStderr(" is taken without a lock file: " + why + "; programs", 2000))
        << child.stderrText;
}

INSTANTIATE_TEST_SUITE_P(Folders, UnwritableLocks,
                         ::testing::Values(UnwritableCase{"roots_folder_at_0755", 0755, false},
                                           UnwritableCase{"roots_stale_file_in_a_sticky_folder",
                                                          01777, true}),
                         harness::CaseName());

// A failed start and a lost line let the lock file go; the line taken back
// takes it again.
TEST_F(Program, TheLockFileGoesWithTheLineAndComesBackWithIt)
{
    const std::string own = lockFileFor(pty->slavePath);
    const int holder = open(pty->slavePath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    start({k483});
    const int status = harness::waitForExit(child, kFirstReadingMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << child.stderrText;
    EXPECT_FALSE(std::filesystem::exists(own)) << "left by a failed start";
    close(holder);
    start({k483});
    EXPECT_EQ(harness::readBytes(pty->master, 3, kFirstReadingMs), kFrame483) << child.stderrText;
    EXPECT_TRUE(std::filesystem::exists(own));
    loseLine();
    ASSERT_TRUE(awaitStderr("trying it again at each reading", kNextReadingMs)) << child.stderrText;
    EXPECT_FALSE(std::filesystem::exists(own)) << "kept for a lost line";
    replaceLine();
    const std::string back = lockFileFor(pty->slavePath);
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483) << child.stderrText;
    EXPECT_TRUE(std::filesystem::exists(back)) << "not taken again with the line";
}

// The other end goes away (an adapter unplugged; here the pseudo-terminal's
// master is closed) and comes back at the same path: one line says it is
// lost, one that it is back, and the frames go out again.
TEST_F(Program, ALostLineIsToldOnceAndTakenUpAgainWhenBack)
{
    start({k483});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);
    loseLine();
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
    const NotifySocket manager(scratch / "notify");
    ASSERT_TRUE(manager.bound) << strerror(errno);
    start({k483}, {{"NOTIFY_SOCKET=" + (scratch / "notify")}});
    EXPECT_EQ(manager.next(kFirstReadingMs), "READY=1\nSTATUS=Waiting for the first reading");
    // Pulled only once the first reading's pass is over (its status told):
    // pulled while the frame is still going out, it is that frame that goes
    // out again on the line that is back.
    EXPECT_EQ(manager.next(kFirstReadingMs), "STATUS=CORE TEMPERATURE: 48.3");
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);
    loseLine();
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

struct SettingsCase {
    const char *what;
    std::function<void(termios &)> change; // another program's, on the line
    const char *found;                     // as the program says it
};

class Settings : public Program, public ::testing::WithParamInterface<SettingsCase> {};

// Another program opens the line between two frames and changes its
// settings (stty sane, a getty, a terminal program): the program sets them
// back before its next frame, which reaches the other end as it was meant
// (10.5 holds 0x0a, which output processing sends as 0x0d 0x0a), and says
// what it found.
TEST_P(Settings, ChangedByAnotherProgramAreSetBackBeforeTheNextFrame)
{
    start({{"temp=10.5'C\n", 0}});
    const Bytes frame = {0x26, 0x0a, 0x05};
    ASSERT_EQ(harness::readBytes(pty->master, 3, kFirstReadingMs), frame) << child.stderrText;
    const int other = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << strerror(errno);
    termios own{};
    ASSERT_EQ(tcgetattr(other, &own), 0);
    termios changed = own;
    GetParam().change(changed);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &changed), 0) << strerror(errno);
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), frame);
    const std::string told = "\nSerial device " + line +
                             "'s settings were changed by another "
                             "program (" +
                             GetParam().found +
                             "); set back to 115200 8N1, raw: "
                             "another program is using the line: tempserial --check " +
                             line + " names it";
    ASSERT_TRUE(awaitStderr(told, 2000)) << child.stderrText;
    EXPECT_EQ(child.stderrText, told);
    termios now{};
    ASSERT_EQ(tcgetattr(other, &now), 0);
    EXPECT_EQ(cfgetospeed(&now), B115200);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    EXPECT_EQ(now.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(now.c_cflag & CLOCAL, 0u);
    close(other);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Settings,
    ::testing::Values(
        SettingsCase{"stty_sane_and_9600_baud",
                     [](termios &t) {
                         t.c_oflag |= OPOST | ONLCR;
                         t.c_iflag |= ICRNL | BRKINT;
                         t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
                         cfsetspeed(&t, B9600);
                     },
                     "9600 baud, input processing on, output processing on, echo or line "
                     "editing on"},
        // A pseudo-terminal keeps no character size or parity of its own.
        SettingsCase{"hardware_flow_control_at_38400_baud",
                     [](termios &t) {
                         t.c_cflag |= CRTSCTS;
                         cfsetspeed(&t, B38400);
                     },
                     "38400 baud, hardware flow control on"},
        SettingsCase{"software_flow_control", [](termios &t) { t.c_iflag |= IXON | IXOFF; },
                     "software flow control on"},
        SettingsCase{"modem_lines_watched",
                     [](termios &t) { t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL); },
                     "modem lines watched"}),
    harness::CaseName());

struct SharedCase {
    const char *what;
    // Shares the line; returns what the program must say of it, and leaves
    // in *end what makes it the program's alone again.
    std::function<std::string(class Shared &, std::function<void()> *)> share;
};

class Shared : public Program, public ::testing::WithParamInterface<SharedCase> {
public:
    using Program::line;
    using Program::pty;
    using Program::scratch;
    harness::Options options;
    std::string skipWhy;
};

// A line shared with the kernel's console or another program's lock is
// said once, with what to do, and again when it is the program's alone; the
// frames go on.
TEST_P(Shared, IsSaidOnceAndAgainWhenItChanges)
{
    std::function<void()> end;
    const std::string said = GetParam().share(*this, &end);
    if (!skipWhy.empty())
        GTEST_SKIP() << skipWhy;
    start({k483}, options);
    const std::string told = "\nSerial device " + line + " is shared: " + said +
                             "; what else reaches the other end comes between the frames: sudo "
                             "tempserial --check " +
                             line + " names every holder";
    ASSERT_TRUE(awaitStderr(told, kFirstReadingMs)) << child.stderrText;
    ASSERT_TRUE(awaitStdout(3, 2 * kNextReadingMs)) << child.stderrText;
    EXPECT_EQ(child.stderrText, told) << "said more than once";
    end();
    // The next look comes within six readings.
    ASSERT_TRUE(
        awaitText("stdout", "\nSerial device " + line + " is no longer shared", 6 * kNextReadingMs))
        << child.stdoutText;
    EXPECT_EQ(child.stderrText, told);
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Shared,
    ::testing::Values(
        SharedCase{"with_another_programs_lock",
                   [](Shared &t, std::function<void()> *end) {
                       const int fd = open(t.pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                       struct flock lock {};
                       lock.l_type = F_WRLCK;
                       lock.l_whence = SEEK_SET;
                       EXPECT_EQ(fcntl(fd, F_SETLK, &lock), 0) << strerror(errno);
                       *end = [fd] { close(fd); };
                       return "process " + std::to_string(getpid()) + " holds a lock on it";
                   }},
        // A lock of an open file description names no process (-1 in
        // /proc/locks).
        SharedCase{"with_an_open_files_lock",
                   [](Shared &t, std::function<void()> *end) {
                       const int fd = open(t.pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                       struct flock lock {};
                       lock.l_type = F_WRLCK;
                       lock.l_whence = SEEK_SET;
                       EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << strerror(errno);
                       *end = [fd] { close(fd); };
                       return std::string("an open file holds a lock on it (an open file "
                                          "description's, which names no process)");
                   }},
        SharedCase{"with_the_kernels_console",
                   [](Shared &t, std::function<void()> *end) {
                       t.skipWhy = harness::enterOwnUserNamespace();
                       if (t.skipWhy.empty())
                           t.skipWhy = harness::whyNoPrivateMounts();
                       struct stat st {};
                       stat(t.pty->slavePath.c_str(), &st);
                       const std::string consoles = t.scratch / "consoles";
                       harness::writeFile(consoles, "tty0                 -WU (E  p  )    4:1\n" +
                                                        t.pty->slavePath.substr(5) +
                                                        "                -W- (EC p a)  " +
                                                        std::to_string(major(st.st_rdev)) + ":" +
                                                        std::to_string(minor(st.st_rdev)) + "\n");
                       t.options.binds = {{consoles, "/proc/consoles"}};
                       // The file bound over /proc/consoles, written anew.
                       *end = [consoles] { harness::writeFile(consoles, ""); };
                       return std::string("the kernel's console is on it");
                   }}),
    harness::CaseName());

// A lock file that appears for the line while the program holds it (a
// program that keeps the line by its own name for it, minicom's): said as
// the line's other sharing is, at the next look.
TEST_F(Program, AnotherProgramsLockFileForTheHeldLineIsSaid)
{
    start({k483});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    const std::string minicoms = lockFileFor(pty->slavePath, "pts_");
    harness::writeFile(minicoms, std::to_string(getpid()) + "\n");
    const std::string told = "\nSerial device " + line + " is shared: process " +
                             std::to_string(getpid()) +
                             " holds a lock file for it; what else reaches the other end comes "
                             "between the frames: sudo tempserial --check " +
                             line + " names every holder";
    // The program looks every sixth reading.
    EXPECT_TRUE(awaitStderr(told, 6 * kNextReadingMs)) << child.stderrText;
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
