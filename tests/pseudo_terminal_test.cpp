// Each test's pseudo-terminals are its own: a test run beside another, whose
// program keeps trying its lost line's name, can never be given the other's
// line, nor a line of its own be taken by the other's program.

#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string thisProgram()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
}

// On one numbering for every test, the next pseudo-terminal made on the
// machine, by any test, takes the lowest free number: a lost line's.
TEST(OwnPseudoTerminals, ALostLinesNameNeverComesBackAsAnotherTestsLine)
{
    harness::ScratchDir scratch;
    std::string lost;
    {
        const harness::Pty line;
        lost = line.slavePath;
    }
    EXPECT_EQ(lost, "/dev/pts/0") << "the test's first pseudo-terminal";
    harness::Child beside =
        harness::launch({thisProgram(), "--hold-a-pseudo-terminal"}, scratch.path, scratch.path);
    ASSERT_TRUE(harness::collectUntil(
        beside, [&] { return beside.stdoutText.find('\n') != std::string::npos; }, 60000))
        << beside.stderrText;
    const std::string theirs = beside.stdoutText.substr(0, beside.stdoutText.find('\n'));
    // Numbered from 0 in its own instance, the other test's line has the
    // lost line's name, and yet here the name names nothing: a program of
    // this test trying it again finds no line.
    EXPECT_EQ(theirs, lost);
    struct stat st {};
    EXPECT_NE(stat(lost.c_str(), &st), 0) << lost << " is another test's line, seen from this one";
    // Nor is it the machine's shared instance (the other test's program
    // would see this test's lines there).
    struct stat own {};
    ASSERT_EQ(stat("/dev/pts/ptmx", &own), 0);
    const harness::Pty mine;
    ASSERT_EQ(stat(mine.slavePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_dev, own.st_dev);
    EXPECT_EQ(harness::stop(beside), 0) << "the test beside this one, stopped";
}

} // namespace
