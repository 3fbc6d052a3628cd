// Stop signals: while the tool hangs, how the program ended, signals ignored
// at start.

#include "program_fixture.h"

namespace {

using harness::operator<<;

using namespace programtest;

struct StopCase {
    const char *what;
    int signal;
    bool toGroup; // to the program's process group, as Ctrl-C sends it
};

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
    const int status = harness::waitForExit(child, kNextReadingMs);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    for (int i = 0; i < 1000 && !harness::processGone(hung); ++i)
        usleep(20000);
    EXPECT_TRUE(harness::processGone(hung)) << "the tool was left running";
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedWhileTheToolHangs,
                         ::testing::Values(StopCase{"Ctrl_C", SIGINT, true},
                                           StopCase{"SIGTERM", SIGTERM, false},
                                           StopCase{"SIGHUP", SIGHUP, false}),
                         harness::CaseName());

class EndedBy : public Program, public ::testing::WithParamInterface<int> {};

// As a service runs it, not root: a second copy is turned away, and the
// program's own restart on the same line finds it free again, however the
// first one ended: a pseudo-terminal would keep an exclusive hold that
// nobody cleared (SIGKILL, the watchdog's SIGABRT) until its other side
// closes.
TEST_P(EndedBy, WithoutRootTheLineIsHeldAndFreeAgainAfterTheEnd)
{
    const std::string bin = harness::installStandIn(scratch / "tool", {k483});
    // Root runs it as nobody, from a copy nobody can reach; anyone else is
    // not root already.
    const std::string program =
        geteuid() == 0 ? harness::copyForNobody(PROGRAM, scratch / "program") : PROGRAM;
    harness::handOver(scratch.path);
    harness::handOver(pty->slavePath);
    if (geteuid() == 0 && !harness::whyNobodyCannotRun(program, work).empty())
        GTEST_SKIP() << harness::whyNobodyCannotRun(program, work);
    const harness::Options unprivileged{{}, {}, "", true};
    for (const char *run : {"first", "after the end"}) {
        child = harness::launch({program, line}, work, bin, unprivileged);
        ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << run << ": " << child.stderrText;
        EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483) << run;
        harness::Child second = harness::launch({program, line}, work, bin, unprivileged);
        EXPECT_EQ(harness::waitForExit(second, 10000) >> 8, 1) << run;
        // The lock file of a program that was killed is stale: the run
        // after the end removes it and makes its own.
        EXPECT_EQ(second.stderrText, "Unable to open serial device: Device or resource busy: "
                                     "another program holds the line (pid " +
                                         std::to_string(child.pid) + ", by its lock file " +
                                         lockFileFor(pty->slavePath) + ")\n")
            << run;
        kill(child.pid, GetParam());
        const int status = harness::waitForExit(child, kNextReadingMs);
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

class StartedIgnoring : public Program, public ::testing::WithParamInterface<IgnoredCase> {};

// nohup leaves SIGHUP ignored, a shell's background job SIGINT: the program
// keeps it so while the tool runs as much as while it sleeps.
TEST_P(StartedIgnoring, KeepsTheSignalIgnoredWhileTheToolRuns)
{
    const int signal = GetParam().signal;
    harness::Options options;
    options.ignored = {signal};
    start({{"temp=48.3'C\n", 0, "echo $$ > \"$dir/tool.pid\"; sleep 1"}}, options);
    ASSERT_TRUE(harness::collectUntil(
        child, [&] { return harness::numberIn(replies() + "/tool.pid") > 0; }, kFirstReadingMs));
    kill(child.pid, signal);
    ASSERT_TRUE(awaitStdout(1, kFirstReadingMs)) << child.stderrText;
    EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483);
    kill(child.pid, signal);
    harness::collectUntil(
        child, [] { return false; }, 500);
    EXPECT_TRUE(harness::running(child)) << "status " << child.status;
}

INSTANTIATE_TEST_SUITE_P(Signals, StartedIgnoring,
                         ::testing::Values(IgnoredCase{"nohup", SIGHUP},
                                           IgnoredCase{"background_job", SIGINT}),
                         harness::CaseName());

} // namespace
