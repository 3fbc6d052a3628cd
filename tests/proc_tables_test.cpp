// The tables of /proc that --check reads, on strings: what the kernel
// shows, and what it could show that a careless reader would take wrongly.

#include "processes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Whether /proc hides other users' processes, from the mount table: the
// last mount on /proc decides, whatever else is mounted, and a line is read
// whole however long it is (a filesystem's options, a long mount point).
TEST(ProcMounts, HideProcessesOnlyWhereTheLastProcMountSays)
{
    const std::string proc =
        "23 28 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:13 - proc proc ";
    // A mount point so long that its line's last 44 bytes come after 1023.
    const std::string fakeProc = "60 28 0:50 / /home/u/" + std::string(1002, 'm') +
                                 " x x x x /proc x - proc proc rw,hidepid=2\n";
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        bool hides;
    };
    // clang-format off
    for (const Case &c : {
        Case{"shown",                 {proc + "rw\n"},                                       false},
        Case{"invisible",             {proc + "rw,hidepid=invisible\n"},                     true},
        Case{"two",                   {proc + "rw,hidepid=2\n"},                             true},
        Case{"ptraceable",            {proc + "rw,hidepid=ptraceable,subset=pid\n"},          true},
        Case{"remounted_shown",       {proc + "rw,hidepid=2\n", proc + "rw,hidepid=0\n"},    false},
        Case{"elsewhere",             {"52 28 0:46 / /srv/root/proc rw - proc proc rw,hidepid=2\n"}, false},
        Case{"after_many_options",    {proc + "rw," + std::string(600, 'o') + ",hidepid=2\n"}, true},
        Case{"a_long_line_is_one",    {proc + "rw\n", fakeProc},                             false},
    }) {
        // clang-format on
        std::string text;
        for (const std::string &line : c.lines)
            text += line;
        FILE *table = fmemopen(&text[0], text.size(), "r");
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(mountsHideProcesses(table), c.hides) << c.what;
        fclose(table);
    }
}

} // namespace
