// Readings on the console and the line: their form, failed readings, a hung
// tool, the thermal zone, the clock's wrap.

#include "program_fixture.h"

namespace {

using harness::operator<<;

using namespace programtest;

TEST_F(Program, TwoReadingsOnTheConsoleAndTheLine)
{
    start({k483, {"temp=47.9'C\n", 0}});
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stdoutText << child.stderrText;
    // Flushed as written: the line is there while the program still runs.
    EXPECT_EQ(child.stdoutText, std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3");
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);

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
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), (Bytes{0x26, 0x30, 0x04}));
    std::filesystem::remove(zone);
    const std::string failure =
        "\nUnable to read temperature: cannot open " + zone + ": No such file or directory";
    ASSERT_TRUE(awaitStderr(failure, kNextReadingMs)) << child.stderrText;
    harness::writeFile(zone, "-5049\n");
    ASSERT_TRUE(awaitStdout(2, kNextReadingMs)) << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), (Bytes{0x26, 0xFB, 0x00}));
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
