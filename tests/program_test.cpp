// The real program end to end: a pseudo-terminal as its serial line, named
// on its command line through a link in a scratch directory (so that a test
// can put another pseudo-terminal at the same path), a stand-in vcgencmd first
// on PATH, a scratch working directory. Frames are read from the other side
// of the line.

#include "cases.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

using harness::kStartedText;
// A reading follows 300 ms after start-up and then every five seconds; the
// emulator of a cross build adds to that.
constexpr int kFirstReadingMs = 8000;
constexpr int kNextReadingMs = 12000;
const Bytes kFrame483 = {0x26, 0x30, 0x03};
const harness::Answer k483 = {"temp=48.3'C\n", 0};

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = scratch / "work";
        line = scratch / "line";
        std::filesystem::create_directories(work);
        pty = std::make_unique<harness::Pty>();
        std::filesystem::create_symlink(pty->slavePath, line);
    }
    void TearDown() override
    {
        if (child.pid > 0)
            harness::stop(child);
    }
    void start(const std::vector<harness::Answer> &answers, const harness::Options &options = {},
               const char *program = PROGRAM)
    {
        const std::string bin = harness::installStandIn(scratch / "tool", answers);
        child = harness::launch({program, line}, work, bin, options);
    }
    // Puts a new pseudo-terminal at the line's path, as a USB adapter that is
    // plugged in again comes back under its old name.
    void replaceLine()
    {
        pty = std::make_unique<harness::Pty>();
        std::filesystem::create_symlink(pty->slavePath, line + ".new");
        std::filesystem::rename(line + ".new", line);
    }
    bool awaitStdout(size_t readings, int timeoutMs)
    {
        return harness::collectUntil(
            child,
            [&] { return harness::countOf(child.stdoutText, "CORE TEMPERATURE") >= readings; },
            timeoutMs);
    }
    bool awaitText(const std::string &stream, const std::string &text, int timeoutMs)
    {
        const std::string &got = stream == "stdout" ? child.stdoutText : child.stderrText;
        return harness::collectUntil(
            child, [&] { return got.find(text) != std::string::npos; }, timeoutMs);
    }
    bool awaitStderr(const std::string &text, int timeoutMs)
    {
        return awaitText("stderr", text, timeoutMs);
    }
    std::string replies() const { return scratch / "tool/replies"; }

    harness::ScratchDir scratch;
    std::unique_ptr<harness::Pty> pty;
    std::string work;
    std::string line;
    harness::Child child;
};

TEST_F(Program, TwoReadingsOnTheConsoleAndTheLine)
{
    start({k483, {"temp=47.9'C\n", 0}});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stdoutText << child.stderrText;
    // Flushed as written: the line is there while the program still runs.
    EXPECT_EQ(child.stdoutText, std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3");
    EXPECT_EQ(harness::readBytes(pty->master, 3, 2000), kFrame483);

    ASSERT_TRUE(awaitStdout(2, kNextReadingMs)) << child.stdoutText << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 4, 2000), (Bytes{0x26, 0x2F, 0x09}));
    EXPECT_TRUE(harness::running(child));

    const int status = harness::stop(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(child.stdoutText,
              std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3\nCORE TEMPERATURE: 47.9");
    EXPECT_EQ(child.stderrText, "");
    EXPECT_EQ(harness::readFile(work + "/data.txt"), "temp=47.9'C\n");
}

TEST_F(Program, SetsTheLineTo115200Raw8N1)
{
    // Opened before the program holds the line for itself alone.
    const int slave = open(pty->slavePath.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(slave, 0);
    start({k483});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    close(slave);
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_EQ(cfgetispeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
}

struct ReadingCase {
    const char *answer;
    const char *line;
    Bytes frame;         // nothing when the reading is not sent
    const char *warning; // the standard error it causes
};

void PrintTo(const ReadingCase &c, std::ostream *os)
{
    *os << '"' << c.answer << '"';
}

class OneReading : public Program, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(OneReading, PrintsAndSendsIt)
{
    const ReadingCase &c = GetParam();
    start({{c.answer, 0}});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    EXPECT_EQ(child.stdoutText, std::string(kStartedText) + "\nCORE TEMPERATURE: " + c.line);
    EXPECT_EQ(harness::readBytes(pty->master, 4, 2000), c.frame);
    harness::collectUntil(
        child, [&] { return child.stderrText.size() >= strlen(c.warning); }, 1000);
    EXPECT_EQ(child.stderrText, c.warning);
    EXPECT_TRUE(harness::running(child));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, OneReading, ::testing::Values(
    //           answer                   console   frame               standard error
    ReadingCase{"temp=9.5'C\n",           "9.5",    {0x26, 0x09, 0x05}, ""},
    ReadingCase{"temp=100.0'C\n",         "100.0",  {0x26, 0x64, 0x00}, ""},
    ReadingCase{"temp=38.0'C\n",          "38.0",   {0x26, 0x26, 0x00}, ""},
    ReadingCase{"temp=48.35'C\n",         "48.3",   {0x26, 0x30, 0x03}, ""},
    ReadingCase{"temp=-5.0'C\n",          "-5.0",   {0x26, 0xFB, 0x00}, ""},
    ReadingCase{"temp=-0.5'C\n",          "-0.5",   {0x26, 0x00, 0x05}, ""},
    ReadingCase{"temp=127.9'C\n",         "127.9",  {0x26, 0x7F, 0x09}, ""},
    ReadingCase{"temp=-128.0'C\n",        "-128.0", {0x26, 0x80, 0x00}, ""},
    ReadingCase{"temp=128.0'C\n",         "128.0",  {},
                "\nUnable to send 128.0: a frame carries -128 to 127 degrees"},
    ReadingCase{"temp=300.0'C\n",         "300.0",  {},
                "\nUnable to send 300.0: a frame carries -128 to 127 degrees"},
    ReadingCase{"temp=-129.0'C\n",        "-129.0", {},
                "\nUnable to send -129.0: a frame carries -128 to 127 degrees"},
    ReadingCase{"measure temp: temp=47.9'C\n", "47.9", {0x26, 0x2F, 0x09}, ""}));
// clang-format on

struct FailedCase {
    const char *what;
    harness::Answer answer;
    const char *reason;
};

void PrintTo(const FailedCase &c, std::ostream *os)
{
    *os << c.what;
}

class FailedReading : public Program, public ::testing::WithParamInterface<FailedCase> {};

// A failed reading is reported, sends nothing, and the next one five seconds
// later goes through.
TEST_P(FailedReading, IsReportedAndSamplingGoesOn)
{
    const FailedCase &c = GetParam();
    start({c.answer, k483});
    ASSERT_TRUE(awaitStderr("\nUnable to read temperature: ", kFirstReadingMs)) << child.stdoutText;
    ASSERT_TRUE(awaitStdout(1, kNextReadingMs)) << child.stderrText;
    EXPECT_EQ(child.stdoutText, std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3");
    EXPECT_EQ(child.stderrText, std::string("\nUnable to read temperature: ") + c.reason);
    EXPECT_EQ(harness::readBytes(pty->master, 4, 2000), kFrame483);
    EXPECT_TRUE(harness::running(child));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedReading,
    ::testing::Values(
        FailedCase{"tool fails",
                   {"VCHI initialization failed\n", 255},
                   "\"vcgencmd measure_temp > data.txt\" exited with status 255; vcgencmd said "
                   "\"VCHI initialization failed\""},
        FailedCase{"tool hangs",
                   {"", 0, "exec sleep 600"},
                   "\"vcgencmd measure_temp > data.txt\" took longer than 2000 ms and was stopped"},
        FailedCase{"tool hangs with its output closed",
                   {"", 0, "exec sleep 600 >&- 2>&-"},
                   "\"vcgencmd measure_temp > data.txt\" took longer than 2000 ms and was stopped"},
        FailedCase{"cut short after the point",
                   {"temp=48.\n", 0},
                   "the answer has no digit after '.'; vcgencmd said \"temp=48.\""},
        FailedCase{"end of answer at the point",
                   {"temp=48.", 0},
                   "the answer ends before its tenths digit; vcgencmd said \"temp=48.\""},
        FailedCase{"no number",
                   {"temp=abc'C\n", 0},
                   "the answer has no digit after '='; vcgencmd said \"temp=abc'C\""},
        FailedCase{"empty answer", {"", 0}, "the answer is empty"}),
    harness::CaseName());

// The hung tool is killed with its shell, and the next reading keeps the
// cadence.
TEST_F(Program, AHungToolIsStoppedWhole)
{
    start({{"", 0, "echo $$ > \"$dir/hung.pid\"; exec sleep 600"}, k483});
    ASSERT_TRUE(awaitStderr("took longer than", kFirstReadingMs)) << child.stdoutText;
    const long hung = harness::numberIn(replies() + "/hung.pid");
    ASSERT_GT(hung, 0);
    EXPECT_TRUE(harness::collectUntil(
        child, [&] { return harness::processGone(static_cast<pid_t>(hung)); }, 2000));
    ASSERT_TRUE(awaitStdout(1, kNextReadingMs)) << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 4, 2000), kFrame483);
}

struct StopCase {
    const char *what;
    int signal;
    bool toGroup; // to the program's process group, as Ctrl-C sends it
};

void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.what;
}

class StoppedWhileTheToolHangs : public Program, public ::testing::WithParamInterface<StopCase> {};

// Ctrl-C, SIGTERM and SIGHUP stop the program while the tool hangs, and the
// tool with it: nothing is left running.
TEST_P(StoppedWhileTheToolHangs, TakesTheToolDownWithIt)
{
    const StopCase &c = GetParam();
    start({{"", 0, "echo $$ > \"$dir/hung.pid\"; exec sleep 600"}});
    ASSERT_TRUE(harness::collectUntil(
        child, [&] { return harness::numberIn(replies() + "/hung.pid") > 0; }, kFirstReadingMs));
    const pid_t hung = static_cast<pid_t>(harness::numberIn(replies() + "/hung.pid"));
    kill(c.toGroup ? -child.pid : child.pid, c.signal);
    const int status = harness::waitForExit(child, 3000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    for (int i = 0; i < 100 && !harness::processGone(hung); ++i)
        usleep(20000);
    EXPECT_TRUE(harness::processGone(hung)) << "the tool was left running";
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedWhileTheToolHangs,
                         ::testing::Values(StopCase{"Ctrl_C", SIGINT, true},
                                           StopCase{"SIGTERM", SIGTERM, false},
                                           StopCase{"SIGHUP", SIGHUP, false}),
                         harness::CaseName());

struct ScratchCase {
    const char *what;
    std::function<void(const std::string &work, const std::string &outside)> plant;
    const char *reason;
};

void PrintTo(const ScratchCase &c, std::ostream *os)
{
    *os << c.what;
}

class PlantedScratchFile : public Program, public ::testing::WithParamInterface<ScratchCase> {};

// Nothing is written through what another user may have planted at data.txt,
// nothing waits on it, and nothing is sent; sampling goes on.
TEST_P(PlantedScratchFile, ThatIsNotARegularFileFailsTheReading)
{
    const ScratchCase &c = GetParam();
    const std::string outside = scratch / "precious";
    c.plant(work, outside);
    const bool existed = std::filesystem::exists(outside);
    start({k483});
    const std::string failure = std::string("\nUnable to read temperature: ") + c.reason;
    ASSERT_TRUE(awaitStderr(failure, kFirstReadingMs)) << child.stderrText;
    ASSERT_TRUE(awaitText("stderr", failure + failure, kNextReadingMs));
    EXPECT_EQ(child.stdoutText, kStartedText);
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
    if (existed)
        EXPECT_EQ(harness::readFile(outside), "precious\n");
    else
        EXPECT_FALSE(std::filesystem::exists(outside));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedScratchFile,
    ::testing::Values(ScratchCase{"link to another file",
                                  [](const std::string &w, const std::string &o) {
                                      harness::writeFile(o, "precious\n");
                                      std::filesystem::create_symlink(o, w + "/data.txt");
                                  },
                                  "data.txt is a symbolic link, not a regular file"},
                      ScratchCase{"link to a file not there yet",
                                  [](const std::string &w, const std::string &o) {
                                      std::filesystem::create_symlink(o, w + "/data.txt");
                                  },
                                  "data.txt is a symbolic link, not a regular file"},
                      ScratchCase{"FIFO",
                                  [](const std::string &w, const std::string &) {
                                      ASSERT_EQ(mkfifo((w + "/data.txt").c_str(), 0666), 0);
                                  },
                                  "data.txt is a FIFO, not a regular file"},
                      ScratchCase{"directory",
                                  [](const std::string &w, const std::string &) {
                                      std::filesystem::create_directories(w + "/data.txt");
                                  },
                                  "data.txt is a directory, not a regular file"}),
    harness::CaseName());

struct PathCase {
    const char *what;
    const char *setting; // @BIN@ is the stand-in's folder; "PATH" alone unsets it
    bool standInRuns;
};

void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.what;
}

class SearchPath : public Program, public ::testing::WithParamInterface<PathCase> {};

// A PATH entry that is empty or relative names a folder of the working
// directory, where someone else may leave a vcgencmd: it is never run.
TEST_P(SearchPath, NeverRunsAToolFromTheWorkingDirectory)
{
    const PathCase &c = GetParam();
    const std::string script = "#!/bin/sh\ntouch \"$0.ran\"\necho \"temp=66.6'C\"\n";
    std::filesystem::create_directories(work + "/bin");
    for (const std::string &planted : {work + "/vcgencmd", work + "/bin/vcgencmd"}) {
        harness::writeFile(planted, script);
        ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
    }
    std::string setting = c.setting;
    const std::string bin = scratch / "tool/bin";
    if (setting.find("@BIN@") != std::string::npos)
        setting.replace(setting.find("@BIN@"), 5, bin);
    start({k483}, {{setting}});
    ASSERT_TRUE(harness::collectUntil(
        child,
        [&] {
            return harness::countOf(child.stdoutText, "TEMPERATURE") > 0 ||
                   child.stderrText.find("Unable to read") != std::string::npos;
        },
        kFirstReadingMs))
        << child.stderrText;
    EXPECT_FALSE(std::filesystem::exists(work + "/vcgencmd.ran"));
    EXPECT_FALSE(std::filesystem::exists(work + "/bin/vcgencmd.ran"));
    EXPECT_EQ(child.stdoutText.find("66.6"), std::string::npos);
    if (c.standInRuns) {
        EXPECT_EQ(harness::readBytes(pty->master, 3, 2000), kFrame483) << child.stderrText;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Paths, SearchPath, ::testing::Values(
    //       what                      PATH                        the stand-in runs
    PathCase{"empty",                  "PATH=",                    false},
    PathCase{"unset",                  "PATH",                     false},
    PathCase{"empty entry at the end", "PATH=/nonexistent:",       false},
    PathCase{"only empty entries",     "PATH=::",                  false},
    PathCase{"dot first",              "PATH=.:@BIN@:/usr/bin:/bin",     true},
    PathCase{"relative folder first",  "PATH=bin:@BIN@:/usr/bin:/bin",   true},
    PathCase{"dot-slash folder first", "PATH=./bin:@BIN@:/usr/bin:/bin", true},
    PathCase{"empty entry first",      "PATH=:@BIN@:/usr/bin:/bin",      true}),
    harness::CaseName());
// clang-format on

// Someone who may write the working directory swaps data.txt for a link to
// another file, as fast as they can, while readings are taken: nothing is
// ever written through the link, and only true readings go out.
TEST_F(Program, ALinkSwappedInForDataTxtIsNeverWrittenThrough)
{
    const std::string precious = scratch / "precious";
    harness::writeFile(precious, "precious\n");
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
        const std::string name = work + "/data.txt";
        const std::string link = work + "/swap.link";
        const std::string file = work + "/swap.file";
        while (swapping) {
            unlink(link.c_str());
            if (symlink(precious.c_str(), link.c_str()) == 0)
                rename(link.c_str(), name.c_str());
            harness::writeFile(file, "");
            rename(file.c_str(), name.c_str());
        }
    });
    start({k483});
    awaitStdout(3, kFirstReadingMs + 2 * kNextReadingMs);
    swapping = false;
    swapper.join();
    EXPECT_EQ(harness::readFile(precious), "precious\n");
    const Bytes sent = harness::readBytes(pty->master, 64, 500);
    ASSERT_EQ(sent.size() % 3, 0u);
    for (size_t i = 0; i < sent.size(); i += 3)
        EXPECT_EQ(
            Bytes(sent.begin() + static_cast<long>(i), sent.begin() + static_cast<long>(i) + 3),
            kFrame483);
}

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
    EXPECT_EQ(harness::readBytes(pty->master, 3, 2000), kFrame483);
    ASSERT_TRUE(awaitStdout(2, kNextReadingMs));
    EXPECT_EQ(harness::readBytes(pty->master, 4, 2000), kFrame483);
}

class EndedBy : public Program, public ::testing::WithParamInterface<int> {};

// As a service runs it, not root: a second copy is turned away, and the
// program's own restart on the same line finds it free again, however the
// first one ended: a pseudo-terminal would keep an exclusive hold that
// nobody cleared (SIGKILL, the watchdog's SIGABRT) until its other side
// closes.
TEST_P(EndedBy, WithoutRootTheLineIsHeldAndFreeAgainAfterTheEnd)
{
    const std::string bin = harness::installStandIn(scratch / "tool", {k483});
    harness::handOver(scratch.path);
    harness::handOver(pty->slavePath);
    const harness::Options unprivileged{{}, {}, "", true};
    for (const char *run : {"first", "after the end"}) {
        child = harness::launch({PROGRAM, line}, work, bin, unprivileged);
        ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << run << ": " << child.stderrText;
        EXPECT_EQ(harness::readBytes(pty->master, 3, 2000), kFrame483) << run;
        harness::Child second = harness::launch({PROGRAM, line}, work, bin, unprivileged);
        EXPECT_EQ(harness::waitForExit(second, 10000) >> 8, 1) << run;
        EXPECT_EQ(second.stderrText, "Unable to open serial device: Device or resource busy: "
                                     "another program holds the line\n")
            << run;
        kill(child.pid, GetParam());
        const int status = harness::waitForExit(child, 5000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << run << ": " << status;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBy, ::testing::Values(SIGTERM, SIGKILL, SIGABRT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

struct IgnoredCase {
    const char *what;
    int signal;
};

void PrintTo(const IgnoredCase &c, std::ostream *os)
{
    *os << c.what;
}

class StartedIgnoring : public Program, public ::testing::WithParamInterface<IgnoredCase> {};

// nohup leaves SIGHUP ignored, a shell's background job SIGINT: the program
// keeps it so while the tool runs as much as while it sleeps.
TEST_P(StartedIgnoring, KeepsTheSignalIgnoredWhileTheToolRuns)
{
    const IgnoredCase &c = GetParam();
    const int signal = c.signal;
    harness::Options options;
    options.ignored = {signal};
    start({{"temp=48.3'C\n", 0, "echo $$ > \"$dir/tool.pid\"; sleep 1"}}, options);
    ASSERT_TRUE(harness::collectUntil(
        child, [&] { return harness::numberIn(replies() + "/tool.pid") > 0; }, kFirstReadingMs));
    kill(child.pid, signal);
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 3, 2000), kFrame483);
    kill(child.pid, signal);
    harness::collectUntil(
        child, [] { return false; }, 500);
    EXPECT_TRUE(harness::running(child)) << "status " << child.status;
}

INSTANTIATE_TEST_SUITE_P(Signals, StartedIgnoring,
                         ::testing::Values(IgnoredCase{"nohup", SIGHUP},
                                           IgnoredCase{"background_job", SIGINT}),
                         harness::CaseName());

struct StallCase {
    const char *what;
    // Makes the console that stops taking text: returns the descriptor the
    // program writes to, and the one the test reads it back from.
    std::function<void(int *programSide, int *testSide)> make;
    std::function<void(int programSide)> resume;
};

void PrintTo(const StallCase &c, std::ostream *os)
{
    *os << c.what;
}

class StalledConsole : public Program, public ::testing::WithParamInterface<StallCase> {};

// A console that stops taking text holds no frame back: the frames keep
// their cadence, and the lines that did not fit are counted and the count
// said once the console takes text again.
TEST_P(StalledConsole, NeverHoldsAFrameBack)
{
    int programSide = -1;
    int testSide = -1;
    GetParam().make(&programSide, &testSide);
    harness::Options options;
    options.stdoutFd = programSide;
    start({k483}, options);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(harness::readBytes(pty->master, 3, frame == 0 ? kFirstReadingMs : kNextReadingMs),
                  kFrame483)
            << "frame " << frame + 1;
    EXPECT_TRUE(harness::running(child));
    GetParam().resume(programSide);
    std::string console;
    for (int waited = 0;
         waited < kNextReadingMs && console.find("CORE TEMPERATURE: 48.3") == std::string::npos;
         waited += 100) {
        const std::vector<uint8_t> got = harness::readBytes(testSide, 65536, 100);
        console.append(got.begin(), got.end());
    }
    // A terminal shows each newline as "\r\n".
    EXPECT_TRUE(std::regex_search(
        console, std::regex("\r?\n[0-9]+ console lines? dropped\r?\nCORE TEMPERATURE: 48\\.3")))
        << console.substr(console.size() > 200 ? console.size() - 200 : 0);
    close(programSide);
    close(testSide);
}

// A pipe nobody reads, full before the program starts.
void fullPipe(int *programSide, int *testSide)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // Filled through a description of its own, so that the program's stays
    // blocking, as a shell's pipe is.
    const int filler = open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
    *programSide = ends[1];
    *testSide = ends[0];
}

// A terminal for the program's console: its slave side for the program,
// its master side for the test.
void terminalPair(int *slave, int *master)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(*master, 0);
    ASSERT_EQ(grantpt(*master), 0);
    ASSERT_EQ(unlockpt(*master), 0);
    *slave = open(ptsname(*master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(*slave, 0);
}

// Ctrl-S on the terminal the program runs in.
void stoppedTerminal(int *programSide, int *testSide)
{
    terminalPair(programSide, testSide);
    ASSERT_EQ(tcflow(*programSide, TCOOFF), 0);
}

INSTANTIATE_TEST_SUITE_P(Consoles, StalledConsole,
                         ::testing::Values(StallCase{"pipe_nobody_reads", fullPipe, [](int) {}},
                                           StallCase{"stopped_terminal", stoppedTerminal,
                                                     [](int slave) {
                                                         ASSERT_EQ(tcflow(slave, TCOON), 0);
                                                     }}),
                         harness::CaseName());

// A terminal whose reader took a little and stalled (ssh on a bad link): poll
// says there is some room, not room for a line, and the tool's long lines
// fill what there is. No write may then block: the frames keep coming, and a
// stop is obeyed.
TEST_F(Program, ATerminalThatStallsMidLineHoldsNothingBack)
{
    int slave = -1;
    int master = -1;
    terminalPair(&slave, &master);
    if (HasFatalFailure())
        return;
    // Full, a byte at a time; then a little taken, and that room filled in
    // lines of 301 bytes until poll says there is none; then a little taken
    // again. Now poll says there is room for the program's next lines, and
    // for its third 301-byte line there is only part of the room it needs.
    const int filler = open(ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    while (write(filler, "x", 1) == 1) {
    }
    char taken[600];
    ASSERT_GT(read(master, taken, sizeof taken), 0);
    usleep(100000);
    const std::string filling(301, 'z');
    for (pollfd p{filler, POLLOUT, 0}; poll(&p, 1, 0) > 0;)
        if (write(filler, filling.data(), filling.size()) != 301)
            break;
    close(filler);
    ASSERT_GT(read(master, taken, sizeof taken), 0);
    usleep(100000);
    harness::Options options;
    options.stdoutFd = slave;
    options.stderrFd = slave;
    // Every reading, a line of 300 bytes on standard error, which is the
    // terminal too.
    const std::string said = "head -c 300 /dev/zero | tr '\\0' y >&2; echo >&2";
    const std::string bin = harness::installStandIn(scratch / "tool", {{"temp=48.3'C\n", 0, said}});
    child = harness::launch({PROGRAM, line}, work, bin, options);
    for (int frame = 0; frame < 4; ++frame)
        EXPECT_EQ(harness::readBytes(pty->master, 3, frame == 0 ? kFirstReadingMs : kNextReadingMs),
                  kFrame483)
            << "frame " << frame + 1;
    kill(child.pid, SIGTERM);
    const int status = harness::waitForExit(child, 3000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    child.pid = -1;
    close(slave);
    close(master);
}

// A write error on standard output ends the program with a message and
// status 1, as GNU programs do, rather than leave it running on unseen.
TEST_F(Program, AWriteErrorOnStandardOutputEndsIt)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    harness::Options options;
    options.stdoutFd = full;
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {line}}) {
        harness::Child run =
            harness::launch({PROGRAM, args[0]}, work, scratch / "tool/bin", options);
        const int status = harness::waitForExit(run, kFirstReadingMs);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args[0] << ": " << status;
        EXPECT_NE(run.stderrText.find("write error"), std::string::npos) << run.stderrText;
        EXPECT_NE(run.stderrText.find("No space left on device"), std::string::npos)
            << run.stderrText;
    }
    close(full);
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
}

// The other end goes away (an adapter unplugged; here the pseudo-terminal's
// master is closed) and comes back at the same path: one line says it is
// lost, one that it is back, and the frames go out again.
TEST_F(Program, ALostLineIsToldOnceAndTakenUpAgainWhenBack)
{
    start({k483});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 3, 2000), kFrame483);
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

struct ConsoleCase {
    const char *what;
    std::string journal; // the stream $JOURNAL_STREAM names
    std::string out;
    std::string err;
};

void PrintTo(const ConsoleCase &c, std::ostream *os)
{
    *os << c.what;
}

class Console : public Program, public ::testing::WithParamInterface<ConsoleCase> {};

const std::string kToolSaid = "* failed to open vchiq instance";
const std::string kToolFailed =
    "Unable to read temperature: \"vcgencmd measure_temp > data.txt\" exited with status 255";

// In the journal each line ends as it is written; on a pipe or a terminal
// the console keeps its form. Either way the tool's own error text stands on
// a line of its own, never on the program's.
TEST_P(Console, LinesOnAPipeAndInTheJournal)
{
    const ConsoleCase &c = GetParam();
    start({{"", 255, "echo '" + kToolSaid + "' >&2"}, k483}, {{}, {}, c.journal});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs + kNextReadingMs));
    harness::collectUntil(
        child, [&] { return child.stdoutText.size() >= c.out.size(); }, 1000);
    EXPECT_EQ(child.stdoutText, c.out);
    EXPECT_EQ(child.stderrText, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Console,
    ::testing::Values(
        ConsoleCase{"pipe", "", std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3",
                    "\n" + kToolSaid + "\n" + kToolFailed},
        ConsoleCase{"journal_on_stdout", "stdout",
                    "Successfully opened serial port\nSuccessfully opened wiringPi\nCORE "
                    "TEMPERATURE: 48.3\n",
                    "\n" + kToolSaid + "\n" + kToolFailed},
        ConsoleCase{"journal_on_stderr", "stderr",
                    std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3",
                    kToolSaid + "\n" + kToolFailed + "\n"}),
    harness::CaseName());

// A datagram socket in the test's place of the service manager's.
struct NotifySocket {
    explicit NotifySocket(const std::string &name)
    {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        bound = bind(fd, reinterpret_cast<sockaddr *>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    }
    ~NotifySocket() { close(fd); }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;
    // The next message, or "" after timeoutMs.
    std::string next(int timeoutMs) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return "";
        char buf[1024];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    int fd = -1;
    bool bound = false;
};

class Notified : public Program, public ::testing::WithParamInterface<std::string> {};

// Ready once started, a status line and a watchdog keep-alive after each
// pass, to a socket by path or by abstract name.
TEST_P(Notified, TellsTheServiceManagerItsState)
{
    const std::string name =
        GetParam() == "path" ? scratch / "notify" : "@tempserial-test-" + std::to_string(getpid());
    NotifySocket manager(name);
    ASSERT_TRUE(manager.bound) << name << ": " << strerror(errno);
    start({k483, {"VCHI initialization failed\n", 255}},
          {{"NOTIFY_SOCKET=" + name, "WATCHDOG_USEC=30000000"}});
    EXPECT_EQ(manager.next(kFirstReadingMs), "READY=1\nSTATUS=Waiting for the first reading");
    // Sent only once the start-up lines are out: they are in the pipe.
    harness::collectNow(child);
    EXPECT_EQ(child.stdoutText, kStartedText);
    EXPECT_EQ(manager.next(kFirstReadingMs), "STATUS=CORE TEMPERATURE: 48.3\nWATCHDOG=1");
    EXPECT_EQ(manager.next(kNextReadingMs),
              "STATUS=Unable to read temperature: \"vcgencmd measure_temp > data.txt\" exited "
              "with status 255; vcgencmd said \"VCHI initialization failed\"\nWATCHDOG=1");
}

INSTANTIATE_TEST_SUITE_P(Sockets, Notified, ::testing::Values("path", "abstract"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

TEST_F(Program, NoWatchdogUnlessAskedAndNoReadinessAfterAFailedStart)
{
    NotifySocket manager(scratch / "notify");
    start({k483}, {{"NOTIFY_SOCKET=" + (scratch / "notify")}});
    EXPECT_EQ(manager.next(kFirstReadingMs), "READY=1\nSTATUS=Waiting for the first reading");
    EXPECT_EQ(manager.next(kFirstReadingMs), "STATUS=CORE TEMPERATURE: 48.3");
    harness::stop(child);
    child.pid = -1;

    std::filesystem::remove(line);
    start({k483}, {{"NOTIFY_SOCKET=" + (scratch / "notify")}});
    const int status = harness::waitForExit(child, 10000);
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(manager.next(300), "");
}

struct DeviceCase {
    const char *what;
    const char *target; // what the link points at; nullptr for no link
    const char *error;
};

void PrintTo(const DeviceCase &c, std::ostream *os)
{
    *os << c.what;
}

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

struct CommandLineCase {
    std::vector<std::string> args;
    int status;
    std::string out; // the start of standard output
    std::string err; // the start of standard error
};

TEST_F(Program, CommandLine)
{
    const std::string usage = "Usage: tempserial [--thermal[=FILE]] [--check] [DEVICE]\n";
    const CommandLineCase cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "tempserial " TEMPSERIAL_VERSION "\n", ""},
        {{line, "--help"}, 0, usage, ""},
        {{"--bogus"}, 2, "", "tempserial: unrecognized option '--bogus'\n" + usage},
        {{"-x"}, 2, "", "tempserial: invalid option -- 'x'\n" + usage},
        {{"--help=x"}, 2, "", "tempserial: option '--help' doesn't allow an argument\n" + usage},
        {{"--thermal="}, 2, "", "tempserial: option '--thermal=' needs a FILE\n" + usage},
        {{"--check", line, "other"}, 2, "", "tempserial: extra operand 'other'\n" + usage},
        {{line, "other"}, 2, "", "tempserial: extra operand 'other'\n" + usage},
    };
    for (const CommandLineCase &c : cases) {
        std::vector<std::string> argv = {PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        harness::Child run = harness::launch(argv, work, scratch / "tool/bin");
        const int status = harness::waitForExit(run, 10000);
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << what;
        EXPECT_EQ(run.stdoutText.substr(0, c.out.size()), c.out) << what;
        EXPECT_EQ(run.stderrText.substr(0, c.err.size()), c.err) << what;
        EXPECT_EQ(c.out.empty(), run.stdoutText.empty()) << what << ": " << run.stdoutText;
        EXPECT_EQ(c.err.empty(), run.stderrText.empty()) << what << ": " << run.stderrText;
    }
    EXPECT_FALSE(std::filesystem::exists(work + "/data.txt"));
}

// --thermal=FILE: the kernel's sensor in place of the firmware tool, which is
// never run; a zone file that goes missing fails the reading, and sampling
// goes on.
TEST_F(Program, ThermalZoneInPlaceOfTheTool)
{
    const std::string zone = scratch / "temp";
    harness::writeFile(zone, "48350\n");
    const std::string bin = harness::installStandIn(scratch / "tool", {k483});
    child = harness::launch({PROGRAM, "--thermal=" + zone, line}, work, bin);
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    EXPECT_EQ(child.stdoutText, std::string(kStartedText) + "\nCORE TEMPERATURE: 48.4");
    EXPECT_EQ(harness::readBytes(pty->master, 3, 2000), (Bytes{0x26, 0x30, 0x04}));
    std::filesystem::remove(zone);
    const std::string failure =
        "\nUnable to read temperature: cannot open " + zone + ": No such file or directory";
    ASSERT_TRUE(awaitStderr(failure, kNextReadingMs)) << child.stderrText;
    harness::writeFile(zone, "-5049\n");
    ASSERT_TRUE(awaitStdout(2, kNextReadingMs)) << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 3, 2000), (Bytes{0x26, 0xFB, 0x00}));
    EXPECT_EQ(child.stderrText, failure);
    EXPECT_FALSE(std::filesystem::exists(work + "/data.txt"));
    EXPECT_FALSE(std::filesystem::exists(replies() + "/calls"));
}

// A zone that is a FIFO (or anything whose open or read would wait) is never
// opened: the reading fails at once, sampling goes on, and a stop is obeyed.
TEST_F(Program, AThermalZoneThatIsNotARegularFileFailsTheReading)
{
    const std::string zone = scratch / "fifo";
    ASSERT_EQ(mkfifo(zone.c_str(), 0600), 0);
    const std::string bin = harness::installStandIn(scratch / "tool", {k483});
    child = harness::launch({PROGRAM, "--thermal=" + zone, line}, work, bin);
    const std::string failure =
        "\nUnable to read temperature: " + zone + " is a FIFO, not a regular file";
    ASSERT_TRUE(awaitStderr(failure + failure, kFirstReadingMs + kNextReadingMs))
        << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
    const int status = harness::stop(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    child.pid = -1;
}

// The tool's own error text is shown with every byte a terminal would act on
// written out, and its newline starts no line of the program's.
TEST_F(Program, TheToolsWordsReachTheConsoleEscaped)
{
    start({{"", 255, "printf '\\033]2;owned\\007\\033[2Jgone\\n' >&2"}});
    ASSERT_TRUE(awaitStderr("Unable to read temperature", kFirstReadingMs)) << child.stderrText;
    EXPECT_EQ(child.stderrText.rfind("\n\\x1b]2;owned\\x07\\x1b[2Jgone\nUnable to read", 0), 0u)
        << child.stderrText;
    EXPECT_EQ(child.stderrText.find('\x1b'), std::string::npos);
}

// With WATCHDOG_USEC set, WATCHDOG=1 goes out at least every half of it from
// every wait: here the sleep and the tool's run, which takes 1.5 s of a
// 2 s watchdog.
TEST_F(Program, FeedsTheWatchdogFromEveryWait)
{
    const std::string name = scratch / "notify";
    const int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.data(), name.size());
    ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    start({{"temp=48.3'C\n", 0, "sleep 1.5"}},
          {{"NOTIFY_SOCKET=" + name, "WATCHDOG_USEC=2000000"}});
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    std::vector<double> fed; // seconds from start
    int statuses = 0;
    while (Clock::now() - begin < std::chrono::seconds(13)) {
        pollfd p{manager, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[1024];
        const ssize_t n = recv(manager, buf, sizeof buf, 0);
        const std::string message(buf, n > 0 ? static_cast<size_t>(n) : 0);
        if (message.find("WATCHDOG=1") != std::string::npos)
            fed.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
        statuses += message.find("STATUS=CORE TEMPERATURE") != std::string::npos ? 1 : 0;
    }
    close(manager);
    EXPECT_GE(statuses, 2);
    ASSERT_GE(fed.size(), 8u);
    // Half of 2 s, and room for a loaded machine.
    for (size_t i = 1; i < fed.size(); ++i)
        EXPECT_LT(fed[i] - fed[i - 1], 1.6) << "between keep-alives " << i << " and " << i + 1;
}

struct CheckCase {
    const char *what;
    // Sets the scene: the line, the tool, what else runs. Returns the
    // arguments after --check.
    std::function<std::vector<std::string>(class Check &)> scene;
    int status;
    std::vector<std::string> lines;       // each a pattern a line of the report begins with
    std::vector<std::string> absent = {}; // patterns no line of it may begin with
};

void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.what;
}

class Check : public Program, public ::testing::WithParamInterface<CheckCase> {
public:
    using Program::line;
    using Program::pty;
    using Program::scratch;
    using Program::work;
    ~Check() override
    {
        for (const pid_t pid : holders) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // A program that has the line open with no lock, as cat or a terminal
    // program has, run as the file command (named as it is).
    pid_t holdLine(const std::string &command = "/bin/sleep")
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0)
                _exit(126);
            execl(command.c_str(), "sleep", "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        holders.push_back(pid);
        // Until it has the line open as the command.
        const std::string fd0 = "/proc/" + std::to_string(pid) + "/fd/3";
        for (int i = 0; i < 200 && (!std::filesystem::exists(fd0) ||
                                    harness::readFile("/proc/" + std::to_string(pid) + "/comm") ==
                                        "program_test\n");
             ++i)
            usleep(10000);
        return pid;
    }
    void answerThrottled(const std::string &answer)
    {
        harness::writeFile(scratch / "tool/replies/throttled", answer + "\n");
    }
    std::string bin;
    harness::Options options;
    harness::Child other;
    std::vector<pid_t> holders;
    pid_t expectedHolder = -1;
    std::vector<std::string> expectedText; // exact text the report must hold
    int stopWith = 0;                      // a signal sent once the report has begun
};

bool namespacesWork()
{
    if (geteuid() != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0)
        _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Counts the opens of the line's device, the link's target, from an inotify
// watch set before the check: the check must not open the line.
struct OpenCounter {
    explicit OpenCounter(const std::string &path)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch = inotify_add_watch(fd, path.c_str(), IN_OPEN);
    }
    ~OpenCounter() { close(fd); }
    OpenCounter(const OpenCounter &) = delete;
    OpenCounter &operator=(const OpenCounter &) = delete;
    int opens() const
    {
        int count = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            for (char *at = buf; at < buf + n;) {
                const auto *event = reinterpret_cast<inotify_event *>(at);
                count += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        return count;
    }
    int fd = -1;
    int watch = -1;
};

// tempserial --check: a line per condition, each "ok" or "problem", the
// status 0 only when all that the program needs holds. It sends nothing on
// the line, changes none of its settings and never opens it.
TEST_P(Check, SaysWhetherTheProgramCanRunAndWhatToDo)
{
    const CheckCase &c = GetParam();
    // As udev leaves a board's UART: the services' group may use it.
    const group *dialout = getgrnam("dialout");
    if (geteuid() == 0 && dialout != nullptr) {
        ASSERT_EQ(chown(pty->slavePath.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(chmod(pty->slavePath.c_str(), 0660), 0);
    }
    bin = harness::installStandIn(scratch / "tool", {k483});
    const std::string tmp = scratch / "tmp";
    std::filesystem::create_directories(tmp);
    options.env.push_back("TMPDIR=" + tmp);
    std::vector<std::string> argv = {PROGRAM, "--check"};
    const std::vector<std::string> args = c.scene(*this);
    if (!options.wrapper.empty() && !namespacesWork())
        GTEST_SKIP() << "no mount namespace here for the system's files";
    argv.insert(argv.end(), args.begin(), args.end());
    {
        // Set once the scene is set, and let go of: an open line is held.
        const int slave = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios before{};
        if (slave >= 0 && tcgetattr(slave, &before) == 0) {
            cfsetspeed(&before, B9600);
            tcsetattr(slave, TCSANOW, &before);
        }
        if (slave >= 0)
            close(slave);
    }
    const OpenCounter opens(pty->slavePath);
    harness::Child report = harness::launch(argv, work, bin, options);
    if (stopWith != 0) {
        // Once the tool runs, which hangs.
        const std::string calls = scratch / "tool/replies/calls";
        for (int i = 0; i < 1000 && !std::filesystem::exists(calls); ++i)
            usleep(10000);
        usleep(200000);
        kill(report.pid, stopWith);
    }
    const int status = harness::waitForExit(report, 20000);
    if (stopWith != 0) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stopWith) << status;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the scratch folder was left behind";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
            << status << "\n"
            << report.stdoutText << report.stderrText;
    }
    for (const std::string &expected : c.lines)
        EXPECT_TRUE(std::regex_search("\n" + report.stdoutText, std::regex("\n" + expected)))
            << expected << "\n"
            << report.stdoutText;
    for (const std::string &unwanted : c.absent)
        EXPECT_FALSE(std::regex_search("\n" + report.stdoutText, std::regex("\n" + unwanted)))
            << unwanted << "\n"
            << report.stdoutText;
    for (const std::string &text : expectedText)
        EXPECT_NE(report.stdoutText.find(text), std::string::npos) << text << "\n"
                                                                   << report.stdoutText;
    std::istringstream lines(report.stdoutText);
    for (std::string text; std::getline(lines, text);)
        EXPECT_TRUE(text.rfind("ok ", 0) == 0 || text.rfind("problem ", 0) == 0) << text;
    EXPECT_EQ(report.stdoutText.find('\x1b'), std::string::npos) << report.stdoutText;
    if (stopWith == 0) {
        EXPECT_EQ(harness::countOf(report.stdoutText, "\nproblem ") +
                          (report.stdoutText.rfind("problem ", 0) == 0 ? 1 : 0) >
                      0,
                  c.status != 0)
            << report.stdoutText;
    }
    EXPECT_EQ(report.stderrText, "");
    // Named by its pid (its name is the emulator's in a cross build).
    const pid_t holder = other.pid > 0 ? other.pid : expectedHolder;
    if (holder > 0) {
        EXPECT_NE(report.stdoutText.find(", pid " + std::to_string(holder) + ")"),
                  std::string::npos)
            << report.stdoutText;
    }
    EXPECT_EQ(opens.opens(), 0) << "the check opened the line";
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
    const int slave = open(pty->slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios after{};
    if (slave >= 0 && tcgetattr(slave, &after) == 0) {
        EXPECT_EQ(cfgetospeed(&after), B9600);
    }
    if (slave >= 0)
        close(slave);
    EXPECT_FALSE(std::filesystem::exists(work + "/data.txt"));
}

std::vector<std::string> lineOnly(Check &t)
{
    return {t.line};
}

// The stand-in's answer to get_throttled.
std::function<std::vector<std::string>(Check &)> throttled(const std::string &bits)
{
    return [bits](Check &t) {
        t.answerThrottled("throttled=" + bits);
        return lineOnly(t);
    };
}

// The line handed to the unprivileged user with the mode given.
void lineFor(Check &t, mode_t mode, const char *groupName)
{
    t.options.unprivileged = true;
    harness::handOver(t.scratch.path);
    const group *owner = getgrnam(groupName);
    if (geteuid() == 0 && owner != nullptr) {
        chown(t.pty->slavePath.c_str(), 0, owner->gr_gid);
        chmod(t.pty->slavePath.c_str(), mode);
    }
}

// Shows the check, in a mount namespace of its own, the fixture folder's
// etc-default in place of /etc/default, its systemd-system in place of
// /etc/systemd/system and its cmdline in place of /proc/cmdline, each where
// the fixture has it: the files that tell the services' options and the
// kind of system. Where no namespace can be had, the case is skipped.
std::string systemFixture(Check &t)
{
    std::string fixture = t.scratch / "system";
    std::filesystem::create_directories(fixture + "/etc-default");
    std::filesystem::create_directories(fixture + "/systemd-system");
    std::string mounts = "mount --bind " + fixture + "/etc-default /etc/default && mount --bind " +
                         fixture + "/systemd-system /etc/systemd/system";
    mounts += " && { [ ! -e " + fixture + "/cmdline ] || mount --bind " + fixture +
              "/cmdline /proc/cmdline; }";
    t.options.wrapper = {
        "unshare", "--mount", "--propagation", "private", "sh", "-c", mounts + " && exec \"$@\"",
        "sh"};
    return fixture;
}

// The services' options in the check's view of the system: the file's text,
// and the instance's drop-in where there is one, each followed by
// --thermal=ZONE, a zone file that says millidegrees. No vcgencmd on PATH, so
// that only a reading as the service reads can come out.
std::function<std::vector<std::string>(Check &)>
serviceReadsTheZone(const std::string &millidegrees, const std::string &file,
                    const std::string &dropIn)
{
    return [=](Check &t) {
        const std::string fixture = systemFixture(t);
        const std::string zone = t.scratch / "temp";
        harness::writeFile(zone, millidegrees + "\n");
        harness::writeFile(fixture + "/etc-default/tempserial",
                           file + (dropIn.empty() ? "--thermal=" + zone : "") + "\n");
        if (!dropIn.empty()) {
            const std::string dropIns = fixture + "/systemd-system/tempserial@pts-" +
                                        t.pty->slavePath.substr(9) + ".service.d";
            std::filesystem::create_directories(dropIns);
            harness::writeFile(dropIns + "/override.conf", dropIn + "--thermal=" + zone + "\n");
        }
        t.options.env.push_back("PATH=/usr/bin:/bin");
        return lineOnly(t);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Check,
    ::testing::Values(
        CheckCase{"all_well",
                  lineOnly,
                  0,
                  {"ok access: ", "ok held: no other program holds ",
                   "ok console: ", "ok login: ", "ok board: ", "ok reading: 48\\.3, from vcgencmd",
                   "ok power: no under-voltage or throttling since boot \\(throttled=0x0\\)"}},
        CheckCase{"no_device",
                  [](Check &t) {
                      std::filesystem::remove(t.line);
                      return lineOnly(t);
                  },
                  1,
                  {"problem device: .* does not exist", "ok access: cannot be checked",
                   "ok held: cannot be checked", "ok reading: 48\\.3"}},
        CheckCase{"a_name_that_says_ok",
                  [](Check &t) {
                      std::filesystem::remove(t.line);
                      return std::vector<std::string>{t.scratch / "x\nok forged"};
                  },
                  1,
                  {"problem device: .*/x\\\\x0aok forged does not exist"},
                  {"ok forged"}},
        CheckCase{"not_a_terminal",
                  [](Check &t) {
                      std::filesystem::remove(t.line);
                      std::filesystem::create_symlink("/dev/null", t.line);
                      return lineOnly(t);
                  },
                  1,
                  {"problem device: .* is not a serial line"}},
        CheckCase{"held_by_a_running_copy",
                  [](Check &t) {
                      // Its first reading hangs, so that it sends nothing meanwhile.
                      const std::string elsewhere = t.scratch / "other";
                      std::filesystem::create_directories(elsewhere);
                      t.other = harness::launch(
                          {PROGRAM, t.line}, elsewhere,
                          harness::installStandIn(t.scratch / "hung", {{"", 0, "exec sleep 600"}}));
                      harness::collectUntil(
                          t.other,
                          [&] { return t.other.stdoutText.find("wiringPi") != std::string::npos; },
                          kFirstReadingMs);
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\([^,]+, pid [0-9]+\\): "
                   "stop it first"}},
        CheckCase{"held_without_a_lock",
                  [](Check &t) {
                      t.expectedHolder = t.holdLine();
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\(sleep, pid [0-9]+\\): stop it "
                   "first: kill [0-9]+"}},
        CheckCase{"held_by_a_program_with_an_escape_for_a_name",
                  [](Check &t) {
                      const std::string named = t.scratch / "sl\x1b]2;x\ap";
                      std::filesystem::create_symlink("/bin/sleep", named);
                      t.expectedHolder = t.holdLine(named);
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\(sl\\\\x1b\\]2;x\\\\x07p, pid "}},
        CheckCase{"held_where_this_user_cannot_see",
                  [](Check &t) {
                      lineFor(t, 0666, "dialout");
                      t.holdLine();
                      return lineOnly(t);
                  },
                  0,
                  {"ok held: no program this user may look at has .* open, but the open files "
                   "of [0-9]+ processes of other users cannot be seen: sudo tempserial --check "}},
        CheckCase{"no_vcgencmd",
                  [](Check &t) {
                      t.options.env.push_back("PATH=/usr/bin:/bin");
                      return lineOnly(t);
                  },
                  1,
                  {"problem reading: vcgencmd is not on PATH: it comes with Raspberry Pi OS",
                   "ok power: whether the supply and the cooling keep up cannot be told"}},
        CheckCase{"no_firmware_device",
                  [](Check &t) {
                      t.bin = harness::installStandIn(t.scratch / "tool",
                                                      {{"VCHI initialization failed\n", 255}});
                      return lineOnly(t);
                  },
                  1,
                  {access("/dev/vcio", F_OK) != 0
                       ? "problem reading: .*VCHI initialization failed.*: there is no /dev/vcio "
                         "here .* --thermal reads the kernel's sensor instead"
                       : "problem reading: .*VCHI initialization failed"},
                  {".*usermod -aG video root"}},
        CheckCase{"thermal_zone",
                  [](Check &t) {
                      harness::writeFile(t.scratch / "temp", "51234\n");
                      return std::vector<std::string>{"--thermal=" + (t.scratch / "temp"), t.line};
                  },
                  0,
                  {"ok reading: 51\\.2, from "}},
        CheckCase{"thermal_zone_named_from_the_working_directory",
                  [](Check &t) {
                      harness::writeFile(t.work + "/zone", "47900\n");
                      return std::vector<std::string>{"--thermal=zone", t.line};
                  },
                  0,
                  {"ok reading: 47\\.9, from zone"}},
        CheckCase{"thermal_zone_that_is_a_fifo",
                  [](Check &t) {
                      mkfifo((t.scratch / "fifo").c_str(), 0600);
                      return std::vector<std::string>{"--thermal=" + (t.scratch / "fifo"), t.line};
                  },
                  1,
                  {"problem reading: .*fifo is a FIFO, not a regular file"}},
        CheckCase{"a_reading_no_frame_carries",
                  [](Check &t) {
                      t.bin = harness::installStandIn(t.scratch / "tool", {{"temp=130.0'C\n", 0}});
                      return lineOnly(t);
                  },
                  1,
                  {"problem reading: 130\\.0, from vcgencmd: a frame carries -128 to 127 degrees"}},
        CheckCase{
            "stopped_while_reading",
            [](Check &t) {
                t.bin = harness::installStandIn(t.scratch / "tool", {{"", 0, "exec sleep 600"}});
                t.stopWith = SIGTERM;
                return lineOnly(t);
            },
            0,
            {"ok device: ", "ok board: "},
            {"problem reading"}},
        CheckCase{"under_voltage_now",
                  throttled("0x50005"),
                  1,
                  {"problem power: under-voltage, throttled for the supply now "
                   "\\(throttled=0x50005\\): the supply gives too little"}},
        CheckCase{"under_voltage_since_boot",
                  throttled("0x50000"),
                  0,
                  {"ok power: not now, but since boot under-voltage, throttled for the supply "
                   "\\(throttled=0x50000\\): the supply gives too little"}},
        CheckCase{"too_hot_now",
                  throttled("0x8000c"),
                  1,
                  {"problem power: throttled for heat, at its soft temperature limit now "
                   "\\(throttled=0x8000c\\): the cooling does not keep up"}},
        CheckCase{
            "the_service_reads_the_thermal_zone",
            serviceReadsTheZone("51234", "#TEMPSERIAL_OPTIONS=--thermal\nTEMPSERIAL_OPTIONS=", ""),
            0,
            {"ok reading: 51\\.2, from .*/temp \\(tempserial@pts-[0-9]+\\.service reads with "
             "--thermal=.*, from /etc/default/tempserial\\)"}},
        CheckCase{
            "an_instance_of_its_own_wins_over_the_file",
            serviceReadsTheZone("47900", "TEMPSERIAL_OPTIONS=--thermal=/nonexistent\n#",
                                "[Service]\nEnvironmentFile=\nEnvironment=TEMPSERIAL_OPTIONS="),
            0,
            {"ok reading: 47\\.9, from .*/temp \\(tempserial@pts-[0-9]+\\.service reads with "
             "--thermal=.*, from .*/override\\.conf\\)"}},
        CheckCase{"debian_image_without_vcgencmd",
                  [](Check &t) {
                      const std::string fixture = systemFixture(t);
                      harness::writeFile(fixture + "/etc-default/raspi-firmware",
                                         "#CONSOLES=\"auto\"\n");
                      t.options.env.push_back("PATH=/usr/bin:/bin");
                      return lineOnly(t);
                  },
                  1,
                  {"problem reading: vcgencmd is not on PATH, and Debian's images have none: "
                   "--thermal reads the kernel's sensor"},
                  {".*raspi-utils-core"}},
        CheckCase{
            "console_and_login_on_the_line_under_debian",
            [](Check &t) {
                const std::string fixture = systemFixture(t);
                harness::writeFile(fixture + "/etc-default/raspi-firmware", "CONSOLES=\"auto\"\n");
                harness::writeFile(fixture + "/cmdline",
                                   "root=LABEL=RASPIROOT console=" + t.pty->slavePath.substr(5) +
                                       ",115200 rw\n");
                const std::string getty = t.scratch / "agetty";
                std::filesystem::create_symlink("/bin/sleep", getty);
                t.expectedHolder = t.holdLine(getty);
                return lineOnly(t);
            },
            1,
            {"problem console: the kernel's console is on pts/[0-9]+ "
             "\\(console=pts/[0-9]+,115200\\): "
             "take it out of CONSOLES= in /etc/default/raspi-firmware",
             "problem login: a login prompt \\(agetty, pid [0-9]+\\) is on pts/[0-9]+: once the "
             "console is off the line \\(above\\), sudo systemctl disable --now "
             "serial-getty@pts/[0-9]+\\.service"},
            {".*raspi-config"}},
        CheckCase{
            "left_root_tty_by_a_terminal_program",
            [](Check &t) {
                const group *tty = getgrnam("tty");
                if (tty != nullptr) {
                    chown(t.pty->slavePath.c_str(), 0, tty->gr_gid);
                    chmod(t.pty->slavePath.c_str(), 0620);
                }
                return lineOnly(t);
            },
            1,
            {"problem access: the service \\(groups dialout and video\\) may not read and write "
             ".* \\(group tty, mode 0620\\): sudo udevadm trigger "},
            {".*usermod -aG tty"}},
        CheckCase{"no_access",
                  [](Check &t) {
                      lineFor(t, 0660, "dialout");
                      return lineOnly(t);
                  },
                  1,
                  {"problem access: .* belongs to group dialout, and nobody is not in it: sudo "
                   "usermod -aG dialout nobody"}},
        CheckCase{"readable_but_not_writable",
                  [](Check &t) {
                      lineFor(t, 0644, "dialout");
                      return lineOnly(t);
                  },
                  1,
                  {"problem access: .* is root:dialout, mode 0644, which lets nobody not read and "
                   "write it .*: sudo udevadm trigger "}}),
    harness::CaseName());

// This build's clock starts 2 s short of the 2^32 wrap, so the wrap comes
// during the first sleep; readings must keep coming without a hold-up.
TEST_F(Program, ReadingsKeepComingAcrossTheClockWrap)
{
    start({k483}, {}, PROGRAM_NEAR_WRAP);
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    ASSERT_TRUE(awaitStdout(2, kNextReadingMs)) << child.stdoutText;
    ASSERT_TRUE(awaitStdout(3, kNextReadingMs)) << child.stdoutText;
    EXPECT_EQ(harness::readBytes(pty->master, 10, 2000),
              (Bytes{0x26, 0x30, 0x03, 0x26, 0x30, 0x03, 0x26, 0x30, 0x03}));
}

} // namespace
