// The console: stalled consoles, a write error, the journal's form, the
// tool's words.

#include "program_fixture.h"

namespace {

using harness::operator<<;

using namespace programtest;

struct StallCase {
    const char *what;
    // Makes the console that stops taking text: returns the descriptor the
    // program writes to, and the one the test reads it back from.
    std::function<void(int *programSide, int *testSide)> make;
    std::function<void(int programSide)> resume;
};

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
    const int status = harness::waitForExit(child, kNextReadingMs);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    child.pid = -1;
    close(slave);
    close(master);
}

// A write error on standard output ends the program with a message and
// status 1, as GNU programs do, rather than leave it running on unseen: a
// full device, or a pipe whose reader has gone (which is no death by
// SIGPIPE either).
TEST_F(Program, AWriteErrorOnStandardOutputEndsIt)
{
    int broken[2];
    ASSERT_EQ(pipe2(broken, O_CLOEXEC), 0);
    close(broken[0]);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const auto &[fd, error] : {std::pair<int, const char *>{full, "No space left on device"},
                                    std::pair<int, const char *>{broken[1], "Broken pipe"}}) {
        harness::Options options;
        options.stdoutFd = fd;
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {line}}) {
            harness::Child run =
                harness::launch({PROGRAM, args[0]}, work, scratch / "tool/bin", options);
            const int status = harness::waitForExit(run, kFirstReadingMs);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
                << args[0] << ", " << error << ": " << status;
            EXPECT_NE(run.stderrText.find("write error"), std::string::npos) << run.stderrText;
            EXPECT_NE(run.stderrText.find(error), std::string::npos) << run.stderrText;
        }
    }
    close(full);
    close(broken[1]);
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
}

// The write error's message begins on a line of its own, not at the end of
// the console line before it on standard error (tempserial | head -n 2).
TEST_F(Program, TheWriteErrorBeginsOnALineOfItsOwn)
{
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    harness::Options options;
    options.stdoutFd = out[1];
    start({{"VCHI initialization failed\n", 255}, k483}, options);
    close(out[1]);
    ASSERT_TRUE(awaitStderr("vcgencmd said \"VCHI initialization failed\"", kFirstReadingMs))
        << child.stderrText;
    close(out[0]);
    const int status = harness::waitForExit(child, 2 * kNextReadingMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(child.stderrText,
              "\nUnable to read temperature: \"vcgencmd measure_temp > data.txt\" exited with "
              "status 255; vcgencmd said \"VCHI initialization failed\"\ntempserial: write error: "
              "Broken pipe\n");
}

// Standard error a pipe whose reader has gone (tempserial 2> >(head -n 1)):
// the lines it cannot take are dropped, and the frames go on. The tool
// itself still starts with SIGPIPE at its default.
TEST_F(Program, StandardErrorWhoseReaderHasGoneStopsNoFrame)
{
    int broken[2];
    ASSERT_EQ(pipe2(broken, O_CLOEXEC), 0);
    close(broken[0]);
    harness::Options options;
    options.stderrFd = broken[1];
    start({{"temp=48.3'C\n", 0,
            "echo 'a word on standard error' >&2; grep SigIgn /proc/$$/status >\"$dir/ignored\""}},
          options);
    close(broken[1]);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(harness::readBytes(pty->master, 3, frame == 0 ? kFirstReadingMs : kNextReadingMs),
                  kFrame483)
            << "frame " << frame + 1;
    EXPECT_TRUE(harness::running(child)) << "status " << child.status;
    // SigIgn:\t0000000000001000 where SIGPIPE (13) is ignored.
    const std::string ignored = harness::readFile(replies() + "/ignored");
    ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0u) << ignored;
    EXPECT_EQ(std::stoull(ignored.substr(7), nullptr, 16) & (1ULL << (SIGPIPE - 1)), 0u) << ignored;
}

struct ConsoleCase {
    const char *what;
    std::string journal; // the stream $JOURNAL_STREAM names
    std::string out;
    std::string err;
};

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

} // namespace
