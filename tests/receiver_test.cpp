// The receiver firmware on an emulated ATmega328P, fed by the real
// tempserial: the board's UART0 is bridged to a pseudo-terminal, which
// tempserial takes as its serial line. The test holds the same line open
// (opened first, before tempserial holds it for itself) and reads what the
// firmware writes back on it.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The board's line, from what the board prints once it runs.
std::string lineOf(harness::Child &board)
{
    harness::collectUntil(
        board, [&] { return board.stdoutText.find('\n') != std::string::npos; }, 10000);
    const std::string prefix = "line: ";
    if (board.stdoutText.compare(0, prefix.size(), prefix) != 0)
        return "";
    return board.stdoutText.substr(prefix.size(), board.stdoutText.find('\n') - prefix.size());
}

int openRaw(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (fd < 0 || tcgetattr(fd, &tio) != 0)
        return -1;
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    return tcsetattr(fd, TCSANOW, &tio) == 0 ? fd : -1;
}

// Reads lines ("\r\n" ended) until count have come or timeoutMs passes.
std::vector<std::string> readLines(int fd, size_t count, int timeoutMs)
{
    std::string text;
    std::vector<std::string> lines;
    for (int waited = 0; lines.size() < count && waited < timeoutMs; waited += 100) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        for (size_t end; (end = text.find("\r\n")) != std::string::npos; text.erase(0, end + 2))
            lines.push_back(text.substr(0, end));
    }
    return lines;
}

std::vector<std::string> printedReadings(const std::string &console)
{
    std::vector<std::string> values;
    const std::string mark = "CORE TEMPERATURE: ";
    for (size_t at = console.find(mark); at != std::string::npos; at = console.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        values.push_back(console.substr(start, console.find('\n', start) - start));
    }
    return values;
}

// The emulated board running the firmware, and its line held open by the
// test (opened first, before tempserial holds it for itself).
class Receiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        board = harness::launch({BOARD, FIRMWARE}, scratch.path, scratch.path);
        line = lineOf(board);
        ASSERT_FALSE(line.empty()) << board.stdoutText << board.stderrText;
        fd = openRaw(line);
        ASSERT_GE(fd, 0) << line << ": " << strerror(errno);
    }
    void TearDown() override
    {
        harness::stop(board);
        if (fd >= 0)
            close(fd);
    }
    harness::ScratchDir scratch;
    harness::Child board;
    std::string line;
    int fd = -1;
};

// The firmware starts in the middle of a frame (the tail of one and the
// marker of a frame cut short come first), then takes tempserial's frames:
// 38.0, whose value byte is the marker, a value below zero, and an ordinary
// one. Its lines must be what tempserial printed.
TEST_F(Receiver, WritesBackWhatTempserialSent)
{
    const Bytes midFrame = {0x30, 0x03, 0x26};
    ASSERT_EQ(write(fd, midFrame.data(), midFrame.size()), 3);
    // Let the bridge take them before tempserial sets the line up, which
    // drops what is still queued.
    usleep(300000);
    const std::string bin = harness::installStandIn(
        scratch / "tool", {{"temp=38.0'C\n", 0}, {"temp=-5.0'C\n", 0}, {"temp=48.3'C\n", 0}});
    std::filesystem::create_directories(scratch / "work");
    harness::Child program = harness::launch({PROGRAM, line}, scratch / "work", bin);

    const std::vector<std::string> received = readLines(fd, 3, 30000);
    harness::stop(program);
    EXPECT_EQ(received, (std::vector<std::string>{"38.0", "-5.0", "48.3"}));
    EXPECT_EQ(printedReadings(program.stdoutText), received) << program.stdoutText;
    EXPECT_EQ(program.stderrText, "");
}

// More back-to-back frames than the firmware's queue holds, as fast as the
// line carries them: bytes are lost while it writes its lines back, and a
// reading may be dropped, but a line it prints is always one that was sent.
TEST_F(Receiver, NeverPrintsAValueThatWasNotSent)
{
    Bytes frames;
    for (int i = 0; i < 40; ++i)
        frames.insert(frames.end(), {0x26, 0x05, 0x03});
    ASSERT_EQ(write(fd, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    const std::vector<std::string> received = readLines(fd, 40, 5000);
    ASSERT_FALSE(received.empty());
    for (const std::string &reading : received)
        EXPECT_EQ(reading, "5.3");
}

} // namespace
