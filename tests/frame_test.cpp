// The frame, the one protocol the program, the monitor and the receiver
// firmware share: its encoding, the decoder on byte streams with their
// timing, and a round trip.

#include "temperature_frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Frame, EncodesTheReadingAsMarkerWholeAndTenths)
{
    struct EncodeCase {
        const char *what;
        int32_t whole;
        int32_t tenths;
        Bytes frame;
    };
    // clang-format off
    const EncodeCase cases[] = {
        // what                   whole  tenths frame
        {"48.3",                  48,    3,     {0x26, 0x30, 0x03}},
        {"marker value as whole", 38,    0,     {0x26, 0x26, 0x00}},
        {"below zero",            -5,    0,     {0x26, 0xFB, 0x00}},
        {"lowest",                -128,  0,     {0x26, 0x80, 0x00}},
        {"highest",               127,   9,     {0x26, 0x7F, 0x09}},
    };
    // clang-format on
    for (const EncodeCase &c : cases) {
        uint8_t frame[kFrameSize];
        encodeFrame(c.whole, c.tenths, frame);
        EXPECT_EQ(Bytes(frame, frame + kFrameSize), c.frame) << c.what;
    }
}

TEST(Frame, OnlyWholeDegreesFromMinus128To127FitAFrame)
{
    for (const int32_t whole : {-128, -1, 0, 38, 127})
        EXPECT_TRUE(frameCanCarry(whole)) << whole;
    for (const int32_t whole : {-129, 128, 300, INT32_MAX, -INT32_MAX})
        EXPECT_FALSE(frameCanCarry(whole)) << whole;
}

// Bytes that arrive together, after a pause.
struct Burst {
    uint64_t afterMs;
    Bytes bytes;
};

struct StreamCase {
    const char *what;
    std::vector<Burst> stream;
    std::vector<std::string> readings;
    size_t skipped;
    size_t cutShort; // of the skipped bytes, those of frames ended by a pause
};

struct Decoded {
    std::vector<std::string> readings;
    size_t skipped = 0;
    size_t cutShort = 0;
};

void take(const DecodeStep &step, Decoded *out)
{
    out->skipped += step.skipped;
    out->cutShort += step.cutShort;
    for (uint8_t i = 0; i < step.readings; ++i)
        out->readings.push_back(std::to_string(step.reading[i].whole) + "." +
                                std::to_string(step.reading[i].tenths));
}

Decoded decode(const std::vector<Burst> &stream)
{
    FrameDecoder decoder = newFrameDecoder();
    Decoded out;
    uint64_t now = 1000;
    for (const Burst &burst : stream) {
        now += burst.afterMs;
        for (uint8_t byte : burst.bytes)
            take(decodeByte(&decoder, byte, now), &out);
    }
    // The line then falls silent.
    take(decodePause(&decoder, now + kFramePauseMs), &out);
    return out;
}

TEST(FrameDecoder, StreamsAndWhatIsDecodedFromThem)
{
    // clang-format off
    const StreamCase cases[] = {
        {"clean run", {{0, {0x26, 0x30, 0x03}}, {5000, {0x26, 0x2F, 0x09}}}, {"48.3", "47.9"}, 0, 0},
        {"below zero", {{0, {0x26, 0xFB, 0x00}}}, {"-5.0"}, 0, 0},
        {"marker as value", {{0, {0x26, 0x26, 0x00}}, {5000, {0x26, 0x26, 0x09}}}, {"38.0", "38.9"}, 0, 0},
        {"start mid-frame", {{0, {0x30, 0x03}}, {5000, {0x26, 0x30, 0x03}}}, {"48.3"}, 2, 0},
        {"start on a value byte of 38", {{0, {0x26, 0x00}}, {5000, {0x26, 0x26, 0x00}}}, {"38.0"}, 2, 2},
        {"garbage between frames", {{0, {0x26, 0x30, 0x03}}, {2000, {0xFF, 0x00, 0x26, 0xAB}},
                                    {3000, {0x26, 0x2F, 0x09}}}, {"48.3", "47.9"}, 4, 2},
        {"noise marker before a frame", {{0, {0x26, 0x26, 0x30, 0x03}}}, {"48.3"}, 1, 0},
        {"frame cut short by a lost byte", {{0, {0x26, 0x30}}, {5000, {0x26, 0x2F, 0x09}}}, {"47.9"}, 2, 2},
        {"lost byte, no pause", {{0, {0x26, 0x30, 0x26, 0x2F, 0x09}}}, {"47.9"}, 2, 0},
        {"frame cut short at the end", {{0, {0x26, 0x30, 0x03}}, {5000, {0x26}}}, {"48.3"}, 1, 1},
        {"bytes of a frame slowly", {{0, {0x26}}, {20, {0x30}}, {20, {0x03}}}, {"48.3"}, 0, 0},
        {"tenths out of range", {{0, {0x26, 0x30, 0x0A}}, {5000, {0x26, 0x30, 0x03}}}, {"48.3"}, 3, 0},
        {"frames back to back", {{0, {0x26, 0x30, 0x03, 0x26, 0x2F, 0x09}}}, {"48.3", "47.9"}, 0, 0},
        {"noise after a frame, before the quiet", {{0, {0x26, 0x30, 0x03, 0xFF}}}, {}, 4, 0},
        {"more frames back to back than a run holds", {{0, {0x26, 0x01, 0x01, 0x26, 0x02, 0x02,
            0x26, 0x03, 0x03, 0x26, 0x04, 0x04, 0x26, 0x05, 0x05}}}, {"2.2", "3.3", "4.4", "5.5"}, 3, 0},
        {"a pause within a frame", {{0, {0x26, 0x30}}, {kFramePauseMs, {0x03}}}, {}, 3, 2},
    };
    // clang-format on
    for (const StreamCase &c : cases) {
        const Decoded got = decode(c.stream);
        EXPECT_EQ(got.readings, c.readings) << c.what;
        EXPECT_EQ(got.skipped, c.skipped) << c.what;
        EXPECT_EQ(got.cutShort, c.cutShort) << c.what;
    }
}

// Random bytes at the line's full rate never go quiet, so nothing is ever
// read from them, however many look like frames: a fan controller must not
// act on noise.
TEST(FrameDecoder, ReadsNothingFromContinuousNoise)
{
    FrameDecoder decoder = newFrameDecoder();
    uint32_t seed = 12345;
    Decoded got;
    // Ten minutes at 11520 bytes a second.
    for (uint64_t i = 0; i < 11520ULL * 600; ++i) {
        seed = seed * 1103515245u + 12345u;
        take(decodeByte(&decoder, static_cast<uint8_t>(seed >> 23),
                        static_cast<uint32_t>(i * 1000 / 11520)),
             &got);
    }
    EXPECT_EQ(got.readings, std::vector<std::string>{});
}

// Every reading a frame carries comes back as it went, one frame a run.
TEST(Frame, EveryReadingComesBackAsItWent)
{
    FrameDecoder decoder = newFrameDecoder();
    uint32_t now = 1000;
    for (int32_t whole = -128; whole <= 127; ++whole)
        for (int32_t tenths = 0; tenths <= 9; ++tenths) {
            uint8_t frame[kFrameSize];
            encodeFrame(whole, tenths, frame);
            for (const uint8_t byte : frame)
                decodeByte(&decoder, byte, now);
            now += 5000;
            const DecodeStep step = decodePause(&decoder, now);
            ASSERT_EQ(step.readings, 1) << whole << "." << tenths;
            EXPECT_EQ(step.reading[0].whole, whole);
            EXPECT_EQ(step.reading[0].tenths, tenths);
            EXPECT_EQ(step.skipped, 0u);
        }
}

} // namespace
