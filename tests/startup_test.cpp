// Start-up and the sampling schedule: the program's own main, linked against
// a scripted hardware library (double/hardware_double.cpp), with a stand-in
// vcgencmd.

#include "cases.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <sys/wait.h>

namespace {

using harness::operator<<;

using harness::kStartedText;

// One call the program made of the hardware library, from the double's log.
struct Call {
    std::string name;
    std::string target; // the device opened, or "opened" for a byte on its descriptor
    uint64_t value;     // the clock value, the delay, the speed or the byte
};

struct Outcome {
    int status;
    std::string out;
    std::string err;
    std::vector<Call> calls;
};

class Startup : public ::testing::Test {
protected:
    Outcome run(const std::vector<std::string> &settings,
                const std::vector<harness::Answer> &answers = {{"temp=48.3'C\n", 0}})
    {
        const std::string bin = harness::installStandIn(scratch / "tool", answers);
        std::vector<std::string> env = settings;
        env.push_back("DOUBLE_LOG=" + (scratch / "calls.log"));
        harness::Child child =
            harness::launch({PROGRAM, device.slavePath}, scratch.path, bin, {env});
        Outcome r;
        r.status = harness::waitForExit(child, 30000);
        r.out = child.stdoutText;
        r.err = child.stderrText;
        std::istringstream log(harness::readFile(scratch / "calls.log"));
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            Call call{};
            words >> call.name;
            if (call.name == "serialPutchar" || call.name == "serialOpen")
                words >> call.target;
            std::string value;
            if (words >> value)
                call.value = std::stoull(value, nullptr, 0);
            r.calls.push_back(call);
        }
        return r;
    }
    harness::ScratchDir scratch;
    // The device named on the command line, which the program locks; the
    // double's serialOpen gives it a line of its own.
    harness::Pty device;
};

size_t countCalls(const Outcome &r, const std::string &name)
{
    return static_cast<size_t>(std::count_if(r.calls.begin(), r.calls.end(),
                                             [&](const Call &c) { return c.name == name; }));
}

TEST_F(Startup, SerialDeviceMissing)
{
    const Outcome r = run({"DOUBLE_OPEN_ERRNO=2"});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.err, "Unable to open serial device: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(countCalls(r, "wiringPiSetup"), 0u) << "set up the library after a failed open";
}

TEST_F(Startup, OpensTheSerialLineAt115200First)
{
    const Outcome r = run({"DOUBLE_FRAMES=1"});
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls[0].name, "serialOpen");
    EXPECT_EQ(r.calls[0].target, device.slavePath);
    EXPECT_EQ(r.calls[0].value, 115200u);
    EXPECT_EQ(r.calls[1].name, "wiringPiSetup");
    for (const Call &c : r.calls) {
        if (c.name == "serialPutchar") {
            EXPECT_EQ(c.target, "opened") << "written to another descriptor than the one opened";
        }
    }
}

TEST_F(Startup, SetupFails)
{
    const Outcome r = run({"DOUBLE_SETUP_RESULT=-1", "DOUBLE_SETUP_ERRNO=13"});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.out,
              "\nSuccessfully opened serial portUnable to start wiringPi: Permission denied\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(countCalls(r, "millis"), 0u);
}

class SetupResult : public Startup, public ::testing::WithParamInterface<const char *> {};

TEST_P(SetupResult, AnyButMinusOneIsSuccess)
{
    const Outcome r = run({std::string("DOUBLE_SETUP_RESULT=") + GetParam(), "DOUBLE_FRAMES=1"});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3");
}

INSTANTIATE_TEST_SUITE_P(Results, SetupResult, ::testing::Values("0", "1", "-2", "255"));

TEST_F(Startup, ConsoleTextOfTwoReadings)
{
    const Outcome r = run({"DOUBLE_FRAMES=2"}, {{"temp=48.3'C\n", 0}, {"temp=47.9'C\n", 0}});
    EXPECT_EQ(r.out,
              std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3\nCORE TEMPERATURE: 47.9");
    EXPECT_EQ(r.err, "");
}

// The clock values read before each reading, from the setup read or the
// previous frame's last byte up to the frame's first.
struct Pass {
    uint64_t clockAtReading; // the last clock value read before the frame
    uint64_t clockBefore;    // the value read before that one
    size_t clockReads;
};

std::vector<Pass> passes(const Outcome &r)
{
    std::vector<Pass> out;
    Pass current{0, 0, 0};
    size_t bytes = 0;
    for (const Call &c : r.calls) {
        if (c.name == "millis") {
            current.clockBefore = current.clockAtReading;
            current.clockAtReading = c.value;
            ++current.clockReads;
        } else if (c.name == "serialPutchar" && ++bytes % 3 == 1) {
            out.push_back(current);
        } else if (c.name == "serialPutchar" && bytes % 3 == 0) {
            current = Pass{0, 0, 0};
        }
    }
    return out;
}

// After a frame the clock is read once to move the due time on, and once
// after the sleep to find it past.
constexpr size_t kReadsWithoutAWait = 2;

uint32_t wrapped(uint64_t value)
{
    return static_cast<uint32_t>(value & 0xFFFFFFFFu);
}

class FirstReading : public Startup, public ::testing::WithParamInterface<uint32_t> {};

// With the clock stopped but for 1 ms at each read, the setup read gives
// start, and the first reading follows the read that gives start + 301:
// start + 300, the due time itself, still waits.
TEST_P(FirstReading, ComesAtTheFirstClockValuePastSetupPlus300)
{
    const uint32_t start = GetParam();
    const Outcome r = run(
        {"DOUBLE_CLOCK_START=" + std::to_string(start), "DOUBLE_CLOCK_RATE=0", "DOUBLE_FRAMES=1"});
    const std::vector<Pass> got = passes(r);
    ASSERT_EQ(got.size(), 1u) << r.err;
    EXPECT_EQ(got[0].clockAtReading, wrapped(start + 301ULL));
    EXPECT_EQ(got[0].clockReads, 302u) << "setup read, then polls up to start + 301";
}

INSTANTIATE_TEST_SUITE_P(ClockStarts, FirstReading,
                         ::testing::Values(0u, 123456u,
                                           4294967196u,   // due time past the wrap
                                           4294967295u)); // the clock's last value

struct ScheduleCase {
    const char *what;
    uint32_t clockStart;
};

class Schedule : public Startup, public ::testing::WithParamInterface<ScheduleCase> {};

// On a clock that follows real time: the wait before the first reading
// sleeps between its looks at the clock rather than spin on it, and each
// later reading follows its five-second sleep with no wait of its own.
TEST_P(Schedule, ReadingsFollowTheSleepWithNoWaitAcrossTheWrap)
{
    const uint32_t start = GetParam().clockStart;
    const Outcome r = run({"DOUBLE_CLOCK_START=" + std::to_string(start), "DOUBLE_FRAMES=3"});
    const std::vector<Pass> got = passes(r);
    ASSERT_EQ(got.size(), 3u) << r.err;
    // Due 300 ms after the setup read, which follows the clock's start by
    // the real time the program takes to make it: a moment, or more on a
    // loaded machine.
    const auto setup = std::find_if(r.calls.begin(), r.calls.end(),
                                    [](const Call &c) { return c.name == "millis"; });
    ASSERT_NE(setup, r.calls.end());
    EXPECT_GE(wrapped(got[0].clockAtReading - setup->value), 301u);
    EXPECT_LE(wrapped(got[0].clockBefore - setup->value), 300u);
    EXPECT_LT(got[0].clockReads, 100u) << "spun on the clock";
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(got[i].clockReads, kReadsWithoutAWait) << "reading " << i + 1 << ": waited";
        EXPECT_GE(wrapped(got[i].clockAtReading - got[i - 1].clockAtReading), 5000u)
            << "reading " << i + 1 << ": no sleep before it";
    }
    EXPECT_EQ(countCalls(r, "serialPutchar"), 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, Schedule,
    ::testing::Values(ScheduleCase{"clock from 0", 0},
                      ScheduleCase{"due past the wrap", 4294967196u},
                      ScheduleCase{"wrap during the first sleep", 4294967296u - 3000},
                      ScheduleCase{"wrap during the second sleep", 4294967296u - 8000}),
    harness::CaseName());

// Each pass leaves the due time further behind the clock. Left unchecked it
// is eventually 2^31 ms behind, reads as ahead and stops the readings; here
// the clock runs 12 days in each five-second sleep, so that happens within
// three passes.
TEST_F(Startup, WeeksOfRunningNeverHoldReadingsBack)
{
    const Outcome r = run({"DOUBLE_CLOCK_RATE=207360", "DOUBLE_FRAMES=4"});
    const std::vector<Pass> got = passes(r);
    ASSERT_EQ(got.size(), 4u) << r.err;
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(got[i].clockReads, kReadsWithoutAWait) << "reading " << i + 1;
}

TEST_F(Startup, FailedReadingSendsNothingAndSamplingGoesOn)
{
    const Outcome r =
        run({"DOUBLE_FRAMES=2"},
            {{"temp=48.3'C\n", 0}, {"VCHI initialization failed\n", 255}, {"temp=47.9'C\n", 0}});
    EXPECT_EQ(r.out,
              std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3\nCORE TEMPERATURE: 47.9");
    EXPECT_EQ(r.err, "\nUnable to read temperature: \"vcgencmd measure_temp > data.txt\" exited "
                     "with status 255; vcgencmd said \"VCHI initialization failed\"");
    EXPECT_EQ(countCalls(r, "serialPutchar"), 6u);
}

class StopDuringAFrame : public Startup, public ::testing::WithParamInterface<const char *> {};

// A stop that comes between the frame's bytes waits for the last of them,
// and then ends the program at once; here SIGTERM is raised right after the
// first byte and after the second.
TEST_P(StopDuringAFrame, TakesEffectAfterItsLastByte)
{
    const Outcome r = run({std::string("DOUBLE_STOP_AT_BYTE=") + GetParam()});
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM) << "status " << r.status;
    EXPECT_EQ(countCalls(r, "serialPutchar"), 3u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, StopDuringAFrame, ::testing::Values("1", "2"));

} // namespace
