// The real program end to end: a pseudo-terminal as its serial line, named
// on its command line through a link in a scratch directory (so that a test
// can put another pseudo-terminal at the same path), a stand-in vcgencmd first
// on PATH, a scratch working directory. Frames are read from the other side
// of the line. The fixture of every program_test file.
#ifndef TEMPSERIAL_PROGRAM_FIXTURE_H
#define TEMPSERIAL_PROGRAM_FIXTURE_H

#include "cases.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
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

namespace programtest {

using Bytes = std::vector<uint8_t>;

using harness::kStartedText;
// A reading follows 300 ms after start-up and then every five seconds; the
// emulator of a cross build and a loaded machine add to that. These are
// limits on waits for the event, which end as it comes: generous, so that
// no verdict depends on the machine's speed.
constexpr int kFirstReadingMs = 20000;
constexpr int kNextReadingMs = 20000;
inline const Bytes kFrame483 = {0x26, 0x30, 0x03};
inline const harness::Answer k483 = {"temp=48.3'C\n", 0};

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

// A lock file for the line whose node is at path, in the test process's own
// lock folder (support/lock_folder.cpp): the program's own name for it, or
// with a prefix, another program's ("pts_", minicom's).
inline std::string lockFileFor(const std::string &path, const std::string &prefix = "")
{
    const char *folder = getenv("TEMPSERIAL_LOCK_DIR");
    return std::string(folder != nullptr ? folder : "") + "/LCK.." + prefix +
           std::filesystem::path(path).filename().string();
}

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
    // Takes the line away, as an unplugged adapter goes: its other side
    // closed, and its name gone with it. The link must not keep the old
    // pseudo-terminal's path, which the next pseudo-terminal opened on this
    // machine (another test's, run beside this one) may get: the program,
    // trying its line again, would take that one.
    void loseLine()
    {
        pty.reset();
        std::filesystem::create_symlink(scratch / "gone", line + ".new");
        std::filesystem::rename(line + ".new", line);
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

} // namespace programtest

#endif
