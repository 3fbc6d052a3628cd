// D-Bus messages on bytes: the calls the check sends, read back, and
// replies of every type it asks for, in both byte orders, made here as the
// specification lays them out; and what must not be taken for one.

#include "bus_message.h"
#include "cases.h"
#include "systemd_unit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using harness::operator<<;

// Values laid out on the wire, aligned from the start.
struct Bytes {
    // Whether numbers go most significant byte first. It has to be set before the first number is
    // laid out, as bytes already in b are not reordered.
    bool big;
    std::vector<uint8_t> b;
    // Adds zeros until the size is a multiple of n, which must not be 0. Alignment counts from the
    // start of b, so a part built on its own keeps its alignment only if it is later placed at a
    // multiple of 8.
    void pad(size_t n)
    {
        while (b.size() % n != 0)
            b.push_back(0);
    }
    void u8(uint8_t v) { b.push_back(v); }
    // Aligns to the value's own size, then takes one byte at a time by shifting, whatever the
    // host's byte order. 4242 is 0x1092: in 4 bytes that is 92 10 00 00 little-endian and 00 00 10
    // 92 big-endian.
    void number(uint64_t v, size_t size)
    {
        pad(size);
        for (size_t i = 0; i < size; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * (big ? size - 1 - i : i))));
    }
    void u32(uint32_t v) { number(v, 4); }
    // The length leaves out the closing NUL: "x" is 01 00 00 00 78 00 in little-endian order.
    void str(const std::string &s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    // Unlike a string, a signature has a length of one byte, and so needs no padding before it.
    void sig(const std::string &s)
    {
        u8(static_cast<uint8_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    // An array: its length, then its elements from their alignment.
    void array(size_t alignment, const std::function<void()> &elements)
    {
        // A placeholder: the length is known only once elements() has run, and is then written
        // over these four bytes.
        u32(0);
        // Taken after u32, not before, because u32 may first add padding.
        const size_t lengthAt = b.size() - 4;
        // This padding comes before start and so is not counted in the length. It is there even
        // when the array is empty.
        pad(alignment);
        const size_t start = b.size();
        elements();
        // cppcheck-suppress duplicateExpression ; elements() grew b
        const uint32_t length = static_cast<uint32_t>(b.size() - start);
        for (size_t i = 0; i < 4; ++i)
            b[lengthAt + i] = static_cast<uint8_t>(length >> (8 * (big ? 3 - i : i)));
    }
};

// A Get's reply to call 7: a variant of type holding what value lays out.
std::vector<uint8_t> reply(bool big, const std::string &type,
                           const std::function<void(Bytes &)> &value, uint8_t kind = kMethodReturn)
{
    // The body is built apart because the header, which comes first, states its length. It opens
    // with the variant's signature, which is where the requested type stands.
    Bytes body{big, {}};
    body.sig(type);
    value(body);
    Bytes m{big, {}};
    m.u8(big ? 'B' : 'l');
    m.u8(kind);
    m.u8(0);
    m.u8(1);
    m.u32(static_cast<uint32_t>(body.b.size()));
    m.u32(99);
    // Each header field is a structure of a code and a variant, and starts on a multiple of 8. The
    // fields take bytes 16 to 30, so the array's length is 15.
    m.array(8, [&] {
        m.pad(8);
        m.u8(5); // reply serial
        m.sig("u");
        m.u32(7);
        m.pad(8);
        m.u8(8); // signature
        m.sig("g");
        // The message's own signature is "v" whatever type is: the type shows only inside the
        // body.
        m.sig("v");
    });
    // Brings the header from 31 bytes to 32, outside the array's length. The body then starts at a
    // multiple of 8, which keeps the alignment it was built with.
    m.pad(8);
    m.b.insert(m.b.end(), body.b.begin(), body.b.end());
    return m.b;
}

// Reads a reply that is expected to be good, checking on the way that its header gives the whole
// size and that it answers call 7. These are EXPECTs, so a failure is recorded and the caller
// still gets m.
BusMessage read(const std::vector<uint8_t> &bytes)
{
    BusMessage m{};
    EXPECT_EQ(messageLength(bytes.data(), bytes.size()), bytes.size());
    EXPECT_TRUE(readMessage(bytes.data(), bytes.size(), &m));
    EXPECT_EQ(m.replySerial, 7u);
    return m;
}

// Makes strings of the words in use, so that a list can be compared by its text.
std::vector<std::string> wordsOf(const Words &w)
{
    return std::vector<std::string>(w.word, w.word + w.count);
}

class BusReply : public ::testing::TestWithParam<bool> {};

TEST_P(BusReply, ReadsEachTypeAskedFor)
{
    const bool big = GetParam();
    char text[64];
    const std::vector<uint8_t> s = reply(big, "s", [](Bytes &b) { b.str("loaded"); });
    ASSERT_TRUE(busString(read(s), text, sizeof text));
    EXPECT_STREQ(text, "loaded");

    bool flag = false;
    // A boolean travels as a 32-bit number. The reply is a temporary that lasts to the end of the
    // full expression, so its bytes are still there while busBool runs.
    ASSERT_TRUE(busBool(read(reply(big, "b", [](Bytes &b) { b.u32(1); })), &flag));
    EXPECT_TRUE(flag);

    unsigned long long n = 0;
    ASSERT_TRUE(busNumber(read(reply(big, "u", [](Bytes &b) { b.u32(4242); })), &n));
    EXPECT_EQ(n, 4242u);
    // 1 << 40 has no bit in its lower 32, so a reader that took half the number, or swapped the
    // halves, would not get it back. The value is aligned to 8, leaving five bytes of padding
    // after the signature.
    ASSERT_TRUE(busNumber(read(reply(big, "t", [](Bytes &b) { b.number(1ull << 40, 8); })), &n));
    EXPECT_EQ(n, 1ull << 40);

    Words words{};
    ASSERT_TRUE(busStrings(read(reply(big, "as",
                                      [](Bytes &b) {
                                          b.array(4, [&] {
                                              b.str("A=1");
                                              b.str("TEMPSERIAL_OPTIONS=--thermal x");
                                          });
                                      })),
                           &words));
    EXPECT_EQ(wordsOf(words), (std::vector<std::string>{"A=1", "TEMPSERIAL_OPTIONS=--thermal x"}));
    // words holds two entries from the reply before, so the count must drop to 0.
    ASSERT_TRUE(busStrings(read(reply(big, "as", [](Bytes &b) { b.array(4, [] {}); })), &words));
    EXPECT_EQ(words.count, 0);

    BusFiles files{};
    ASSERT_TRUE(busFiles(read(reply(big, "a(sb)",
                                    [](Bytes &b) {
                                        // The elements are structures, which start on multiples of
                                        // 8 whatever they hold. The pad before the second path is
                                        // the one that matters; the first finds the array already
                                        // aligned.
                                        b.array(8, [&] {
                                            b.pad(8);
                                            b.str("/etc/default/tempserial");
                                            b.u32(1);
                                            b.pad(8);
                                            b.str("/run/x");
                                            b.u32(0);
                                        });
                                    })),
                         &files));
    EXPECT_EQ(wordsOf(files.paths),
              (std::vector<std::string>{"/etc/default/tempserial", "/run/x"}));
    EXPECT_TRUE(files.ignoreErrors[0]);
    EXPECT_FALSE(files.ignoreErrors[1]);
}

TEST_P(BusReply, ReadsTheCommandWithItsWordsApart)
{
    const bool big = GetParam();
    // Lays out one (sasbttttuii) structure: the path, the words, a boolean, four 64-bit numbers
    // and three 32-bit ones. Those after the words are zeros, but must be there for the next
    // structure to be found.
    const auto command = [](Bytes &b, const std::string &path,
                            const std::vector<std::string> &argv) {
        b.pad(8);
        b.str(path);
        b.array(4, [&] {
            for (const std::string &word : argv)
                b.str(word);
        });
        b.u32(0);
        for (int i = 0; i < 4; ++i)
            b.number(0, 8);
        for (int i = 0; i < 3; ++i)
            b.u32(0);
    };
    char path[256];
    Words argv{};
    ASSERT_TRUE(busCommand(read(reply(big, "a(sasbttttuii)",
                                      [&](Bytes &b) {
                                          b.array(8, [&] {
                                              command(b, "/usr/bin/tempserial",
                                                      {"/usr/bin/tempserial", "$TEMPSERIAL_OPTIONS",
                                                       "--thermal=/etc/z A", "/dev/ttyAMA0"});
                                              // A second command, which must not show in the
                                              // result: path and argv are expected to be the first
                                              // one's.
                                              command(b, "/bin/true", {"/bin/true"});
                                          });
                                      })),
                           path, sizeof path, &argv));
    EXPECT_STREQ(path, "/usr/bin/tempserial");
    EXPECT_EQ(wordsOf(argv), (std::vector<std::string>{"/usr/bin/tempserial", "$TEMPSERIAL_OPTIONS",
                                                       "--thermal=/etc/z A", "/dev/ttyAMA0"}));
    ASSERT_TRUE(busCommand(read(reply(big, "a(sasbttttuii)", [](Bytes &b) { b.array(8, [] {}); })),
                           path, sizeof path, &argv));
    EXPECT_STREQ(path, "");
    EXPECT_EQ(argv.count, 0);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, BusReply, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // Names the two runs, as googletest takes only letters, digits and
                             // underscores in a test's name.
                             return info.param ? "big_endian" : "little_endian";
                         });

struct BadCase {
    const char *what;
    std::vector<uint8_t> bytes;
};

class BusNonsense : public ::testing::TestWithParam<BadCase> {};

// None of these is a string's reply, and none is read past its end.
TEST_P(BusNonsense, IsNoAnswer)
{
    const BadCase &c = GetParam();
    // A copy is normally allocated at just its size, so a memory checker can notice a read one
    // byte past it. The vector from cut() may still own the storage of the byte it dropped.
    std::vector<uint8_t> exact(c.bytes);
    BusMessage m{};
    char text[16] = "unchanged";
    // A case may be refused at any step: by its length, by the header, by its kind or by
    // busString. The order matters, as m means something only once readMessage has succeeded.
    const bool message = messageLength(exact.data(), exact.size()) == exact.size() &&
                         readMessage(exact.data(), exact.size(), &m);
    EXPECT_FALSE(message && m.type == kMethodReturn && busString(m, text, sizeof text)) << text;
}

// Takes its bytes by value, so kLoaded stays whole. drop must not be more than the size, or the
// subtraction wraps round.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t drop)
{
    bytes.resize(bytes.size() - drop);
    return bytes;
}

std::vector<uint8_t> changed(std::vector<uint8_t> bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// 47 bytes: a header of 32, then a body of 15, made of 3 for the variant's signature, 1 of
// padding, 4 for the string's length and 7 for "loaded" with its NUL. The cases below count on
// this: 47 - 7 - 4 is 36, the length's lowest byte, and offsets 0 and 3 are the byte order and the
// protocol version.
const std::vector<uint8_t> kLoaded = reply(false, "s", [](Bytes &b) { b.str("loaded"); });

INSTANTIATE_TEST_SUITE_P(
    Replies, BusNonsense,
    ::testing::Values(
        BadCase{"another_type", reply(false, "as", [](Bytes &b) { b.array(4, [] {}); })},
        BadCase{"too_long_for_room",
                reply(false, "s", [](Bytes &b) { b.str("0123456789abcdef"); })},
        BadCase{"a_nul_in_it", reply(false, "s", [](Bytes &b) { b.str(std::string("a\0b", 3)); })},
        BadCase{"an_error", reply(
                                false, "s", [](Bytes &b) { b.str("x"); }, kError)},
        BadCase{"cut_short", cut(kLoaded, 1)},
        // The string's NUL, its last byte, made something else.
        BadCase{"no_nul", changed(kLoaded, kLoaded.size() - 1, 'x')},
        // Its length (after the variant's signature, at the body's start)
        // past the end.
        BadCase{"a_length_past_the_end", changed(kLoaded, kLoaded.size() - 7 - 4, 200)},
        BadCase{"another_protocol_version", changed(kLoaded, 3, 2)},
        BadCase{"no_byte_order", changed(kLoaded, 0, 'x')}),
    harness::CaseName());

TEST(BusCall, IsAMessageOfItsOwnWithItsTwoStrings)
{
    uint8_t out[512];
    const size_t length = encodePropertyGet(
        3, "org.freedesktop.systemd1", "/org/freedesktop/systemd1/unit/a_2eservice",
        "org.freedesktop.systemd1.Unit", "LoadState", out, sizeof out);
    ASSERT_GT(length, 0u);
    // The header ends on a multiple of 8 and the body is 50 bytes, 6 * 8 + 2.
    EXPECT_EQ(length % 8, 2u); // the body's two strings end it, unpadded
    BusMessage m{};
    ASSERT_EQ(messageLength(out, length), length);
    ASSERT_TRUE(readMessage(out, length, &m));
    EXPECT_EQ(m.type, 1);
    EXPECT_STREQ(m.signature, "ss");
    // Built with an explicit length, since the body has NUL bytes in it; the expected text is
    // given its size, 50, for the same reason. Its lengths are little-endian, so the call must be
    // too.
    const std::string body(reinterpret_cast<const char *>(m.body), m.bodyLength);
    // Each string's length, its bytes and NUL; the second's length on 4.
    EXPECT_EQ(body,
              std::string("\x1d\0\0\0org.freedesktop.systemd1.Unit\0\0\0\x09\0\0\0LoadState\0",
                          4 + 29 + 1 + 2 + 4 + 9 + 1));
    EXPECT_EQ(encodePropertyGet(3, "d", "/p", "i", "n", out, 40), 0u); // no room
    // A call without arguments. m still describes the call above with its 50 bytes of body, so a
    // length of 0 has to come from this message.
    const size_t hello = encodeHello(1, out, sizeof out);
    ASSERT_GT(hello, 0u);
    ASSERT_TRUE(readMessage(out, hello, &m));
    EXPECT_EQ(m.bodyLength, 0u);
}

// The object a unit is on the bus: every byte but a letter or a digit (a
// leading digit too) as _ and its two hex digits.
TEST(BusCall, NamesAUnitByItsObjectPath)
{
    char path[256];
    unitObjectPath("tempserial@ttyTEST0.service", path, sizeof path);
    EXPECT_STREQ(path, "/org/freedesktop/systemd1/unit/tempserial_40ttyTEST0_2eservice");
    // The C++ literal holds one backslash, which becomes _5c; the x2d after it is plain letters
    // and a digit and stays as it is. The hyphen before "by" becomes _2d.
    unitObjectPath("tempserial@serial-by\\x2did.service", path, sizeof path);
    EXPECT_STREQ(path, "/org/freedesktop/systemd1/unit/tempserial_40serial_2dby_5cx2did_2eservice");
    // A digit is escaped only in first place: the 0 here becomes _30, while those in ttyTEST0 and
    // x2did above are kept.
    unitObjectPath("0a.service", path, sizeof path);
    EXPECT_STREQ(path, "/org/freedesktop/systemd1/unit/_30a_2eservice");
}

} // namespace
