// The main of the test programs that make pseudo-terminals: before anything
// else runs, each test takes a devpts instance of its own
// (harness::takeOwnPseudoTerminals), for itself and what it starts.
//
// Started with --hold-a-pseudo-terminal, the program is instead a test run
// beside another: it makes a pseudo-terminal as a test would, writes its name
// on a line of standard output, and holds it until it is stopped.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int holdAPseudoTerminal(const std::string &why)
{
    if (!why.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // Until a stop signal, which ends it as a test ends, its scratch folders
    // removed (its lock folder among them).
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const harness::Pty held;
    printf("%s\n", held.slavePath.c_str());
    fflush(stdout);
    int stop = 0;
    sigwait(&stops, &stop);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string why = harness::takeOwnPseudoTerminals(argv);
    if (argc == 2 && strcmp(argv[1], "--hold-a-pseudo-terminal") == 0)
        return holdAPseudoTerminal(why);
    ::testing::InitGoogleTest(&argc, argv);
    // Where the test's pseudo-terminals cannot be its own, its tests are
    // skipped with the reason (in the words ctest takes for a skip), never
    // run on the machine's shared ones. (A skip in a global environment's
    // SetUp is reported as a pass.)
    if (!why.empty() && !GTEST_FLAG_GET(list_tests)) {
        printf("[  SKIPPED ] %s\n", why.c_str());
        return 0;
    }
    return RUN_ALL_TESTS();
}
