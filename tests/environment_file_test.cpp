// The services' options as systemd reads them: an environment file's text,
// and a value split as ExecStart= splits $NAME.

#include "cases.h"
#include "environment_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harness::operator<<;

// Checks the two steps that turn a line of an environment file into program arguments.
// environmentFileValue picks one variable's value out of the file's text, and splitAsExecStart
// cuts such a value into words. Each step has its own table, but the cases meet: the text
// TEMPSERIAL_OPTIONS=--thermal=/etc/zA # zone A gives a value that keeps the hash, and splitting
// that same value gives the four words --thermal=/etc/zA, #, zone and A.
struct FileCase {
    const char *what;
    std::string text;
    const char *value; // nullptr: the file sets none
};

class EnvironmentFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(EnvironmentFile, GivesWhatSystemdGives)
{
    const FileCase &c = GetParam();
    // Filled beforehand, so that a call that reports success without writing fails the comparison
    // below, even where the expected value is empty.
    char value[256] = "unchanged";
    const bool found =
        environmentFileValue(c.text.c_str(), "TEMPSERIAL_OPTIONS", value, sizeof value);
    // A variable set to nothing and one not set at all are different results: TEMPSERIAL_OPTIONS=
    // must be found with an empty value, while a commented-out line or an export line must not be
    // found. A mismatch ends the case here, so the comparison below runs only on a value that was
    // found.
    ASSERT_EQ(found, c.value != nullptr) << value;
    if (c.value != nullptr) {
        EXPECT_STREQ(value, c.value);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Options, EnvironmentFile, ::testing::Values(
    FileCase{"plain",                 "TEMPSERIAL_OPTIONS=--thermal\n",                 "--thermal"},
    FileCase{"no_newline_at_the_end", "TEMPSERIAL_OPTIONS=--thermal",                   "--thermal"},
    FileCase{"spaces_around_the_sign", "TEMPSERIAL_OPTIONS = --thermal=/etc/zA\n",      "--thermal=/etc/zA"},
    FileCase{"indented",              "  \tTEMPSERIAL_OPTIONS=--thermal\n",             "--thermal"},
    FileCase{"double_quotes",         "TEMPSERIAL_OPTIONS=\"--thermal=/etc/zA\"\n",     "--thermal=/etc/zA"},
    // Quotes inside a value are its own; ExecStart= takes them off.
    FileCase{"quotes_inside",         "TEMPSERIAL_OPTIONS=--thermal=\"/etc/zA\"\n",     "--thermal=\"/etc/zA\""},
    FileCase{"single_quotes",         "TEMPSERIAL_OPTIONS='--thermal=/etc/z A'\n",      "--thermal=/etc/z A"},
    FileCase{"escapes_in_double_quotes", "TEMPSERIAL_OPTIONS=\"a\\\"b\\c\"\n",          "a\"b\\c"},
    FileCase{"a_continuation",        "TEMPSERIAL_OPTIONS=--thermal=/etc/\\\nzA\n",     "--thermal=/etc/zA"},
    FileCase{"a_trailing_tab",        "TEMPSERIAL_OPTIONS=--thermal=/etc/zA\t\n",       "--thermal=/etc/zA"},
    FileCase{"a_crlf_line_end",       "TEMPSERIAL_OPTIONS=--thermal=/etc/zA\r\n",       "--thermal=/etc/zA"},
    FileCase{"no_c_escapes",          "TEMPSERIAL_OPTIONS=--thermal=/etc/z\\x41\n",     "--thermal=/etc/zx41"},
    FileCase{"a_hash_after_the_value", "TEMPSERIAL_OPTIONS=--thermal=/etc/zA # zone A\n", "--thermal=/etc/zA # zone A"},
    FileCase{"the_last_one_wins",     "TEMPSERIAL_OPTIONS=a\nTEMPSERIAL_OPTIONS=b\n",   "b"},
    FileCase{"empty",                 "TEMPSERIAL_OPTIONS=\n",                          ""},
    FileCase{"comments",              "#TEMPSERIAL_OPTIONS=--thermal\n;TEMPSERIAL_OPTIONS=x\n", nullptr},
    FileCase{"an_export_line",        "export TEMPSERIAL_OPTIONS=--thermal\n",          nullptr},
    FileCase{"another_name",          "TEMPSERIAL_OPTIONS_X=--thermal\n",               nullptr},
    FileCase{"no_sign",               "TEMPSERIAL_OPTIONS --thermal\n",                 nullptr},
    // A comment longer than a line buffer is still one comment.
    FileCase{"a_long_comment",        "#" + std::string(600, 'x') + "TEMPSERIAL_OPTIONS=--thermal\n", nullptr},
    // systemd 252 goes on with a comment whose line ends in a backslash.
    FileCase{"a_comment_continued",   "# note \\\nTEMPSERIAL_OPTIONS=--thermal\n",      nullptr}),
    harness::CaseName());
// clang-format on

struct SplitCase {
    const char *what;
    const char *value;
    // The words in order, with quotes and escaping backslashes already taken off; empty when the
    // value is empty or only whitespace.
    std::vector<std::string> words;
};

class ExecStartSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ExecStartSplit, GivesTheWordsSystemdGives)
{
    const SplitCase &c = GetParam();
    const Words words = splitAsExecStart(c.value);
    // Checked apart from the words, because a list that matches would not show the flag.
    EXPECT_FALSE(words.cut);
    // Only the first count entries of word belong to the result. Comparing whole vectors checks
    // number, order and text together: "x y"z must give the single word x yz, and a value of only
    // spaces and a tab must give a count of 0.
    EXPECT_EQ(std::vector<std::string>(words.word, words.word + words.count), c.words);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Options, ExecStartSplit, ::testing::Values(
    SplitCase{"one_word",              "--thermal",                  {"--thermal"}},
    SplitCase{"none",                  "",                           {}},
    SplitCase{"whitespace_only",       " \t ",                       {}},
    SplitCase{"at_whitespace",         "  --thermal=/etc/zA   --x ", {"--thermal=/etc/zA", "--x"}},
    SplitCase{"quotes_taken_off",      "--thermal='/etc/z A' --x",   {"--thermal=/etc/z A", "--x"}},
    SplitCase{"double_quotes_joined",  "\"x y\"z",                   {"x yz"}},
    SplitCase{"quotes_inside",         "--thermal=\"/etc/zA\"",      {"--thermal=/etc/zA"}},
    SplitCase{"a_backslash",           "a\\ b",                      {"a b"}},
    SplitCase{"a_hash_is_a_word",      "--thermal=/etc/zA # zone A", {"--thermal=/etc/zA", "#", "zone", "A"}}),
    harness::CaseName());
// clang-format on

} // namespace
