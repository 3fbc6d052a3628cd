// The command line, as GNU programs read theirs.

#include "program_fixture.h"

namespace {

using namespace programtest;

// Runs the program once for each command line in a table and checks how it ends and what it says.
// Each case is launched and waited for, then its exit status and both output streams are compared
// with the expected ones. The expected texts are prefixes, so more may follow them, but an empty
// one demands a silent stream.
struct CommandLineCase {
    std::vector<std::string> args;
    int status;
    std::string out; // the start of standard output
    std::string err; // the start of standard error
};

TEST_F(Program, CommandLine)
{
    const std::string usage = "Usage: tempserial [--thermal[=FILE]] [--check] [DEVICE]\n";
    const CommandLineCase cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "tempserial " TEMPSERIAL_VERSION "\n", ""},
        {{line, "--help"}, 0, usage, ""},
        {{"--bogus"}, 2, "", "tempserial: unrecognized option '--bogus'\n" + usage},
        {{"-x"}, 2, "", "tempserial: invalid option -- 'x'\n" + usage},
        {{"--help=x"}, 2, "", "tempserial: option '--help' doesn't allow an argument\n" + usage},
        {{"--thermal="}, 2, "", "tempserial: option '--thermal=' needs a FILE\n" + usage},
        {{"--check", line, "other"}, 2, "", "tempserial: extra operand 'other'\n" + usage},
        {{line, "other"}, 2, "", "tempserial: extra operand 'other'\n" + usage},
    };
    for (const CommandLineCase &c : cases) {
        std::vector<std::string> argv = {PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        harness::Child run = harness::launch(argv, work, scratch / "tool/bin");
        const int status = harness::waitForExit(run, 10000);
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        // WEXITSTATUS means something only after a normal exit, so a death by signal fails here
        // whatever status was expected.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << what;
        EXPECT_EQ(run.stdoutText.substr(0, c.out.size()), c.out) << what;
        EXPECT_EQ(run.stderrText.substr(0, c.err.size()), c.err) << what;
        // An empty prefix matches any text above, so only this check catches output on a stream
        // that should stay silent.
        EXPECT_EQ(c.out.empty(), run.stdoutText.empty()) << what << ": " << run.stdoutText;
        EXPECT_EQ(c.err.empty(), run.stderrText.empty()) << what << ": " << run.stderrText;
    }
    // The command that takes a reading redirects into data.txt, which none of these runs may leave
    // behind.
    EXPECT_FALSE(std::filesystem::exists(work + "/data.txt"));
}

} // namespace
