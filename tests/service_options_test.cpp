// The command line a unit, as systemd shows it, starts the program with:
// its Environment= and environment files in systemd's order, $NAME and
// ${NAME} filled in, and the words read by the program's own command line.
// The files are a scratch folder's; the unit is a table's row.

#include "cases.h"
#include "harness.h"
#include "service_options.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using harness::operator<<;

struct File {
    std::string name; // in the scratch folder; a leading '-' is its EnvironmentFile='s
    std::string text; // what it holds; kAbsent: there is none
};
const std::string kAbsent = "\x01";

struct OptionsCase {
    const char *what;
    std::vector<std::string> environment; // Environment='s NAME=value
    std::vector<File> files;
    std::vector<std::string> argv; // ExecStart='s words; empty: the package's unit
    const char *zone;              // the zone it reads; nullptr: vcgencmd
    int ends;                      // the status it ends with at once, or -1
    const char *says;              // in what it would say, or what is missing
    const char *from;              // where TEMPSERIAL_OPTIONS came from
};

class ServiceOptionsOf : public ::testing::TestWithParam<OptionsCase> {};

// ZONE, STATE and DIR in a row's texts are the scratch folder's zone file,
// the unit's working folder and the scratch folder.
std::string placed(std::string s, const harness::ScratchDir &scratch)
{
    for (const auto &[mark, path] : {std::pair<std::string, std::string>{"ZONE", scratch / "temp"},
                                     {"STATE", scratch / "state"},
                                     {"DIR", scratch.path}})
        for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at))
            s.replace(at, mark.size(), path);
    return s;
}

void addWord(Words *words, const std::string &word)
{
    ASSERT_TRUE(::addWord(words, word.c_str(), word.size()));
}

TEST_P(ServiceOptionsOf, IsWhatSystemdStartsTheProgramWith)
{
    const OptionsCase &c = GetParam();
    harness::ScratchDir scratch;
    harness::writeFile(scratch / "temp", "51234\n");
    static UnitView view;
    view = UnitView{};
    snprintf(view.loadState, sizeof view.loadState, "loaded");
    snprintf(view.program, sizeof view.program, "/usr/bin/tempserial");
    snprintf(view.workingDirectory, sizeof view.workingDirectory, "%s",
             (scratch / "state").c_str());
    const std::vector<std::string> unitArgv =
        c.argv.empty()
            ? std::vector<std::string>{"/usr/bin/tempserial", "$TEMPSERIAL_OPTIONS", "/dev/ttyX"}
            : c.argv;
    for (const std::string &word : unitArgv)
        addWord(&view.argv, placed(word, scratch));
    for (const std::string &assignment : c.environment)
        addWord(&view.environment, placed(assignment, scratch));
    for (const File &f : c.files) {
        const bool optional = f.name[0] == '-';
        const std::string name = f.name.substr(optional ? 1 : 0);
        view.files.ignoreErrors[view.files.paths.count] = optional;
        addWord(&view.files.paths, scratch / name);
        if (f.text != kAbsent && name.find('*') == std::string::npos)
            harness::writeFile(scratch / name, placed(f.text, scratch));
    }
    // A glob's matches.
    harness::writeFile(scratch / "opts.a", "TEMPSERIAL_OPTIONS=--thermal=/nonexistent\n");
    harness::writeFile(scratch / "opts.b", placed("TEMPSERIAL_OPTIONS=--thermal=ZONE\n", scratch));

    ServiceOptions found{};
    readServiceOptions(view, &found);
    EXPECT_STREQ(found.cannotTell, "");
    EXPECT_EQ(found.ends, c.ends) << found.told;
    EXPECT_EQ(found.thermal, c.zone != nullptr) << found.told;
    if (c.zone != nullptr) {
        EXPECT_EQ(found.zone, placed(c.zone, scratch));
    }
    if (c.says != nullptr) {
        EXPECT_NE(std::string(found.told).append(found.missing).find(placed(c.says, scratch)),
                  std::string::npos)
            << found.told << found.missing;
    }
    if (c.from != nullptr) {
        EXPECT_EQ(found.from, placed(c.from, scratch));
    }
}

const std::string kZoneOption = "TEMPSERIAL_OPTIONS=--thermal=ZONE";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Units, ServiceOptionsOf, ::testing::Values(
    OptionsCase{"from_the_environment_file",   {}, {{"-default", kZoneOption}}, {}, "ZONE", -1, nullptr, "DIR/default"},
    OptionsCase{"from_environment",            {kZoneOption}, {}, {}, "ZONE", -1, nullptr, "its Environment="},
    OptionsCase{"a_file_outranks_environment", {"TEMPSERIAL_OPTIONS=--thermal=/nonexistent"}, {{"-default", kZoneOption}}, {}, "ZONE", -1, nullptr, nullptr},
    OptionsCase{"the_later_file_wins",         {}, {{"-a", "TEMPSERIAL_OPTIONS=--thermal=/nonexistent"}, {"-b", kZoneOption}}, {}, "ZONE", -1, nullptr, "DIR/b"},
    OptionsCase{"a_file_without_it_keeps_it",  {}, {{"-a", kZoneOption}, {"-b", "OTHER=1"}}, {}, "ZONE", -1, nullptr, nullptr},
    OptionsCase{"a_glob_in_name_order",        {}, {{"-opts.*", kAbsent}}, {}, "ZONE", -1, nullptr, "DIR/opts.b"},
    OptionsCase{"unset",                       {}, {{"-default", "#" + kZoneOption}}, {}, nullptr, -1, nullptr, nullptr},
    OptionsCase{"an_optional_file_missing",    {}, {{"-default", kAbsent}}, {}, nullptr, -1, nullptr, nullptr},
    OptionsCase{"a_required_file_missing",     {}, {{"default", kAbsent}}, {}, nullptr, -1, "DIR/default (No such file or directory)", nullptr},
    OptionsCase{"a_required_glob_matching_none", {}, {{"none.*", kAbsent}}, {}, nullptr, -1, "DIR/none.* (No such file or directory)", nullptr},
    // The words are the program's own command line's.
    OptionsCase{"quoted_in_the_file",          {}, {{"-default", "TEMPSERIAL_OPTIONS=\"--thermal=ZONE\""}}, {}, "ZONE", -1, nullptr, nullptr},
    OptionsCase{"an_abbreviation",             {"TEMPSERIAL_OPTIONS=--therm=ZONE"}, {}, {}, "ZONE", -1, nullptr, nullptr},
    OptionsCase{"the_file_as_a_second_word",   {"TEMPSERIAL_OPTIONS=--thermal ZONE"}, {}, {}, nullptr, 2, "extra operand", nullptr},
    OptionsCase{"an_empty_file_name",          {"TEMPSERIAL_OPTIONS=--thermal="}, {}, {}, nullptr, 2, "needs a FILE", nullptr},
    OptionsCase{"a_comment_as_words",          {}, {{"-default", kZoneOption + " # zone A"}}, {}, nullptr, 2, "extra operand 'zone'", nullptr},
    OptionsCase{"an_unknown_option",           {"TEMPSERIAL_OPTIONS=--fast"}, {}, {}, nullptr, 2, "--fast", nullptr},
    // A relative FILE is the working folder's.
    OptionsCase{"a_relative_zone",             {"TEMPSERIAL_OPTIONS=--thermal=zA"}, {}, {}, "STATE/zA", -1, nullptr, nullptr},
    // An ExecStart= of a drop-in's own: ${NAME} fills in one word.
    OptionsCase{"braces_in_a_word",            {"Z=ZONE"}, {}, {"/usr/bin/tempserial", "--thermal=${Z}", "/dev/ttyX"}, "ZONE", -1, nullptr, nullptr},
    OptionsCase{"a_name_alone_split",          {"OPTS=--thermal=ZONE /dev/ttyY"}, {}, {"/usr/bin/tempserial", "$OPTS", "/dev/ttyX"}, nullptr, 2, "extra operand", nullptr}),
    harness::CaseName());
// clang-format on

// A running service keeps the words it was started with: where a start now
// would give it others, it is to be restarted.
TEST(RunningService, IsToldToRestartOnlyWhenItsWordsDiffer)
{
    // Killed and reaped when the test ends, whatever its verdict.
    const harness::Child sleeper = harness::forkOwned(
        [] { execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr)); });
    const pid_t pid = sleeper.pid;
    // Its command line is sleep's once it has been exec'd.
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    for (int i = 0; i < 6000 && harness::readFile(cmdline).rfind("sleep", 0) != 0; ++i)
        usleep(10000);
    static UnitView view;
    for (const auto &[words, restart] :
         {std::pair<std::vector<std::string>, bool>{{"/bin/sleep", "600"}, false},
          {{"/bin/sleep", "601"}, true},
          {{"/bin/sleep", "600", "x"}, true},
          {{"/bin/sleep"}, true}}) {
        view = UnitView{};
        snprintf(view.loadState, sizeof view.loadState, "loaded");
        for (const std::string &word : words)
            addWord(&view.argv, word);
        view.mainPid = static_cast<unsigned long long>(pid);
        ServiceOptions found{};
        readServiceOptions(view, &found);
        EXPECT_TRUE(found.running);
        EXPECT_EQ(found.restart, restart) << words.back();
        if (restart) {
            EXPECT_STREQ(found.runsWith, "600");
        }
    }
}

} // namespace
