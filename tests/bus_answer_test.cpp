// systemd's answers about a unit, as busctl --json=short prints them, read
// on strings: the ones systemd 252 gave, and what must not be taken for one.

#include "bus_answer.h"
#include "cases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harness::operator<<;

// Copies the first w.count words into strings of their own, so that EXPECT_EQ compares the text
// rather than the Words structure and prints both lists when they differ.
std::vector<std::string> wordsOf(const Words &w)
{
    return std::vector<std::string>(w.word, w.word + w.count);
}

TEST(BusAnswer, ReadsTheCommandWithItsWordsApart)
{
    char path[256];
    Words argv{};
    // The third word holds a space and must come back as one word: the array's own bounds separate
    // the words, not blanks. "$TEMPSERIAL_OPTIONS" must come back as written, not expanded.
    ASSERT_TRUE(busCommand(
        "{\"type\":\"a(sasbttttuii)\",\"data\":[[\"/usr/bin/tempserial\",[\"/usr/bin/tempserial\","
        "\"$TEMPSERIAL_OPTIONS\",\"--thermal=/etc/z A\",\"/dev/ttyAMA0\"],false,0,0,0,0,0,0,0]]}\n",
        path, sizeof path, &argv));
    EXPECT_STREQ(path, "/usr/bin/tempserial");
    EXPECT_EQ(wordsOf(argv), (std::vector<std::string>{"/usr/bin/tempserial", "$TEMPSERIAL_OPTIONS",
                                                       "--thermal=/etc/z A", "/dev/ttyAMA0"}));
    // path and argv still hold the first answer here. An empty list is a valid answer too, so the
    // call must succeed and leave an empty path and no words, not the old ones.
    ASSERT_TRUE(busCommand("{\"type\":\"a(sasbttttuii)\",\"data\":[]}", path, sizeof path, &argv));
    EXPECT_STREQ(path, "");
    EXPECT_EQ(argv.count, 0);
}

TEST(BusAnswer, ReadsTheEnvironmentFilesAndWhetherEachMayBeMissing)
{
    BusFiles files{};
    ASSERT_TRUE(busFiles("{\"type\":\"a(sb)\",\"data\":[[\"/etc/default/tempserial\",true],"
                         "[\"/run/x\",false]]}",
                         &files));
    EXPECT_EQ(wordsOf(files.paths),
              (std::vector<std::string>{"/etc/default/tempserial", "/run/x"}));
    // Each flag stands at the same index as its path: true for the first file, false for the
    // second.
    EXPECT_TRUE(files.ignoreErrors[0]);
    EXPECT_FALSE(files.ignoreErrors[1]);
}

struct StringCase {
    const char *what;
    std::string answer;
    const char *value; // nullptr: not an answer
};

class BusString : public ::testing::TestWithParam<StringCase> {};

TEST_P(BusString, TakesOnlyAStringOfItsType)
{
    const StringCase &c = GetParam();
    char value[16] = "unchanged";
    // value has 16 bytes, so "0123456789abcdef" is refused: its 16 characters need a 17th byte for
    // the NUL. A null c.value expects false, and nothing is then asked of the buffer.
    ASSERT_EQ(busString(c.answer.c_str(), value, sizeof value), c.value != nullptr) << value;
    if (c.value != nullptr) {
        EXPECT_STREQ(value, c.value);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, BusString, ::testing::Values(
    StringCase{"plain",              R"({"type":"s","data":"loaded"})",       "loaded"},
    StringCase{"escapes",            R"({"type":"s","data":"a\"b\\c\/\t"})",  "a\"b\\c/\t"},
    StringCase{"unicode",            R"({"type":"s","data":"\u00e9\ud83d\ude00"})", "\xc3\xa9\xf0\x9f\x98\x80"},
    StringCase{"spaces_and_newline", "{ \"type\" : \"s\" , \"data\" : \"x\" }\n", "x"},
    StringCase{"another_type",       R"({"type":"as","data":"x"})",           nullptr},
    StringCase{"too_long_for_room",  R"({"type":"s","data":"0123456789abcdef"})", nullptr},
    StringCase{"a_nul_in_it",        R"({"type":"s","data":"a\u0000b"})",     nullptr},
    StringCase{"unended",            R"({"type":"s","data":"x)",              nullptr},
    StringCase{"something_after",    R"({"type":"s","data":"x"} {})",         nullptr},
    StringCase{"an_error_text",      "Failed to get property LoadState: Access denied", nullptr}),
    harness::CaseName());
// clang-format on

TEST(BusAnswer, ReadsListsBooleansAndNumbers)
{
    Words words{};
    ASSERT_TRUE(
        busStrings(R"({"type":"as","data":["A=1","TEMPSERIAL_OPTIONS=--thermal x"]})", &words));
    EXPECT_EQ(wordsOf(words), (std::vector<std::string>{"A=1", "TEMPSERIAL_OPTIONS=--thermal x"}));
    // words still holds two entries from the call above, so a count of 0 shows that an empty list
    // replaces them.
    ASSERT_TRUE(busStrings(R"({"type":"as","data":[]})", &words));
    EXPECT_EQ(words.count, 0);
    // The comma with nothing after it makes the list malformed, though its first word could be
    // read.
    EXPECT_FALSE(busStrings(R"({"type":"as","data":["A",]})", &words));
    bool value = false;
    ASSERT_TRUE(busBool(R"({"type":"b","data":true})", &value));
    EXPECT_TRUE(value);
    // The type says boolean, but the data is a number; only the data's form can rule it out.
    EXPECT_FALSE(busBool(R"({"type":"b","data":1})", &value));
    unsigned long long pid = 0;
    ASSERT_TRUE(busNumber(R"({"type":"u","data":4242})", &pid));
    EXPECT_EQ(pid, 4242u);
    EXPECT_FALSE(busNumber(R"({"type":"u","data":-1})", &pid));
    // Far beyond 18446744073709551615, the largest 64-bit value: it must be refused, not wrapped
    // or clamped.
    EXPECT_FALSE(busNumber(R"({"type":"u","data":99999999999999999999999})", &pid));
}

} // namespace
