// The firmware answer parser, and the command and scratch file around it.

#include "harness.h"
#include "stop_signals.h"
#include "temperature_probe.h"
#include "thermal_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// As the program does at start: the stop signals and the child's end are
// blocked and read through the signalfd that every wait watches.
class StopSignals : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test. A fatal failure here keeps the tests from
    // running, so none of them starts with the stop signals still unblocked.
    void SetUp() override
    {
        Cause why{};
        ASSERT_TRUE(takeStopSignals(&why)) << why.text;
    }
};
// The constant exists for its initialiser, which registers the environment during static
// initialisation, before RUN_ALL_TESTS can look for it. GoogleTest takes ownership of the object
// and deletes it, so nothing here may.
const ::testing::Environment *const kStopSignals =
    ::testing::AddGlobalTestEnvironment(new StopSignals);

// One answer and what must come of it. The last three fields count only where ok is true; refused
// rows fill them with zeros that are never compared.
struct ParseCase {
    const char *what;
    // A std::string and not a C string, so that a row can hold a NUL: the last row passes its
    // length of 9 to keep the ".3" behind it.
    std::string answer;
    bool ok;
    // Carries the sign when it is not zero: "-5.0" gives -5. The rows pin the upper limit from
    // both sides: 2147483647 fits int32_t and is accepted, 2147483648 is refused.
    int32_t whole;
    int32_t tenths;
    // Needed beside whole because an integer has no negative zero: "-0.5" gives whole 0 and tenths
    // 5, and only this flag tells it from 0.5.
    bool negative;
};

// clang-format off
const ParseCase kParseCases[] = {
    // what                          answer                        ok     whole  tenths neg
    {"firmware answer",              "temp=48.3'C\n",              true,  48,    3,     false},
    {"one-digit integer part",       "temp=9.5'C\n",               true,  9,     5,     false},
    {"three-digit integer part",     "temp=100.0'C\n",             true,  100,   0,     false},
    {"frame marker as value",        "temp=38.0'C\n",              true,  38,    0,     false},
    {"zero",                         "temp=0.0'C\n",               true,  0,     0,     false},
    {"below zero",                   "temp=-5.0'C\n",              true,  -5,    0,     true},
    {"below zero, integer part 0",   "temp=-0.5'C\n",              true,  0,     5,     true},
    {"second tenths digit ignored",  "temp=48.35'C\n",             true,  48,    3,     false},
    {"nothing after tenths",         "temp=48.3",                  true,  48,    3,     false},
    {"text before the first '='",    "measure_temp: now temp=47.9'C\n", true, 47, 9,   false},
    {"'=' right at the start",       "=47.9",                      true,  47,    9,     false},
    {"second '=' after the number",  "temp=47.9 max=85.0\n",       true,  47,    9,     false},
    {"largest integer part",         "temp=2147483647.9'C",        true,  2147483647, 9, false},
    {"empty answer",                 "",                           false, 0,     0,     false},
    {"no '='",                       "temp 48.3'C\n",              false, 0,     0,     false},
    {"firmware error text",          "VCHI initialization failed\n", false, 0,   0,     false},
    {"ends after '='",               "temp=",                      false, 0,     0,     false},
    {"ends after '-'",               "temp=-",                     false, 0,     0,     false},
    {"ends in the integer part",     "temp=48",                    false, 0,     0,     false},
    {"ends after '.'",               "temp=48.",                   false, 0,     0,     false},
    {"newline after '.'",            "temp=48.\n",                 false, 0,     0,     false},
    {"letter in the integer part",   "temp=4a.3'C",                false, 0,     0,     false},
    {"letter as tenths",             "temp=48.x'C",                false, 0,     0,     false},
    {"no integer part",              "temp=.5'C",                  false, 0,     0,     false},
    {"sign without digits",          "temp=-.5'C",                 false, 0,     0,     false},
    {"two signs",                    "temp=--5.0'C",               false, 0,     0,     false},
    {"plus sign",                    "temp=+5.0'C",                false, 0,     0,     false},
    {"space before the number",      "temp= 48.3'C",               false, 0,     0,     false},
    {"comma as decimal point",       "temp=48,3'C",                false, 0,     0,     false},
    {"only the first '=' counts",    "a=b temp=48.3'C",            false, 0,     0,     false},
    {"integer part too large",       "temp=2147483648.0'C",        false, 0,     0,     false},
    {"very long integer part",       "temp=" + std::string(4000, '9') + ".0", false, 0, 0, false},
    {"NUL in the integer part",      std::string("temp=4\0.3", 9), false, 0,     0,     false},
};
// clang-format on

TEST(ParseTemperature, AnswersAndTheirReadings)
{
    // The checks inside name the row through c.what and are mostly EXPECTs, so one wrong row does
    // not hide the results of those after it.
    for (const ParseCase &c : kParseCases) {
        // The stream reads straight from the row's bytes. Mode "r" means nothing is written
        // through the pointer despite the const_cast, and the explicit size lets a NUL count as
        // content.
        FILE *stream = fmemopen(const_cast<char *>(c.answer.data()), c.answer.size(), "r");
        if (c.answer.empty())
            stream = fopen("/dev/null", "r"); // fmemopen of no bytes is refused
        ASSERT_NE(stream, nullptr) << c.what;
        // No row expects -1 in whole or tenths, so a parser that reports success without setting
        // one of them is caught.
        TemperatureReading got{-1, -1, false};
        Cause fault{};
        const bool parsed = parseTemperature(stream, &got, &fault);
        fclose(stream);
        // The reason is printed only when the parse failed, since only then does fault describe
        // anything.
        EXPECT_EQ(parsed, c.ok) << c.what << ": " << (parsed ? "parsed" : fault.text);
        // A row wrongly refused has already been reported by the line above; comparing its
        // untouched fields would only add noise.
        if (c.ok && parsed) {
            EXPECT_EQ(got.whole, c.whole) << c.what;
            EXPECT_EQ(got.tenths, c.tenths) << c.what;
            EXPECT_EQ(got.negative, c.negative) << c.what;
        }
    }
}

// Like ParseCase, whole and negative are kept apart: "-500" becomes whole 0, tenths 5, negative
// true. Rounding can also remove the sign: "-40" is nearer to 0.0 than to -0.1, and the reading is
// then not negative.
struct MillidegreesCase {
    const char *text;
    bool ok;
    int32_t whole;
    int32_t tenths;
    bool negative;
};

// A row as GoogleTest prints it, and as ctest names its test: the text.
void PrintTo(const MillidegreesCase &c, std::ostream *os)
{
    *os << ::testing::PrintToString(std::string(c.text));
}

// Each row of the suite becomes a test of its own, so an ASSERT in the body ends that row only.
class ParseMillidegrees : public ::testing::TestWithParam<MillidegreesCase> {};

// The kernel's thermal zone, rounded to the tenth half away from zero, as
// the firmware tool prints it.
TEST_P(ParseMillidegrees, RoundsToTheTenth)
{
    const MillidegreesCase &c = GetParam();
    // A writable copy, because fmemopen takes a non-const buffer. It has to live until the stream
    // is closed, as the stream reads from it.
    std::string text = c.text;
    FILE *stream = text.empty() ? fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(stream, nullptr);
    TemperatureReading got{-1, -1, false};
    Cause fault{};
    const bool parsed = parseMillidegrees(stream, &got, &fault);
    fclose(stream);
    ASSERT_EQ(parsed, c.ok) << (parsed ? "parsed" : fault.text);
    if (c.ok) {
        // Half goes away from zero in both directions: 48350 gives 48.4 while 48349 gives 48.3,
        // and -5050 gives -5.1 while -5049 gives -5.0. A carry reaches the integer part: 127950
        // gives 128.0.
        EXPECT_EQ(got.whole, c.whole);
        EXPECT_EQ(got.tenths, c.tenths);
        EXPECT_EQ(got.negative, c.negative);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Zones, ParseMillidegrees, ::testing::Values(
    //               text              ok     whole  tenths negative
    MillidegreesCase{"48350\n",        true,  48,    4,     false},
    MillidegreesCase{"48349\n",        true,  48,    3,     false},
    MillidegreesCase{"48300",          true,  48,    3,     false},
    MillidegreesCase{"-5049\n",        true,  -5,    0,     true},
    MillidegreesCase{"-5050\n",        true,  -5,    1,     true},
    MillidegreesCase{"-500\n",         true,  0,     5,     true},
    MillidegreesCase{"-40\n",          true,  0,     0,     false},
    MillidegreesCase{"0\n",            true,  0,     0,     false},
    MillidegreesCase{"127950\n",       true,  128,   0,     false},
    MillidegreesCase{"",               false, 0,     0,     false},
    MillidegreesCase{"\n",             false, 0,     0,     false},
    MillidegreesCase{"-\n",            false, 0,     0,     false},
    MillidegreesCase{"48.3\n",         false, 0,     0,     false},
    MillidegreesCase{"48350 x\n",      false, 0,     0,     false},
    MillidegreesCase{"99999999999\n",  false, 0,     0,     false}));
// clang-format on

TEST(ParseTemperature, ReadsNothingAfterTheTenthsDigitAndLeavesTheStreamOpen)
{
    char answer[] = "temp=48.3'C\n";
    // The size leaves out the terminating NUL, so the stream ends where the text does.
    FILE *stream = fmemopen(answer, sizeof answer - 1, "r");
    ASSERT_NE(stream, nullptr);
    TemperatureReading got{};
    Cause fault{};
    ASSERT_TRUE(parseTemperature(stream, &got, &fault)) << fault.text;
    // Once "temp=48.3" is consumed, the apostrophe is the next byte. Getting it shows both that
    // the parser read no further and that it did not close the stream, which stays the caller's to
    // close.
    EXPECT_EQ(fgetc(stream), '\'');
    fclose(stream);
}

TEST(ParseTemperature, ReadsFromTheStreamsCurrentPosition)
{
    char answer[] = "temp=11.1'C temp=48.3'C";
    FILE *stream = fmemopen(answer, sizeof answer - 1, "r");
    ASSERT_NE(stream, nullptr);
    // "temp=11.1'C" is 11 bytes long, so reading starts at the space after it. A parser that
    // rewound the stream would find the first '=' and return 11 instead of 48.
    fseek(stream, 11, SEEK_SET);
    TemperatureReading got{};
    Cause fault{};
    ASSERT_TRUE(parseTemperature(stream, &got, &fault)) << fault.text;
    EXPECT_EQ(got.whole, 48);
    fclose(stream);
}

// readTemperature keeps its answer in a scratch folder, with a stand-in
// vcgencmd first on PATH.
class ReadTemperature : public ::testing::Test {
protected:
    // The working directory and PATH are saved before anything changes them, because both belong
    // to the whole process and would otherwise carry over into later tests.
    void SetUp() override
    {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        oldCwd = here;
        oldPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        work = scratch / "work";
        std::filesystem::create_directories(work);
        // The answer goes into the folder given, not the working directory.
        ASSERT_EQ(chdir(scratch.path.c_str()), 0);
        // The descriptor, not the path, is what readTemperature is given. O_DIRECTORY makes the
        // open fail on anything but a folder, and O_CLOEXEC keeps the descriptor out of the tools
        // that are run.
        folder = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
    }
    // Runs before the members are destroyed, so the process has already left the scratch folder
    // when its ScratchDir goes.
    void TearDown() override
    {
        close(folder);
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        setenv("PATH", oldPath.c_str(), 1);
    }
    void answers(const std::vector<harness::Answer> &list)
    {
        const std::string bin = harness::installStandIn(scratch / "tool", list);
        setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    }
    // The outcome and the reason given for a failure.
    ProbeFailure read(TemperatureReading *got, std::string *why = nullptr,
                      std::string *toolErrors = nullptr)
    {
        // Fresh notes for each call, so a reason left by an earlier failure cannot be taken for
        // this one's.
        ProbeNotes notes{};
        // The null first member means no thermal zone is named, which makes readTemperature run
        // the tool and write its answer into folder.
        const ProbeFailure result = readTemperature(ProbeSource{nullptr, folder}, got, &notes);
        if (why)
            *why = notes.failure.text;
        if (toolErrors)
            *toolErrors = notes.toolErrors;
        return result;
    }

    harness::ScratchDir scratch;
    std::string work;
    std::string oldCwd;
    std::string oldPath;
    // Owned by the fixture: opened in SetUp, closed in TearDown, and -1 until then.
    int folder = -1;
};

TEST_F(ReadTemperature, RunsTheToolAndLeavesItsAnswerInDataTxt)
{
    answers({{"temp=48.3'C\n", 0}});
    TemperatureReading got{};
    ASSERT_EQ(read(&got), ProbeFailure::none);
    EXPECT_EQ(got.whole, 48);
    EXPECT_EQ(got.tenths, 3);
    // The file holds the full answer, including the "'C" and newline that the parser leaves
    // unread.
    EXPECT_EQ(harness::readFile(work + "/data.txt"), "temp=48.3'C\n");
}

TEST_F(ReadTemperature, RewritesAnEarlierDataTxtFromTheStart)
{
    // The old content is 512 bytes against 12 for each new answer. Without truncation the x's
    // would remain behind the new text, and with appending the parser would find 11.1 first.
    harness::writeFile(work + "/data.txt", "temp=11.1'C\n" + std::string(500, 'x'));
    answers({{"temp=48.3'C\n", 0}, {"temp=47.9'C\n", 0}});
    TemperatureReading got{};
    ASSERT_EQ(read(&got), ProbeFailure::none);
    EXPECT_EQ(got.whole, 48);
    // The second run must replace the first answer too. Both have the same length, so here only
    // the value shows which one was read.
    ASSERT_EQ(read(&got), ProbeFailure::none);
    EXPECT_EQ(got.whole, 47);
    EXPECT_EQ(got.tenths, 9);
    EXPECT_EQ(harness::readFile(work + "/data.txt"), "temp=47.9'C\n");
}

struct FailureCase {
    const char *what;
    // Text for standard output, exit status, and optionally a shell command to run. The hanging
    // row sleeps for 5 seconds, well past the 2000 ms its reason names.
    harness::Answer answer;
    const char *reason; // part of the reason given
    ProbeFailure kind;  // what the advice is chosen from
};

// clang-format off
const FailureCase kFailures[] = {
    {"firmware tool fails", {"VCHI initialization failed\n", 255}, "exited with status 255",
     ProbeFailure::noFirmwareAccess},
    {"no access to the firmware, said on standard error", {"", 255, "echo 'failed to open vchiq instance' >&2"},
     "exited with status 255", ProbeFailure::noFirmwareAccess},
    {"tool fails after a good-looking answer", {"temp=48.3'C\n", 1}, "exited with status 1",
     ProbeFailure::exited},
    {"answer without a number", {"temp=abc\n", 0}, "no digit after '='", ProbeFailure::badAnswer},
    {"answer cut short", {"temp=48.", 0}, "ends before its tenths digit", ProbeFailure::badAnswer},
    {"no answer at all", {"", 0}, "empty", ProbeFailure::badAnswer},
    {"tool hangs", {"", 0, "exec sleep 5"}, "took longer than 2000 ms", ProbeFailure::timedOut},
};
// clang-format on

TEST_F(ReadTemperature, FailsOnABadRunOrAnswerAfterAGoodReading)
{
    for (const FailureCase &c : kFailures) {
        // The good answer comes first so that data.txt already holds a valid 48.3 when the bad run
        // starts. If that old content were read again, the second read would wrongly return none.
        answers({{"temp=48.3'C\n", 0}, c.answer});
        TemperatureReading got{};
        ASSERT_EQ(read(&got), ProbeFailure::none) << c.what;
        std::string why;
        const ProbeFailure kind = read(&got, &why);
        EXPECT_NE(kind, ProbeFailure::none) << c.what;
        // Only a part of the reason is searched for, since the full text may go on with the tool's
        // own words.
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        // Where the firmware's device is there and closed to this user, any
        // failure is taken for no access.
        if (c.kind != ProbeFailure::exited || access("/dev/vcio", F_OK) != 0) {
            EXPECT_EQ(kind, c.kind) << c.what;
        }
    }
}

// As a shell does, the search goes on past a vcgencmd that cannot be run
// (its interpreter missing) to the next one in PATH, and names the first
// error only when none runs.
TEST_F(ReadTemperature, RunsTheFirstToolInPathThatCanBeRun)
{
    const std::string broken = scratch / "broken";
    std::filesystem::create_directories(broken);
    harness::writeFile(broken + "/vcgencmd", "#!/nonexistent/interpreter\n");
    // With the execute bit set, the script looks runnable and fails only when it is executed: the
    // kernel then reports the missing interpreter as "No such file or directory", although the
    // script itself exists.
    ASSERT_EQ(chmod((broken + "/vcgencmd").c_str(), 0755), 0);
    answers({{"temp=48.3'C\n", 0}});
    const std::string withTool = getenv("PATH");
    TemperatureReading got{};
    std::string why;
    setenv("PATH", (broken + ":" + withTool).c_str(), 1);
    const ProbeFailure ran = read(&got, &why);
    // Now the broken script is the only candidate. This second read also overwrites why, so the
    // checks below see the reason of this run and not of the first.
    setenv("PATH", broken.c_str(), 1);
    const ProbeFailure none = read(&got, &why);
    if (harness::underEmulator()) {
        // The emulated child cannot say its exec failed: it exits 127.
        EXPECT_TRUE(ran == ProbeFailure::none || why.find("status 127") != std::string::npos)
            << why;
        return;
    }
    EXPECT_EQ(ran, ProbeFailure::none);
    EXPECT_EQ(none, ProbeFailure::cannotRun);
    // The path is that of the script, while the error text is about its interpreter.
    EXPECT_EQ(why, "cannot run " + broken + "/vcgencmd: No such file or directory");
}

TEST_F(ReadTemperature, FailsWhenTheToolIsNotOnThePath)
{
    const std::string empty = scratch / "empty";
    std::filesystem::create_directories(empty);
    // The name is there but no chmod makes it executable, so the search passes over it. The
    // outcome is notOnPath, unlike the cannotRun of a file that may be executed and then fails.
    harness::writeFile(empty + "/vcgencmd", "not executable\n");
    setenv("PATH", empty.c_str(), 1);
    TemperatureReading got{};
    std::string why;
    EXPECT_EQ(read(&got, &why), ProbeFailure::notOnPath);
    EXPECT_EQ(why, "vcgencmd was not found in PATH (" + empty + ")");
}

// data.txt is opened by name once, by the program, and handed to the tool as
// its standard output: no shell opens it again by name, which someone who
// may write the folder could have turned into a link in between.
TEST_F(ReadTemperature, OpensDataTxtByNameOnlyOnce)
{
    answers({{"temp=48.3'C\n", 0}});
    // IN_NONBLOCK is what ends the loop below: once the queue is empty, the read returns -1
    // instead of waiting for another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is on the folder and has to be in place before the reading, since inotify reports
    // nothing that happened earlier. Events for files inside a watched folder carry the file's
    // name.
    ASSERT_GE(inotify_add_watch(watch, work.c_str(), IN_OPEN), 0);
    TemperatureReading got{};
    ASSERT_EQ(read(&got), ProbeFailure::none);
    size_t opens = 0;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char events[4096];
    // The leading :: is needed: inside this fixture, plain read is the helper that takes a
    // temperature. One call can return several events, which the inner loop walks through.
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            // Events on the folder itself have len 0 and no name, so len is tested before name is
            // looked at.
            if (event->len > 0 && strcmp(event->name, "data.txt") == 0)
                ++opens;
            // Records vary in size: len counts the name with its padding, so header plus len leads
            // exactly to the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    EXPECT_EQ(opens, 1u);
    // Comes after the counting because it opens data.txt by name itself.
    EXPECT_EQ(harness::readFile(work + "/data.txt"), "temp=48.3'C\n");
}

// The processor's zone is the one whose type is cpu-thermal, wherever it
// stands; without one, thermal_zone0.
TEST(FindThermalZone, TakesTheProcessorsZone)
{
    harness::ScratchDir root;
    char path[512];
    // The root is still empty here: the call succeeds and gives the default path without any zone
    // being present.
    ASSERT_TRUE(findThermalZone(root.path.c_str(), path, sizeof path));
    EXPECT_EQ(std::string(path), root / "thermal_zone0/temp");
    const char *types[] = {"soc-thermal\n", "gpu-thermal\n"};
    for (size_t i = 0; i < 2; ++i) {
        // Makes zones 0 and 3, leaving a gap between them. Neither has the wanted type, so the
        // default still applies below.
        const std::string zone = root / ("thermal_zone" + std::to_string(i * 3));
        std::filesystem::create_directories(zone);
        harness::writeFile(zone + "/type", types[i]);
    }
    ASSERT_TRUE(findThermalZone(root.path.c_str(), path, sizeof path));
    EXPECT_EQ(std::string(path), root / "thermal_zone0/temp");
    // Zone 2 now stands between two others of the wrong type, with number 1 missing. The search
    // must neither stop at the gap nor settle for zone 0. The type also has to match despite the
    // newline that ends the file.
    std::filesystem::create_directories(root / "thermal_zone2");
    harness::writeFile(root / "thermal_zone2/type", "cpu-thermal\n");
    ASSERT_TRUE(findThermalZone(root.path.c_str(), path, sizeof path));
    EXPECT_EQ(std::string(path), root / "thermal_zone2/temp");
}

// A thermal zone's reading runs no tool and writes no data.txt.
TEST_F(ReadTemperature, FromAThermalZoneRunsNoTool)
{
    answers({{"temp=11.1'C\n", 0}});
    const std::string zone = scratch / "temp";
    harness::writeFile(zone, "48350\n");
    TemperatureReading got{};
    ProbeNotes notes{};
    // The folder is given as well, so the missing data.txt below shows that naming a zone keeps
    // the tool path from being taken, not that there was nowhere to write.
    const ProbeSource fromZone{zone.c_str(), folder};
    ASSERT_EQ(readTemperature(fromZone, &got, &notes), ProbeFailure::none) << notes.failure.text;
    EXPECT_EQ(got.whole, 48);
    EXPECT_EQ(got.tenths, 4);
    EXPECT_FALSE(std::filesystem::exists(work + "/data.txt"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "tool/replies/calls"));
    std::filesystem::remove(zone);
    EXPECT_EQ(readTemperature(fromZone, &got, &notes), ProbeFailure::thermalZone);
    EXPECT_EQ(std::string(notes.failure.text),
              "cannot open " + zone + ": No such file or directory");
    // This time the file opens but has no digits. The kind is the same as for a missing file, so
    // only the text tells the two apart.
    harness::writeFile(zone, "\n");
    EXPECT_EQ(readTemperature(fromZone, &got, &notes), ProbeFailure::thermalZone);
    EXPECT_EQ(std::string(notes.failure.text), zone + ": it holds no number");
}

// What the tool said stands after the cause, one short line however much
// it said, with nothing in it a terminal would act on.
TEST_F(ReadTemperature, AFailureCarriesTheToolsOwnWords)
{
    // Starts with the escape sequence that clears a terminal, followed by far more text than one
    // line should carry.
    const std::string flood = "\x1b[2J" + std::string(200000, 'y') + "\n";
    // One answer for each of the three reads below: a failing exit with a message, a clean exit
    // with text that is no temperature, and a failing exit with the flood.
    answers({{"Can't open device file: /dev/vcio\n", 255},
             {"error=2 error_msg=\"Command not registered\"\n", 0},
             {flood, 1}});
    TemperatureReading got{};
    std::string why;
    EXPECT_NE(read(&got, &why), ProbeFailure::none);
    EXPECT_EQ(why, "\"vcgencmd measure_temp > data.txt\" exited with status 255; vcgencmd said "
                   "\"Can't open device file: /dev/vcio\"");
    EXPECT_NE(read(&got, &why), ProbeFailure::none);
    // Parsing starts after the first '=', takes the 2 and then meets a space where a digit or '.'
    // must stand. The tool's own quotes appear as \x22, so they cannot be confused with the ones
    // put around its words.
    EXPECT_EQ(why, "the answer's number has a character other than a digit before '.'; "
                   "vcgencmd said \"error=2 "
                   "error_msg=\\x22Command not registered\\x22\"");
    EXPECT_NE(read(&got, &why), ProbeFailure::none);
    // The cut is at 80 bytes of the original text, counted before escaping: 1 for the escape
    // character, 3 for "[2J" and 76 of the y's. The escape character then takes four characters to
    // print, and "..." marks the cut.
    EXPECT_EQ(why, "\"vcgencmd measure_temp > data.txt\" exited with status 1; vcgencmd said "
                   "\"\\x1b[2J" +
                       std::string(76, 'y') + "...\"");
}

struct SearchPathCase {
    const char *path; // nullptr: unset
    const char *kept; // nullptr: the system's default path
};

// A row as GoogleTest prints it, and as ctest names its test: the PATH.
void PrintTo(const SearchPathCase &c, std::ostream *os)
{
    // Writing a null char pointer to a stream is undefined, so the unset case needs its own text.
    if (c.path == nullptr)
        *os << "PATH unset";
    else
        *os << "PATH=" << c.path;
}

class SearchPath : public ::testing::TestWithParam<SearchPathCase> {};

// Only absolute entries name the same folders from any working directory.
TEST_P(SearchPath, KeepsOnlyAbsoluteEntries)
{
    const SearchPathCase &c = GetParam();
    const char *path = getenv("PATH");
    // Copied, because the pointer from getenv may no longer be valid once PATH is changed.
    const std::string before = path != nullptr ? path : "";
    if (c.path != nullptr)
        setenv("PATH", c.path, 1);
    else
        unsetenv("PATH");
    // An empty entry means the working directory just as "." does, so "/usr/bin::/bin:" becomes
    // "/usr/bin:/bin". For ":bin:." nothing is left, and the system's default is set in place of
    // an empty PATH.
    keepAbsoluteSearchPath();
    char fallback[1024] = "";
    // The expected default is asked of the system at run time, as it differs between systems and
    // cannot be written into the table.
    confstr(_CS_PATH, fallback, sizeof fallback);
    const char *now = getenv("PATH");
    // Also copied before PATH is put back. "(unset)" matches no row, so a PATH that ends up
    // missing fails the test instead of crashing it.
    const std::string kept = now != nullptr ? now : "(unset)";
    setenv("PATH", before.c_str(), 1);
    EXPECT_EQ(kept, c.kept != nullptr ? c.kept : fallback);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Paths, SearchPath, ::testing::Values(
    //             PATH                              kept
    SearchPathCase{"/usr/local/bin:/usr/bin:/bin",   "/usr/local/bin:/usr/bin:/bin"},
    SearchPathCase{".:/usr/bin",                     "/usr/bin"},
    SearchPathCase{"bin:/usr/bin:./bin:../x",        "/usr/bin"},
    SearchPathCase{"/usr/bin::/bin:",                "/usr/bin:/bin"},
    SearchPathCase{":bin:.",                         nullptr},
    SearchPathCase{"",                               nullptr},
    SearchPathCase{nullptr,                          nullptr}));
// clang-format on

TEST_F(ReadTemperature, KeepsOnlyTheStartOfAFloodOnStandardError)
{
    // Sends 300000 x's to standard error beside a good answer and a zero exit status.
    answers({{"temp=48.3'C\n", 0, "head -c 300000 /dev/zero | tr '\\0' x >&2"}});
    TemperatureReading got{};
    std::string said;
    ASSERT_EQ(read(&got, nullptr, &said), ProbeFailure::none);
    // The kept text fills the array up to the one byte its terminating NUL needs. The run still
    // counts as good, so a noisy tool neither fails nor stalls the reading.
    EXPECT_EQ(said, std::string(sizeof(ProbeNotes::toolErrors) - 1, 'x'));
    EXPECT_EQ(got.whole, 48);
}

// A directory the program may not write keeps the last data.txt as it was;
// its reading must not come back as a new one. Root writes anywhere, so the
// reading is taken by a child that gives up root first.
TEST_F(ReadTemperature, NeverReportsAStaleDataTxt)
{
    answers({{"temp=48.3'C\n", 0}});
    harness::writeFile(work + "/data.txt", "temp=41.0'C\n");
    ASSERT_EQ(chmod((work + "/data.txt").c_str(), 0444), 0);
    ASSERT_EQ(chmod(work.c_str(), 0555), 0);
    ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
    harness::Child child = harness::forkOwned([&] {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. When the tests do not run as root, nothing has to be given up.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        TemperatureReading got{};
        ProbeNotes notes{};
        // _exit ends the child at once, without the exit handlers and test teardown that belong to
        // the parent. The folder descriptor still works here, since O_CLOEXEC acts on exec and not
        // on fork.
        _exit(readTemperature(ProbeSource{nullptr, folder}, &got, &notes) != ProbeFailure::none
                  ? 0
                  : 1);
    });
    const int status = harness::waitForExit(child, 60000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the old reading was reported; 3: could not drop root";
    // Gives the owner write permission again, without which the folder's entries could not be
    // deleted by an ordinary user.
    chmod(work.c_str(), 0755);
}

} // namespace
