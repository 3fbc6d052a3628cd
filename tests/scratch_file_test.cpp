// The scratch file and the search path: what someone else may plant in the
// working directory is never written through nor run.

#include "program_fixture.h"

namespace {

using harness::operator<<;

using namespace programtest;

struct ScratchCase {
    const char *what;
    std::function<void(const std::string &work, const std::string &outside)> plant;
    const char *reason;
};

class PlantedScratchFile : public Program, public ::testing::WithParamInterface<ScratchCase> {};

// Nothing is written through what another user may have planted at data.txt,
// nothing waits on it, and nothing is sent; sampling goes on.
TEST_P(PlantedScratchFile, ThatIsNotARegularFileFailsTheReading)
{
    const ScratchCase &c = GetParam();
    const std::string outside = scratch / "precious";
    c.plant(work, outside);
    const bool existed = std::filesystem::exists(outside);
    start({k483});
    const std::string failure = std::string("\nUnable to read temperature: ") + c.reason;
    ASSERT_TRUE(awaitStderr(failure, kFirstReadingMs)) << child.stderrText;
    ASSERT_TRUE(awaitText("stderr", failure + failure, kNextReadingMs));
    EXPECT_EQ(child.stdoutText, kStartedText);
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
    if (existed)
        EXPECT_EQ(harness::readFile(outside), "precious\n");
    else
        EXPECT_FALSE(std::filesystem::exists(outside));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedScratchFile,
    ::testing::Values(ScratchCase{"link to another file",
                                  [](const std::string &w, const std::string &o) {
                                      harness::writeFile(o, "precious\n");
                                      std::filesystem::create_symlink(o, w + "/data.txt");
                                  },
                                  "data.txt is a symbolic link, not a regular file"},
                      ScratchCase{"link to a file not there yet",
                                  [](const std::string &w, const std::string &o) {
                                      std::filesystem::create_symlink(o, w + "/data.txt");
                                  },
                                  "data.txt is a symbolic link, not a regular file"},
                      ScratchCase{"FIFO",
                                  [](const std::string &w, const std::string &) {
                                      ASSERT_EQ(mkfifo((w + "/data.txt").c_str(), 0666), 0);
                                  },
                                  "data.txt is a FIFO, not a regular file"},
                      ScratchCase{"directory",
                                  [](const std::string &w, const std::string &) {
                                      std::filesystem::create_directories(w + "/data.txt");
                                  },
                                  "data.txt is a directory, not a regular file"}),
    harness::CaseName());

struct PathCase {
    const char *what;
    const char *setting; // @BIN@ is the stand-in's folder; "PATH" alone unsets it
    bool standInRuns;
};

class SearchPath : public Program, public ::testing::WithParamInterface<PathCase> {};

// A PATH entry that is empty or relative names a folder of the working
// directory, where someone else may leave a vcgencmd: it is never run.
TEST_P(SearchPath, NeverRunsAToolFromTheWorkingDirectory)
{
    const PathCase &c = GetParam();
    const std::string script = "#!/bin/sh\ntouch \"$0.ran\"\necho \"temp=66.6'C\"\n";
    std::filesystem::create_directories(work + "/bin");
    for (const std::string &planted : {work + "/vcgencmd", work + "/bin/vcgencmd"}) {
        harness::writeFile(planted, script);
        ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
    }
    std::string setting = c.setting;
    const std::string bin = scratch / "tool/bin";
    if (setting.find("@BIN@") != std::string::npos)
        setting.replace(setting.find("@BIN@"), 5, bin);
    start({k483}, {{setting}});
    ASSERT_TRUE(harness::collectUntil(
        child,
        [&] {
            return harness::countOf(child.stdoutText, "TEMPERATURE") > 0 ||
                   child.stderrText.find("Unable to read") != std::string::npos;
        },
        kFirstReadingMs))
        << child.stderrText;
    EXPECT_FALSE(std::filesystem::exists(work + "/vcgencmd.ran"));
    EXPECT_FALSE(std::filesystem::exists(work + "/bin/vcgencmd.ran"));
    EXPECT_EQ(child.stdoutText.find("66.6"), std::string::npos);
    if (c.standInRuns) {
        EXPECT_EQ(harness::readBytes(pty->master, 3, kNextReadingMs), kFrame483)
            << child.stderrText;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Paths, SearchPath, ::testing::Values(
    //       what                      PATH                        the stand-in runs
    PathCase{"empty",                  "PATH=",                    false},
    PathCase{"unset",                  "PATH",                     false},
    PathCase{"empty entry at the end", "PATH=/nonexistent:",       false},
    PathCase{"only empty entries",     "PATH=::",                  false},
    PathCase{"dot first",              "PATH=.:@BIN@:/usr/bin:/bin",     true},
    PathCase{"relative folder first",  "PATH=bin:@BIN@:/usr/bin:/bin",   true},
    PathCase{"dot-slash folder first", "PATH=./bin:@BIN@:/usr/bin:/bin", true},
    PathCase{"empty entry first",      "PATH=:@BIN@:/usr/bin:/bin",      true}),
    harness::CaseName());
// clang-format on

// Someone who may write the working directory swaps data.txt for a link to
// another file, as fast as they can, while readings are taken: nothing is
// ever written through the link, and only true readings go out.
TEST_F(Program, ALinkSwappedInForDataTxtIsNeverWrittenThrough)
{
    const std::string precious = scratch / "precious";
    harness::writeFile(precious, "precious\n");
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
        const std::string name = work + "/data.txt";
        const std::string link = work + "/swap.link";
        const std::string file = work + "/swap.file";
        while (swapping) {
            unlink(link.c_str());
            if (symlink(precious.c_str(), link.c_str()) == 0)
                rename(link.c_str(), name.c_str());
            harness::writeFile(file, "");
            rename(file.c_str(), name.c_str());
        }
    });
    start({k483});
    awaitStdout(3, kFirstReadingMs + 2 * kNextReadingMs);
    swapping = false;
    swapper.join();
    EXPECT_EQ(harness::readFile(precious), "precious\n");
    const Bytes sent = harness::readBytes(pty->master, 64, 500);
    ASSERT_EQ(sent.size() % 3, 0u);
    for (size_t i = 0; i < sent.size(); i += 3)
        EXPECT_EQ(
            Bytes(sent.begin() + static_cast<long>(i), sent.begin() + static_cast<long>(i) + 3),
            kFrame483);
}

} // namespace
