// tempserial-monitor on a pseudo-terminal, also with the real tempserial at
// the other end of the line.

#include "harness.h"
#include "temperature_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <regex>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Whether the process sleeps in poll(2), as the monitor does once it
// listens, by the kernel's word for where it waits.
bool pollingNow(pid_t pid)
{
    return harness::readFile("/proc/" + std::to_string(pid) + "/wchan").find("poll") !=
           std::string::npos;
}

// Waits until the monitor has set its line up (raw, so no longer canonical)
// and listens on it: it drops what came in before it listens, and bytes sent
// earlier would be lost.
bool awaitMonitorOnLine(const harness::Child &monitor, const harness::Pty &line)
{
    const int fd = open(line.slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool listening = false;
    for (int i = 0; i < 6000 && !listening; ++i) {
        termios tio{};
        listening =
            tcgetattr(fd, &tio) == 0 && (tio.c_lflag & ICANON) == 0 && pollingNow(monitor.pid);
        if (!listening)
            usleep(10000);
    }
    close(fd);
    return listening;
}

// Starts the monitor on the line, its options before the device, and waits
// until it is set up and listening; returns whether it came so far.
bool startMonitor(harness::Child *monitor, const harness::Pty &line, const std::string &dir,
                  const std::vector<std::string> &args = {}, const harness::Options &options = {})
{
    std::vector<std::string> argv = {MONITOR};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(line.slavePath);
    *monitor = harness::launch(argv, dir, dir, options);
    return awaitMonitorOnLine(*monitor, line);
}

// Writes all of bytes on the line's far end, as the board would send them.
void sendOnLine(const harness::Pty &line, const Bytes &bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(line.master, bytes.data() + at, bytes.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
    }
}

bool awaitLines(harness::Child &child, const std::string &text, size_t lines, int timeoutMs)
{
    const std::string &out = text == "stdout" ? child.stdoutText : child.stderrText;
    return harness::collectUntil(
        child, [&] { return harness::countOf(out, "\n") >= lines; }, timeoutMs);
}

TEST(Monitor, ShowsReadingsAndReportsSkippedBytesOnALine)
{
    harness::ScratchDir scratch;
    harness::Pty line;
    harness::Child monitor;
    ASSERT_TRUE(startMonitor(&monitor, line, scratch.path)) << monitor.stderrText;
    ASSERT_NO_FATAL_FAILURE(sendOnLine(line, {0x30, 0x03, 0x26, 0x30, 0x03, 0x26, 0xFB, 0x00}));
    ASSERT_TRUE(awaitLines(monitor, "stdout", 2, 5000)) << monitor.stderrText;
    harness::stop(monitor);
    const std::regex expected("\\d\\d:\\d\\d:\\d\\d 48\\.3\n\\d\\d:\\d\\d:\\d\\d -5\\.0\n");
    EXPECT_TRUE(std::regex_match(monitor.stdoutText, expected)) << monitor.stdoutText;
    EXPECT_NE(monitor.stderrText.find("skipped"), std::string::npos) << monitor.stderrText;
    EXPECT_NE(monitor.stderrText.find("2 skipped in all"), std::string::npos) << monitor.stderrText;
}

const uint8_t kFrame[] = {0x26, 0x30, 0x03};

// 100 KB of noise (a wrong speed, say) is one report, not one per byte;
// the next run of noise, after a pause, is the next one.
TEST(Monitor, ReportsEachRunOfSkippedBytesOnce)
{
    harness::ScratchDir scratch;
    harness::Pty line;
    harness::Child monitor;
    ASSERT_TRUE(startMonitor(&monitor, line, scratch.path)) << monitor.stderrText;
    Bytes noise(100000 + sizeof kFrame, 0xFF);
    std::copy(std::begin(kFrame), std::end(kFrame), noise.end() - sizeof kFrame);
    ASSERT_NO_FATAL_FAILURE(sendOnLine(line, noise));
    ASSERT_TRUE(awaitLines(monitor, "stdout", 1, 10000)) << monitor.stderrText;
    // The run is told once the line has paused: the next bytes are another.
    ASSERT_TRUE(awaitLines(monitor, "stderr", 1, 10000)) << monitor.stderrText;
    const Bytes more = {0x01, 0x02, 0x03, 0x04, 0x05};
    ASSERT_EQ(write(line.master, more.data(), more.size()), 5);
    ASSERT_TRUE(awaitLines(monitor, "stderr", 2, 5000)) << monitor.stderrText;
    harness::collectUntil(
        monitor, [] { return false; }, 700);
    harness::stop(monitor);
    EXPECT_EQ(monitor.stderrText,
              "tempserial-monitor: skipped 100000 bytes (ff ff ff ff ff ff ff ff ...): not part of "
              "a frame; 100000 skipped in all\n"
              "tempserial-monitor: skipped 5 bytes (01 02 03 04 05): not part of a frame; 100005 "
              "skipped in all\n");
    EXPECT_EQ(harness::countOf(monitor.stdoutText, " 48.3\n"), 1u) << monitor.stdoutText;
}

// Started with standard output closed, the monitor must not open the line
// as descriptor 1 and write the readings back down it.
TEST(Monitor, WithStandardOutputClosedWritesNothingOnTheLine)
{
    harness::ScratchDir scratch;
    harness::Pty line;
    harness::Options options;
    options.closed = {STDOUT_FILENO};
    harness::Child monitor;
    ASSERT_TRUE(startMonitor(&monitor, line, scratch.path, {}, options)) << monitor.stderrText;
    ASSERT_EQ(write(line.master, kFrame, sizeof kFrame), 3);
    EXPECT_EQ(harness::readBytes(line.master, 1, 1000), Bytes{});
    EXPECT_TRUE(harness::running(monitor)) << monitor.stderrText;
}

// A reading that cannot be written ends the monitor with the cause, as a
// GNU program's write error does.
TEST(Monitor, AWriteErrorOnStandardOutputEndsIt)
{
    harness::ScratchDir scratch;
    harness::Pty line;
    harness::Options options;
    options.stdoutFd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(options.stdoutFd, 0);
    harness::Child monitor;
    const bool ready = startMonitor(&monitor, line, scratch.path, {}, options);
    close(options.stdoutFd);
    ASSERT_TRUE(ready) << monitor.stderrText;
    ASSERT_EQ(write(line.master, kFrame, sizeof kFrame), 3);
    const int status = harness::waitForExit(monitor, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(monitor.stderrText, "tempserial-monitor: write error: No space left on device\n");
}

struct CommandLineCase {
    std::vector<std::string> args;
    int status;
    std::string out; // the start of standard output
    std::string err; // the start of standard error
};

void PrintTo(const CommandLineCase &c, std::ostream *os)
{
    for (const std::string &arg : c.args)
        *os << arg << ' ';
}

class MonitorCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// As tempserial's, and every GNU program's: --help and --version on standard
// output with status 0, a usage error on standard error with status 2.
TEST_P(MonitorCommandLine, ReadsLikeEveryTool)
{
    harness::ScratchDir scratch;
    const CommandLineCase &c = GetParam();
    std::vector<std::string> argv = {MONITOR};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    harness::Child monitor = harness::launch(argv, scratch.path, scratch.path);
    const int status = harness::waitForExit(monitor, 10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
    EXPECT_EQ(monitor.stdoutText.substr(0, c.out.size()), c.out);
    EXPECT_EQ(monitor.stderrText.substr(0, c.err.size()), c.err);
    EXPECT_EQ(c.out.empty(), monitor.stdoutText.empty()) << monitor.stdoutText;
    EXPECT_EQ(c.err.empty(), monitor.stderrText.empty()) << monitor.stderrText;
}

const std::string kMonitorUsage = "Usage: tempserial-monitor [--format plain|csv|json] DEVICE\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, MonitorCommandLine, ::testing::Values(
    CommandLineCase{{"--help"}, 0, kMonitorUsage, ""},
    CommandLineCase{{"--version"}, 0, "tempserial-monitor " TEMPSERIAL_VERSION "\n", ""},
    CommandLineCase{{}, 2, "", "tempserial-monitor: no DEVICE given\n" + kMonitorUsage},
    CommandLineCase{{"a", "b"}, 2, "", "tempserial-monitor: extra operand 'b'\n" + kMonitorUsage},
    CommandLineCase{{"--format", "xml", "a"}, 2, "",
                    "tempserial-monitor: unknown format 'xml'\n" + kMonitorUsage},
    CommandLineCase{{"--format"}, 2, "",
                    "tempserial-monitor: option '--format' requires an argument\n" + kMonitorUsage},
    CommandLineCase{{"--bogus", "a"}, 2, "",
                    "tempserial-monitor: unrecognized option '--bogus'\n" + kMonitorUsage},
    CommandLineCase{{"/nonexistent/ttyUSB0"}, 1, "",
                    "tempserial-monitor: cannot open /nonexistent/ttyUSB0: No such file or directory\n"},
    CommandLineCase{{"--format=csv", "/dev/null"}, 1, "",
                    "tempserial-monitor: cannot open /dev/null: Inappropriate ioctl for device\n"}));
// clang-format on

// The forms for a log: ISO 8601 local time with its offset, and the value,
// one line per reading, as a spreadsheet or jq takes them.
TEST(Monitor, LogFormats)
{
    // A zone given by its rule, which needs no time zone files: UTC+5:30.
    const std::string zone = "TZ=IST-5:30";
    const std::string iso = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+05:30";
    const struct {
        std::vector<std::string> option;
        std::string expected;
    } cases[] = {
        {{"--format", "csv"}, iso + ",48\\.3\n" + iso + ",-5\\.0\n"},
        {{"--format=json"},
         "\\{\"time\":\"" + iso + "\",\"temperature\":48\\.3\\}\n\\{\"time\":\"" + iso +
             "\",\"temperature\":-5\\.0\\}\n"},
        {{"--format", "plain"}, "\\d\\d:\\d\\d:\\d\\d 48\\.3\n\\d\\d:\\d\\d:\\d\\d -5\\.0\n"},
    };
    for (const auto &c : cases) {
        harness::ScratchDir scratch;
        harness::Pty line;
        harness::Child monitor;
        ASSERT_TRUE(startMonitor(&monitor, line, scratch.path, c.option, {{zone}}))
            << monitor.stderrText;
        ASSERT_NO_FATAL_FAILURE(sendOnLine(line, {0x26, 0x30, 0x03, 0x26, 0xFB, 0x00}));
        ASSERT_TRUE(awaitLines(monitor, "stdout", 2, 5000)) << monitor.stderrText;
        harness::stop(monitor);
        EXPECT_TRUE(std::regex_match(monitor.stdoutText, std::regex(c.expected)))
            << monitor.stdoutText;
        EXPECT_EQ(monitor.stderrText, "");
    }
}

// Two pseudo-terminals joined like a null-modem cable: what tempserial
// writes on one comes in on the other, where the monitor listens.
TEST(Monitor, DecodesTheRealProgramsFrames)
{
    harness::ScratchDir scratch;
    harness::Pty board;
    harness::Pty peer;
    std::filesystem::create_directories(scratch / "work");
    std::atomic<bool> done{false};
    std::thread cable([&] {
        while (!done) {
            pollfd p{board.master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
                uint8_t buf[64];
                const ssize_t n = read(board.master, buf, sizeof buf);
                if (n > 0 && write(peer.master, buf, static_cast<size_t>(n)) != n)
                    break;
            } else if (p.revents != 0) {
                usleep(10000);
            }
        }
    });
    harness::Child monitor;
    if (!startMonitor(&monitor, peer, scratch.path)) {
        done = true;
        cable.join();
        FAIL() << "the monitor did not set up its line";
    }
    const std::string bin =
        harness::installStandIn(scratch / "tool", {{"temp=48.3'C\n", 0}, {"temp=-5.0'C\n", 0}});
    harness::Child program = harness::launch({PROGRAM, board.slavePath}, scratch / "work", bin);
    const bool got = awaitLines(monitor, "stdout", 2, 20000);
    harness::stop(program);
    harness::stop(monitor);
    done = true;
    cable.join();
    ASSERT_TRUE(got) << monitor.stdoutText << monitor.stderrText << program.stderrText;
    const std::regex expected("\\d\\d:\\d\\d:\\d\\d 48\\.3\n\\d\\d:\\d\\d:\\d\\d -5\\.0\n");
    EXPECT_TRUE(std::regex_match(monitor.stdoutText, expected)) << monitor.stdoutText;
    EXPECT_EQ(monitor.stderrText, "");
}

} // namespace
