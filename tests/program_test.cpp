// The real program end to end: a pseudo-terminal as its serial line (reached
// through the link "tempserial-tty" in its working directory, where this
// build of it looks), a stand-in vcgencmd first on PATH, a scratch working
// directory. Frames are read from the other side of the line.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

using harness::kStartedText;
// A reading follows 300 ms after start-up and then every five seconds; the
// emulator of a cross build adds to that.
constexpr int kFirstReadingMs = 8000;
constexpr int kNextReadingMs = 12000;

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = scratch / "work";
        std::filesystem::create_directories(work);
    }
    void TearDown() override
    {
        if (child.pid > 0)
            harness::stop(child);
    }
    void start(const std::vector<harness::Answer> &answers, const char *program = PROGRAM,
               bool withLine = true)
    {
        if (withLine)
            std::filesystem::create_symlink(pty.slavePath, work + "/tempserial-tty");
        const std::string bin = harness::installStandIn(scratch / "tool", answers);
        child = harness::launch({program, "--ignored", "argument"}, work, bin);
    }
    bool awaitStdout(size_t readings, int timeoutMs)
    {
        return harness::collectUntil(
            child,
            [&] { return harness::countOf(child.stdoutText, "CORE TEMPERATURE") >= readings; },
            timeoutMs);
    }
    bool awaitStderr(const std::string &text, int timeoutMs)
    {
        return harness::collectUntil(
            child, [&] { return child.stderrText.find(text) != std::string::npos; }, timeoutMs);
    }

    harness::ScratchDir scratch;
    harness::Pty pty;
    std::string work;
    harness::Child child;
};

TEST_F(Program, TwoReadingsOnTheConsoleAndTheLine)
{
    start({{"temp=48.3'C\n", 0}, {"temp=47.9'C\n", 0}});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stdoutText << child.stderrText;
    // Flushed as written: the line is there while the program still runs.
    EXPECT_EQ(child.stdoutText, std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3");
    EXPECT_EQ(harness::readBytes(pty.master, 3, 2000), (Bytes{0x26, 0x30, 0x03}));

    ASSERT_TRUE(awaitStdout(2, kNextReadingMs)) << child.stdoutText << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty.master, 4, 2000), (Bytes{0x26, 0x2F, 0x09}));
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
    start({{"temp=48.3'C\n", 0}});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    const int line = open(pty.slavePath.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(line, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(line, &tio), 0);
    close(line);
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
    Bytes frame;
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
    EXPECT_EQ(harness::readBytes(pty.master, 4, 2000), c.frame);
    EXPECT_EQ(child.stderrText, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, OneReading, ::testing::Values(
    //           answer                   console   frame
    ReadingCase{"temp=9.5'C\n",           "9.5",    {0x26, 0x09, 0x05}},
    ReadingCase{"temp=100.0'C\n",         "100.0",  {0x26, 0x64, 0x00}},
    ReadingCase{"temp=38.0'C\n",          "38.0",   {0x26, 0x26, 0x00}},
    ReadingCase{"temp=48.35'C\n",         "48.3",   {0x26, 0x30, 0x03}},
    ReadingCase{"temp=-5.0'C\n",          "-5.0",   {0x26, 0xFB, 0x00}},
    ReadingCase{"temp=-0.5'C\n",          "-0.5",   {0x26, 0x00, 0x05}},
    ReadingCase{"measure temp: temp=47.9'C\n", "47.9",   {0x26, 0x2F, 0x09}}));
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
    start({c.answer, {"temp=48.3'C\n", 0}});
    ASSERT_TRUE(awaitStderr("\nUnable to read temperature: ", kFirstReadingMs)) << child.stdoutText;
    ASSERT_TRUE(awaitStdout(1, kNextReadingMs)) << child.stderrText;
    EXPECT_EQ(child.stdoutText, std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3");
    EXPECT_EQ(child.stderrText, std::string("\nUnable to read temperature: ") + c.reason);
    EXPECT_EQ(harness::readBytes(pty.master, 4, 2000), (Bytes{0x26, 0x30, 0x03}));
    EXPECT_TRUE(harness::running(child));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedReading,
    ::testing::Values(
        FailedCase{"tool fails",
                   {"VCHI initialization failed\n", 255},
                   "\"vcgencmd measure_temp > data.txt\" exited with status 255"},
        FailedCase{
            "cut short after the point", {"temp=48.\n", 0}, "the answer has no digit after '.'"},
        FailedCase{"end of answer at the point",
                   {"temp=48.", 0},
                   "the answer ends before its tenths digit"},
        FailedCase{"no number", {"temp=abc'C\n", 0}, "the answer has no digit after '='"},
        FailedCase{"empty answer", {"", 0}, "the answer is empty"}),
    [](const ::testing::TestParamInfo<FailedCase> &info) {
        std::string name = info.param.what;
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(Program, DataTxtThatCannotBeCreatedFailsTheReading)
{
    std::filesystem::create_directories(work + "/data.txt");
    start({{"temp=48.3'C\n", 0}});
    ASSERT_TRUE(awaitStderr("Unable to read temperature: ", kFirstReadingMs)) << child.stdoutText;
    harness::collectUntil(
        child, [] { return false; }, 300);
    EXPECT_NE(child.stderrText.find("\"vcgencmd measure_temp > data.txt\" exited with status"),
              std::string::npos)
        << child.stderrText;
    EXPECT_EQ(child.stdoutText, kStartedText);
    EXPECT_EQ(harness::readBytes(pty.master, 1, 500), Bytes{});
    EXPECT_TRUE(harness::running(child));
}

struct DeviceCase {
    const char *what;
    const char *target; // what the link points at; nullptr for no link
    const char *error;
};

TEST_F(Program, SerialDeviceThatCannotBeOpenedEndsIt)
{
    const DeviceCase cases[] = {
        {"missing device", nullptr, "No such file or directory"},
        {"not a terminal", "/dev/null", "Inappropriate ioctl for device"},
    };
    for (const DeviceCase &c : cases) {
        std::filesystem::remove(work + "/tempserial-tty");
        if (c.target)
            std::filesystem::create_symlink(c.target, work + "/tempserial-tty");
        start({{"temp=48.3'C\n", 0}}, PROGRAM, false);
        const int status = harness::waitForExit(child, 10000);
        child.pid = -1;
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
        EXPECT_EQ(child.stderrText, std::string("Unable to open serial device: ") + c.error + "\n")
            << c.what;
        EXPECT_EQ(child.stdoutText, "") << c.what;
        EXPECT_FALSE(std::filesystem::exists(work + "/data.txt")) << c.what;
    }
}

// This build's clock starts 2 s short of the 2^32 wrap, so the wrap comes
// during the first sleep; readings must keep coming without a hold-up.
TEST_F(Program, ReadingsKeepComingAcrossTheClockWrap)
{
    start({{"temp=48.3'C\n", 0}}, PROGRAM_NEAR_WRAP);
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    ASSERT_TRUE(awaitStdout(2, kNextReadingMs)) << child.stdoutText;
    ASSERT_TRUE(awaitStdout(3, kNextReadingMs)) << child.stdoutText;
    EXPECT_EQ(harness::readBytes(pty.master, 10, 2000),
              (Bytes{0x26, 0x30, 0x03, 0x26, 0x30, 0x03, 0x26, 0x30, 0x03}));
}

} // namespace
