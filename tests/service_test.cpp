// The service manager: readiness, status and the watchdog.

#include "program_fixture.h"

namespace {

using namespace programtest;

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

// While the line is shared (here another program's lock on it), the status
// line says so after the reading, and sends the user to the journal.
TEST_F(Program, TheStatusSaysWhileTheLineIsShared)
{
    NotifySocket manager(scratch / "notify");
    const int other = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other, F_SETLK, &lock), 0) << strerror(errno);
    start({k483}, {{"NOTIFY_SOCKET=" + (scratch / "notify")}});
    EXPECT_EQ(manager.next(kFirstReadingMs), "READY=1\nSTATUS=Waiting for the first reading");
    EXPECT_EQ(manager.next(kFirstReadingMs),
              "STATUS=CORE TEMPERATURE: 48.3 (the line is shared: see the journal)");
    EXPECT_EQ(manager.next(kNextReadingMs),
              "STATUS=CORE TEMPERATURE: 48.3 (the line is shared: see the journal)");
    close(other);
}

// A program that keeps changing the line's settings (a getty re-sets the
// line at each prompt) is told once, not at every frame, and the line
// counts as shared in the status while it goes on; after a clean stretch of
// six frames it is over, and a new change is told again.
TEST_F(Program, SettingsChangedAgainAndAgainAreToldOnceAndCountAsSharing)
{
    NotifySocket manager(scratch / "notify");
    start({k483}, {{"NOTIFY_SOCKET=" + (scratch / "notify")}});
    const std::string plain = "STATUS=CORE TEMPERATURE: 48.3";
    const std::string shared = plain + " (the line is shared: see the journal)";
    EXPECT_EQ(manager.next(kFirstReadingMs), "READY=1\nSTATUS=Waiting for the first reading");
    ASSERT_EQ(manager.next(kFirstReadingMs), plain);
    const int other = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << strerror(errno);
    const auto slowDown = [other] {
        termios t{};
        ASSERT_EQ(tcgetattr(other, &t), 0);
        cfsetspeed(&t, B9600);
        ASSERT_EQ(tcsetattr(other, TCSANOW, &t), 0);
    };
    const auto told = [this] {
        harness::collectNow(child);
        return harness::countOf(child.stderrText, "settings were changed by another program");
    };
    slowDown();
    ASSERT_EQ(manager.next(kNextReadingMs), shared);
    slowDown();
    ASSERT_EQ(manager.next(kNextReadingMs), shared);
    EXPECT_EQ(told(), 1u) << child.stderrText;
    for (int clean = 1; clean < 6; ++clean)
        ASSERT_EQ(manager.next(kNextReadingMs), shared) << "clean frame " << clean;
    ASSERT_EQ(manager.next(kNextReadingMs), plain) << "after six clean frames";
    slowDown();
    ASSERT_EQ(manager.next(kNextReadingMs), shared);
    EXPECT_EQ(told(), 2u) << child.stderrText;
    close(other);
}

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

} // namespace
