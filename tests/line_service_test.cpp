// The line's service as systemd shows it, on strings: systemctl show's
// output read by key (systemd 252's and 257's, as they print it), the
// journal's export format, the choice among a line's units, and the words
// a running service was given read by the program's own command line.

#include "cases.h"
#include "command_line.h"
#include "journal_export.h"
#include "line_service.h"
#include "unit_properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::operator<<;

// Pins the reader's rules on a hand-written text of two blocks: a block becomes one unit, a
// repeated key keeps each of its values in order, and a key that is absent reads as an empty
// string.
TEST(UnitProperties, AreReadByKeyOneUnitABlock)
{
    // systemd's order, not the order asked; a key a line per value; a blank
    // line between units.
    const std::string text = "Id=tempserial@ttyV0.service\n"
                             "Names=tempserial@ttyV0.service\n"
                             "EnvironmentFiles=/etc/default/tempserial (ignore_errors=yes)\n"
                             "EnvironmentFiles=/etc/ts/a b (ignore_errors=no)\n"
                             "StatusText=CORE TEMPERATURE: 48.3 = sent\n"
                             "\n"
                             "Id=tempserial.service\n"
                             "LoadState=not-found\n";
    const std::vector<UnitProperties> units = parseUnitProperties(text);
    // An ASSERT, since the lines below index units[0] and units[1]; a wrong count must end the
    // test before they run.
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].value("Id"), "tempserial@ttyV0.service");
    // The value holds an '=' of its own: only the first one on the line parts key from value, so "
    // = sent" stays in the text.
    EXPECT_EQ(units[0].value("StatusText"), "CORE TEMPERATURE: 48.3 = sent");
    // LoadState stands only in the second block, so this also shows that properties do not leak
    // from one unit into another.
    EXPECT_EQ(units[0].value("LoadState"), "");
    const std::vector<std::string> files = units[0].values("EnvironmentFiles");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(environmentFilePath(files[0]), "/etc/default/tempserial");
    // The path contains a space, so the trailing "(ignore_errors=no)" has to be cut off as a
    // suffix; stopping at the first space would give "/etc/ts/a".
    EXPECT_EQ(environmentFilePath(files[1]), "/etc/ts/a b");
    EXPECT_EQ(units[1].value("LoadState"), "not-found");
    EXPECT_TRUE(parseUnitProperties("").empty());
    // Neither blank lines nor a line without '=' may open a unit, so no unit without properties
    // comes out.
    EXPECT_TRUE(parseUnitProperties("\n\nnot a property\n").empty());
}

// Reads a whole corpus file into a string. A file that cannot be opened gives "" rather than an
// error, so a caller has to notice the empty text itself. TEMPSERIAL_CORPUS, the directory, must
// be defined when this is compiled.
std::string corpusFile(const std::string &name)
{
    // Binary, because journal exports carry raw length bytes that must arrive unchanged.
    std::ifstream in(std::string(TEMPSERIAL_CORPUS) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What systemd 252 (Debian 12) and 257 (Debian 13) printed for
// tempserial@ttyV0.service in each state, in the booted containers.
struct ShownCase {
    const char *what; // the corpus file under unit_properties_fuzzer/
    // How many blocks the file holds; only the first is turned into a service and compared with
    // the fields below.
    size_t units;
    ServiceState state;
    bool pid;           // a main process
    const char *result; // Result=
    // Empty where the row has no failed process to tell of, as in the running and masked rows.
    const char *ended;  // how its process ended
    bool invocation;    // InvocationID= kept
};

class Shown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(Shown, IsReadAsSystemdPrintedIt)
{
    const ShownCase &c = GetParam();
    const std::string text = corpusFile(std::string("unit_properties_fuzzer/") + c.what);
    // Tells a missing or empty corpus file apart from a parser that finds no units, which the
    // count below would otherwise report.
    ASSERT_FALSE(text.empty()) << "no corpus file " << c.what;
    const std::vector<UnitProperties> units = parseUnitProperties(text);
    ASSERT_EQ(units.size(), c.units);
    const LineService s = serviceFromProperties("u", units[0]);
    EXPECT_EQ(s.state, c.state);
    // Only the presence of a process is compared, since the number itself is whatever the system
    // gave out when the output was captured.
    EXPECT_EQ(s.mainPid > 0, c.pid);
    EXPECT_EQ(s.lastRun.result, c.result);
    EXPECT_EQ(s.lastRun.ended, c.ended);
    // The sense is turned round: the row says whether an ID is kept, the left side whether it is
    // missing.
    EXPECT_EQ(s.lastRun.invocation.empty(), !c.invocation);
    EXPECT_FALSE(s.names.empty());
    EXPECT_EQ(s.names.front(), s.id);
}

// Each state appears once per systemd version with the same expectations, so a difference in how
// the two print it must not show in the result. The restarting and failed rows agree in all but
// the state: both have no process, "exit-code" and status 2, so neither the result nor the missing
// process can tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Systemd252And257, Shown,
    ::testing::Values(
        ShownCase{"252-running-and-absent", 2, ServiceState::running, true, "success", "", true},
        ShownCase{"257-running-and-absent", 2, ServiceState::running, true, "success", "", true},
        ShownCase{"252-restarting", 1, ServiceState::restarting, false, "exit-code",
                  "exited with status 2", true},
        ShownCase{"257-restarting", 1, ServiceState::restarting, false, "exit-code",
                  "exited with status 2", true},
        ShownCase{"252-failed", 1, ServiceState::stopped, false, "exit-code",
                  "exited with status 2", true},
        ShownCase{"257-failed", 1, ServiceState::stopped, false, "exit-code",
                  "exited with status 2", true},
        ShownCase{"252-masked", 1, ServiceState::masked, false, "success", "", false},
        ShownCase{"257-masked", 1, ServiceState::masked, false, "success", "", false}),
    harness::CaseName());

// A plain TEST beside the parameterized ones of the same name. GoogleTest puts the instantiation's
// prefix before the latter, "Systemd252And257/Shown", so the two remain separate suites and their
// different fixture classes do not clash.
TEST(Shown, ListsEachEnvironmentFileAndDropInAsSystemdPrintsThem)
{
    for (const char *version : {"252", "257"}) {
        const std::vector<UnitProperties> units = parseUnitProperties(
            corpusFile(std::string("unit_properties_fuzzer/") + version + "-running-and-absent"));
        ASSERT_EQ(units.size(), 2u) << version;
        const std::vector<std::string> lines = units[0].values("EnvironmentFiles");
        // Sized beforehand because std::transform assigns through files.begin() and does not
        // append.
        std::vector<std::string> files(lines.size());
        std::transform(lines.begin(), lines.end(), files.begin(), environmentFilePath);
        EXPECT_EQ(files, (std::vector<std::string>{"/etc/default/tempserial", "/etc/ts dir/x"}))
            << version;
        // Drop-ins come as one property holding a quoted list, hence value() and splitPathList(),
        // where the environment files above repeat their key and need values(). The second path
        // has a space in its name, so splitting at blanks alone would give three paths.
        EXPECT_EQ(
            splitPathList(units[0].value("DropInPaths")),
            (std::vector<std::string>{"/etc/systemd/system/tempserial@ttyV0.service.d/x.conf",
                                      "/etc/systemd/system/tempserial@ttyV0.service.d/y z.conf"}))
            << version;
        // A unit that does not exist still has its own block with its Id, after that of the
        // running one.
        EXPECT_EQ(units[1].value("Id"), "tempserial@ttyNONE.service") << version;
    }
}

TEST(JournalExport, ReadsWhatSystemdsJournalPrinted)
{
    for (const char *version : {"252", "257"}) {
        const std::vector<JournalEntry> entries = parseJournalExport(
            corpusFile(std::string("journal_export_fuzzer/") + version + "-a-failed-start"));
        std::string result;
        std::string said;
        for (const JournalEntry &e : entries) {
            // has() keeps an entry without the field from wiping out a result already found; of
            // several entries with it, the last one wins.
            if (e.has("UNIT_RESULT"))
                result = e.field("UNIT_RESULT");
            // rfind with position 0 is a test for the start of the text, so messages that merely
            // mention the program further on are passed over.
            if (e.field("MESSAGE").rfind("tempserial: ", 0) == 0)
                said = e.field("MESSAGE");
        }
        // A lower bound only: it catches a reader that gives up early without tying the test to
        // the exact length of either capture.
        EXPECT_GT(entries.size(), 5u) << version;
        EXPECT_EQ(result, "exit-code") << version;
        EXPECT_EQ(said, "tempserial: unrecognized option '--bogus'") << version;
        const std::vector<JournalEntry> last = parseJournalExport(corpusFile(
            std::string("journal_export_fuzzer/") + version + "-last-entry-after-a-stop"));
        ASSERT_EQ(last.size(), 1u) << version;
        EXPECT_FALSE(last[0].field("INVOCATION_ID").empty()) << version;
    }
}

struct PathListCase {
    const char *what;
    const char *list;
    std::vector<std::string> paths;
};

class PathList : public ::testing::TestWithParam<PathListCase> {};

TEST_P(PathList, IsSplitAsSystemctlQuotesIt)
{
    EXPECT_EQ(splitPathList(GetParam().list), GetParam().paths);
}

// The text is shown here as C++ literals: in "an escaped quote" the list itself is "/a/b\"c
// d.conf" within quotes, and the backslash goes while the inner quote stays. An empty list gives
// no paths, not one empty path, and a quote that is never closed runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    DropInPaths, PathList,
    ::testing::Values(
        PathListCase{"none", "", {}},
        PathListCase{"one", "/etc/systemd/system/x.d/a.conf", {"/etc/systemd/system/x.d/a.conf"}},
        PathListCase{"two", "/a/b.conf /c/d.conf", {"/a/b.conf", "/c/d.conf"}},
        PathListCase{"a space, quoted", "/a/b.conf \"/c/d e.conf\"", {"/a/b.conf", "/c/d e.conf"}},
        PathListCase{"an escaped quote", "\"/a/b\\\"c d.conf\"", {"/a/b\"c d.conf"}},
        PathListCase{"an unended quote", "\"/a/b c", {"/a/b c"}}),
    harness::CaseName());

// Builds an export by hand to cover both forms of a field: KEY=VALUE on one line, and a key alone
// on its line followed by an eight-byte little-endian length, the bytes and a newline. A blank
// line ends an entry.
TEST(JournalExport, ReadsTextAndSizedFieldsEntryByEntry)
{
    std::string bytes = "__CURSOR=s=1\nMESSAGE=Started x.\nINVOCATION_ID=abc\n\n";
    bytes += "_SYSTEMD_INVOCATION_ID=abc\nMESSAGE\n";
    const std::string multi = "line one\nline two";
    // The low byte of the length: "line one\nline two" is 8 + 1 + 8 = 17 bytes, so this is 17 and
    // the seven zero bytes added next complete the 64-bit number. A text of 256 bytes or more
    // would need a second length byte.
    bytes += std::string(1, static_cast<char>(multi.size()));
    // The first newline closes the field, the second closes the entry.
    bytes += std::string(7, '\0') + multi + "\n\n";
    const std::vector<JournalEntry> entries = parseJournalExport(bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].field("MESSAGE"), "Started x.");
    EXPECT_EQ(entries[0].field("INVOCATION_ID"), "abc");
    // Keys are matched whole and within one entry: neither the similar INVOCATION_ID here nor the
    // real field in the next entry may answer for it.
    EXPECT_FALSE(entries[0].has("_SYSTEMD_INVOCATION_ID"));
    // The newline inside the value is data, covered by the length, and must not end the field.
    EXPECT_EQ(entries[1].field("MESSAGE"), multi);
    // A sized field cut short ends the reading, the entries before it kept.
    const std::vector<JournalEntry> cut = parseJournalExport(bytes.substr(0, bytes.size() - 5));
    // Five bytes fewer takes away both newlines and "two", leaving 14 of the 17 promised. The
    // second entry survives through the field read before the cut; its MESSAGE is dropped whole,
    // not kept shortened.
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_FALSE(cut[1].has("MESSAGE"));
    // The length is the largest 64-bit number, so adding it to a position would wrap round. It has
    // to be refused, and an entry without a single complete field is not returned.
    EXPECT_TRUE(parseJournalExport("MESSAGE\n\xff\xff\xff\xff\xff\xff\xff\xff").empty());
}

struct StateCase {
    const char *what;
    const char *shown;
    ServiceState state;
};

class StateOf : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateOf, IsSystemdsOwn)
{
    const std::vector<UnitProperties> units = parseUnitProperties(GetParam().shown);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(serviceFromProperties("u", units[0]).state, GetParam().state);
}

// ActiveState alone does not settle the state: "activating" counts as running when SubState is
// "start", even without a MainPID, and as restarting when it is "auto-restart". Failed and
// inactive both come out as stopped. Some rows leave out keys, which the choice must bear.
INSTANTIATE_TEST_SUITE_P(
    Units, StateOf,
    ::testing::Values(
        StateCase{"running", "LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=9\n",
                  ServiceState::running},
        StateCase{"starting", "LoadState=loaded\nActiveState=activating\nSubState=start\n",
                  ServiceState::running},
        StateCase{"restarting", "LoadState=loaded\nActiveState=activating\nSubState=auto-restart\n",
                  ServiceState::restarting},
        StateCase{"failed", "LoadState=loaded\nActiveState=failed\nSubState=failed\n",
                  ServiceState::stopped},
        StateCase{"stopped", "LoadState=loaded\nActiveState=inactive\nSubState=dead\n",
                  ServiceState::stopped},
        StateCase{"masked", "LoadState=masked\nActiveState=inactive\nUnitFileState=masked\n",
                  ServiceState::masked},
        StateCase{"masked at run time",
                  "LoadState=masked\nActiveState=inactive\nUnitFileState=masked-runtime\n",
                  ServiceState::masked},
        StateCase{"a bad setting", "LoadState=bad-setting\nActiveState=inactive\n",
                  ServiceState::cannotLoad},
        StateCase{"not found", "LoadState=not-found\nActiveState=inactive\n",
                  ServiceState::notFound}),
    harness::CaseName());

struct ChoiceCase {
    const char *what;
    std::vector<std::string> shown; // each candidate's properties
    // Names of the units that hold the line, to be matched against the candidates' own names.
    std::vector<std::string> holders;
    // Index into shown, or -1 when no candidate will do.
    int chosen;
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

// Parses each candidate on its own and insists on exactly one unit from it, so that positions in
// units match those in shown and the returned index can be compared directly.
TEST_P(Choice, IsTheLinesOwnService)
{
    std::vector<UnitProperties> units;
    for (const std::string &text : GetParam().shown) {
        const std::vector<UnitProperties> one = parseUnitProperties(text);
        ASSERT_EQ(one.size(), 1u);
        units.push_back(one[0]);
    }
    EXPECT_EQ(chooseService(units, GetParam().holders), GetParam().chosen);
}

const std::string kAbsentUnit = "LoadState=not-found\nActiveState=inactive\n";
const std::string kStoppedUnit = "LoadState=loaded\nActiveState=inactive\nUnitFileState=disabled\n";
// Differs from kStoppedUnit in UnitFileState alone, so a choice between the two rests on the unit
// being enabled.
const std::string kEnabledUnit = "LoadState=loaded\nActiveState=inactive\nUnitFileState=enabled\n";
const std::string kRunningUnit = "LoadState=loaded\nActiveState=active\nMainPID=7\n";

// The rows set an order of preference: enabled before merely stopped, running before enabled,
// masked before enabled, and among two running units the one named as holder. Wherever a unit is
// to be chosen it stands second, so simply taking the first candidate fails. In the alias row the
// names and kRunningUnit form one block, as no blank line comes between them.
INSTANTIATE_TEST_SUITE_P(
    Candidates, Choice,
    ::testing::Values(ChoiceCase{"none there", {kAbsentUnit, kAbsentUnit}, {}, -1},
                      ChoiceCase{"the first there", {kAbsentUnit, kStoppedUnit}, {}, 1},
                      ChoiceCase{"the enabled one", {kStoppedUnit, kEnabledUnit}, {}, 1},
                      ChoiceCase{"the running one", {kEnabledUnit, kRunningUnit}, {}, 1},
                      ChoiceCase{
                          "the one whose alias holds the line",
                          {kRunningUnit, "Id=mytemp@ttyV0.service\nNames=mytemp@ttyV0.service "
                                         "tempserial@ttyV0.service\n" +
                                             kRunningUnit},
                          {"mytemp@ttyV0.service"},
                          1},
                      ChoiceCase{"a masked one before an enabled one",
                                 {kEnabledUnit, "LoadState=masked\nUnitFileState=masked\n"},
                                 {},
                                 1}),
    harness::CaseName());

// A plain name comes back bare. One with a backslash is put in single quotes, as a shell would
// otherwise eat the backslash. In the last case the newline becomes the four characters \x0a, and
// the name gets no quotes round it.
TEST(ShownUnit, IsPastedAsItIsShown)
{
    EXPECT_EQ(shownUnit("tempserial@ttyAMA0.service"), "tempserial@ttyAMA0.service");
    // An escaped instance, as systemctl takes it from a shell.
    EXPECT_EQ(shownUnit("tempserial@serial-by\\x2did-usb.service"),
              "'tempserial@serial-by\\x2did-usb.service'");
    // Nothing a unit's name may not hold reaches the terminal as it is.
    EXPECT_EQ(shownUnit("a'b\n.service"), "a'b\\x0a.service");
}

// The words a running service was given, as its /proc/PID/cmdline has
// them, read as the program reads its own.
struct WordsCase {
    const char *what;
    std::vector<std::string> words; // after the program
    CommandLineWords::Asks asks;
    bool thermal;
    const char *zoneFile; // nullptr: none, or the processor's
    // In a row, nullptr means the device is not compared at all, which also serves the usage
    // errors.
    const char *device;   // nullptr: the built-in one
    const char *error;    // the start of a usage error's words
};

class Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Words, AreReadAsTheProgramReadsThem)
{
    const WordsCase &c = GetParam();
    std::vector<std::string> words = {"/usr/bin/tempserial"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // One slot more than there are words, left null as at the end of main's argv. The pointers
    // lead into the strings of words, so that vector must not change while argv is in use.
    std::vector<char *> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(),
                   [](std::string &word) { return word.data(); });
    // Copies the pointers, not the text: getopt_long by default moves operands behind the options,
    // and the caller's array must not show it. The row "the device first" is the one that would
    // bring this out.
    const std::vector<char *> before = argv;
    const CommandLineWords read = parseCommandLine(static_cast<int>(words.size()), argv.data());
    EXPECT_EQ(argv, before) << "the words' order is the caller's";
    EXPECT_EQ(read.asks, c.asks);
    EXPECT_EQ(read.thermal, c.thermal);
    // EXPECT_STREQ takes two null pointers as equal but not null and "", so "no file named" stays
    // distinct from an empty name.
    EXPECT_STREQ(read.zoneFile, c.zoneFile);
    if (c.device != nullptr) {
        EXPECT_STREQ(read.device, c.device);
    }
    // Compares only as much of the message as the row gives, so the usage text after it may
    // change. For a row with "" nothing is compared here, and asks alone carries the verdict.
    EXPECT_EQ(read.usageError.substr(0, strlen(c.error)), c.error);
    // The same words read twice read the same: getopt's state is set afresh.
    EXPECT_EQ(parseCommandLine(static_cast<int>(words.size()), argv.data()).asks, c.asks);
}

using Asks = CommandLineWords::Asks;
// The file of --thermal is optional and counts only when joined by '='. In "the file apart"
// /etc/zA is therefore taken as the device and /dev/ttyV0 is one operand too many, while thermal
// is already set. An unambiguous shortening such as --therm is accepted, and "$ZONE" is kept
// literally, with no variable filled in.
INSTANTIATE_TEST_SUITE_P(
    OfAService, Words,
    ::testing::Values(WordsCase{"a zone",
                                {"--thermal=/etc/zA", "/dev/ttyV0"},
                                Asks::run,
                                true,
                                "/etc/zA",
                                "/dev/ttyV0",
                                ""},
                      WordsCase{"the processor's zone",
                                {"--thermal", "/dev/ttyV0"},
                                Asks::run,
                                true,
                                nullptr,
                                "/dev/ttyV0",
                                ""},
                      WordsCase{"an abbreviation",
                                {"--therm=zR", "/dev/ttyV0"},
                                Asks::run,
                                true,
                                "zR",
                                "/dev/ttyV0",
                                ""},
                      WordsCase{"the device first",
                                {"/dev/ttyV0", "--thermal=z"},
                                Asks::run,
                                true,
                                "z",
                                "/dev/ttyV0",
                                ""},
                      WordsCase{
                          "vcgencmd", {"/dev/ttyV0"}, Asks::run, false, nullptr, "/dev/ttyV0", ""},
                      WordsCase{"no device", {}, Asks::run, false, nullptr, nullptr, ""},
                      WordsCase{"a word left unfilled",
                                {"--thermal=$ZONE", "/dev/ttyV0"},
                                Asks::run,
                                true,
                                "$ZONE",
                                "/dev/ttyV0",
                                ""},
                      WordsCase{"the file apart",
                                {"--thermal", "/etc/zA", "/dev/ttyV0"},
                                Asks::usageError,
                                true,
                                nullptr,
                                nullptr,
                                "tempserial: extra operand '/dev/ttyV0'\nUsage: "},
                      WordsCase{"an empty file",
                                {"--thermal=", "/dev/ttyV0"},
                                Asks::usageError,
                                false,
                                nullptr,
                                nullptr,
                                "tempserial: option '--thermal=' needs a FILE\n"},
                      WordsCase{"an unknown option",
                                {"--bogus"},
                                Asks::usageError,
                                false,
                                nullptr,
                                nullptr,
                                "tempserial: unrecognized option '--bogus'\n"},
                      WordsCase{"a short option",
                                {"-x"},
                                Asks::usageError,
                                false,
                                nullptr,
                                nullptr,
                                "tempserial: invalid option -- 'x'\n"},
                      WordsCase{"help", {"--help"}, Asks::help, false, nullptr, nullptr, ""}),
    harness::CaseName());

} // namespace
