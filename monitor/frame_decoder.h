// Decodes tempserial's three-byte temperature frames from a byte stream.
//
// A frame is 0x26, whole (a signed byte), tenths (0 to 9), its bytes sent
// together, frames about five seconds apart. 0x26 is also a legal value
// byte (38 degrees), so a marker alone does not start a frame: the byte two
// places on must be a tenths digit, and a pause ends whatever is pending.
#ifndef TEMPSERIAL_FRAME_DECODER_H
#define TEMPSERIAL_FRAME_DECODER_H

#include <cstddef>
#include <cstdint>

// A pause this long between two bytes means they belong to different
// frames. A frame's bytes take 0.3 ms at 115200 baud; USB adapters deliver
// them up to a few tens of milliseconds apart.
constexpr uint64_t kFramePauseMs = 500;

struct FrameDecoder {
    unsigned char pending[3];
    size_t count;
    uint64_t lastByteMs;
};

// What one step of the decoder found: a reading, bytes it had to skip, or
// both (garbage before a frame).
struct DecodeStep {
    bool haveReading;
    int whole;
    int tenths;
    size_t skipped;
    unsigned char skippedBytes[3];
    bool cutShort; // the skipped bytes were a frame's start, ended by a pause
};

FrameDecoder newFrameDecoder();

// Takes one byte that arrived at nowMs (a monotonic clock).
DecodeStep decodeByte(FrameDecoder *decoder, unsigned char byte, uint64_t nowMs);

// Called when no byte has come for a while: once the pause is long enough,
// a partly received frame is given up and reported as skipped.
DecodeStep decodePause(FrameDecoder *decoder, uint64_t nowMs);

#endif
