// Start-up and the sampling schedule: the program's own main, linked against
// a scripted hardware library (double/hardware_double.cpp), with a stand-in
// vcgencmd.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <sys/wait.h>

namespace {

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
        harness::Child child = harness::launch({PROGRAM}, scratch.path, bin, {env});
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
    const Outcome r = run({"DOUBLE_SLEEPS=1"});
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls[0].name, "serialOpen");
    EXPECT_EQ(r.calls[0].target, "/dev/ttyAMA0");
    EXPECT_EQ(r.calls[0].value, 115200u);
    EXPECT_EQ(r.calls[1].name, "wiringPiSetup");
    for (const Call &c : r.calls) {
        if (c.name == "serialPutchar") {
            EXPECT_EQ(c.target, "opened") << "written to another descriptor than the one opened";
        }
    }
}

TEST_F(Startup, OpensTheDeviceNamedOnTheCommandLine)
{
    const std::string bin = harness::installStandIn(scratch / "tool", {{"temp=48.3'C\n", 0}});
    harness::Child child =
        harness::launch({PROGRAM, "/dev/serial0"}, scratch.path, bin,
                        {{"DOUBLE_LOG=" + (scratch / "calls.log"), "DOUBLE_SLEEPS=1"}});
    const int status = harness::waitForExit(child, 30000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.stderrText;
    EXPECT_EQ(harness::readFile(scratch / "calls.log").substr(0, 31),
              "serialOpen /dev/serial0 115200\n");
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

TEST_F(Startup, AnySetupResultButMinusOneIsSuccess)
{
    for (const char *result : {"0", "1", "-2", "255"}) {
        const Outcome r = run({std::string("DOUBLE_SETUP_RESULT=") + result, "DOUBLE_SLEEPS=1"});
        ASSERT_TRUE(WIFEXITED(r.status)) << result;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << result;
        EXPECT_EQ(r.out, std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3") << result;
    }
}

TEST_F(Startup, ConsoleTextOfTwoReadings)
{
    const Outcome r = run({"DOUBLE_SLEEPS=2"}, {{"temp=48.3'C\n", 0}, {"temp=47.9'C\n", 0}});
    EXPECT_EQ(r.out,
              std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3\nCORE TEMPERATURE: 47.9");
    EXPECT_EQ(r.err, "");
}

// The clock values read from setup to each reading, and how many times the
// clock was read before each one.
struct Pass {
    uint64_t clockAtReading; // the last clock value read before the frame
    size_t clockReads;       // before the frame, since the previous sleep or setup
    uint64_t sleep;          // the delay that followed
};

std::vector<Pass> passes(const Outcome &r)
{
    std::vector<Pass> out;
    Pass current{0, 0, 0};
    bool sent = false;
    for (const Call &c : r.calls) {
        if (c.name == "millis" && !sent) {
            current.clockAtReading = c.value;
            ++current.clockReads;
        } else if (c.name == "serialPutchar") {
            sent = true;
        } else if (c.name == "delay") {
            current.sleep = c.value;
            out.push_back(current);
            current = Pass{0, 0, 0};
            sent = false;
        }
    }
    return out;
}

struct ScheduleCase {
    const char *what;
    uint32_t clockStart;
};

// The double moves the clock on 1 ms per read, so the setup read gives
// start, and the first reading follows the read that gives start + 301:
// start + 300, the due time itself, still waits.
TEST_F(Startup, FirstReadingStrictlyPastSetupPlus300ThenNoWaitAcrossTheWrap)
{
    const ScheduleCase cases[] = {
        {"clock from 0", 0},
        {"clock mid-range", 123456},
        {"due time past the wrap", 4294967196u}, // 2^32 - 100
        {"wrap during the first sleep", 4294967296u - 3000},
        {"wrap during a later sleep", 4294967296u - 12000},
        {"clock at its last value", 4294967295u},
    };
    for (const ScheduleCase &c : cases) {
        const Outcome r =
            run({"DOUBLE_CLOCK_START=" + std::to_string(c.clockStart), "DOUBLE_SLEEPS=5"});
        const std::vector<Pass> got = passes(r);
        ASSERT_EQ(got.size(), 5u) << c.what;
        EXPECT_EQ(got[0].clockAtReading, (c.clockStart + 301u) & 0xFFFFFFFFu) << c.what;
        EXPECT_EQ(got[0].clockReads, 302u)
            << c.what << ": setup read, then polls up to start + 301";
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_EQ(got[i].clockReads, 1u) << c.what << ", reading " << i + 1 << ": waited";
        for (const Pass &p : got)
            EXPECT_EQ(p.sleep, 5000u) << c.what;
        EXPECT_EQ(countCalls(r, "serialPutchar"), 15u) << c.what;
    }
}

// Each pass leaves the due time further behind the clock. Left unchecked it
// is eventually 2^31 ms behind, reads as ahead and stops the readings; here
// each sleep jumps the clock 12 days, so that happens within three passes.
TEST_F(Startup, WeeksOfRunningNeverHoldReadingsBack)
{
    const Outcome r = run({"DOUBLE_SLEEP_ADVANCE=1036800000", "DOUBLE_SLEEPS=8"});
    const std::vector<Pass> got = passes(r);
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(got[i].clockReads, 1u) << "reading " << i + 1;
}

TEST_F(Startup, FailedReadingSendsNothingAndSamplingGoesOn)
{
    const Outcome r =
        run({"DOUBLE_SLEEPS=3"},
            {{"temp=48.3'C\n", 0}, {"VCHI initialization failed\n", 255}, {"temp=47.9'C\n", 0}});
    EXPECT_EQ(r.out,
              std::string(kStartedText) + "\nCORE TEMPERATURE: 48.3\nCORE TEMPERATURE: 47.9");
    EXPECT_EQ(r.err, "\nUnable to read temperature: \"vcgencmd measure_temp > data.txt\" exited "
                     "with status 255");
    EXPECT_EQ(countCalls(r, "serialPutchar"), 6u);
    EXPECT_EQ(countCalls(r, "delay"), 3u);
}

// A stop that comes between the frame's bytes waits for the last of them;
// here SIGTERM is raised right after the first and after the second.
TEST_F(Startup, AStopDuringAFrameTakesEffectAfterItsLastByte)
{
    for (const char *at : {"1", "2"}) {
        const Outcome r = run({std::string("DOUBLE_STOP_AT_BYTE=") + at});
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM)
            << "byte " << at << ": status " << r.status;
        EXPECT_EQ(countCalls(r, "serialPutchar"), 3u) << "byte " << at;
        EXPECT_EQ(countCalls(r, "delay"), 0u) << "byte " << at << ": went on after the frame";
    }
}

} // namespace
