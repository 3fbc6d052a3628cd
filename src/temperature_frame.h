// The temperature frame on the serial line: its layout, its encoding, and a
// decoder that finds its way into a stream of frames by itself.
//
// Written to compile unchanged for a PC and for an 8-bit microcontroller (an
// Arduino's ATmega328P): no heap, no exceptions, nothing of the standard
// library but fixed-width integers, and a decoder state of 8 bytes.
//
// A frame is three bytes, nothing before or after it, frames about five
// seconds apart:
//   0x26 ('&')   marker
//   whole        -128 to 127 degrees, as a signed byte (two's complement)
//   tenths       0 to 9
// A whole of 0 carries no sign, so -0.5 arrives as 0.5. 0x26 is also a legal
// value byte (38 degrees), so a marker alone does not start a frame: the byte
// two places on must be a tenths digit, and a pause ends whatever is pending.
#ifndef TEMPSERIAL_TEMPERATURE_FRAME_H
#define TEMPSERIAL_TEMPERATURE_FRAME_H

#include <stdint.h>

// The line's speed, 8 data bits, no parity, one stop bit: both ends must
// agree on it, as on the frame.
constexpr int32_t kSerialBaud = 115200;

constexpr uint8_t kFrameMarker = 0x26;
constexpr uint8_t kFrameSize = 3;
// A pause this long between two bytes means they belong to different
// frames. A frame's bytes take 0.3 ms at 115200 baud; USB adapters deliver
// them up to a few tens of milliseconds apart.
constexpr uint32_t kFramePauseMs = 500;

// Whether a frame can carry these whole degrees.
bool frameCanCarry(int32_t whole);

// The frame of a reading whose whole degrees a frame can carry and whose
// tenths are 0 to 9.
void encodeFrame(int32_t whole, int32_t tenths, uint8_t frame[kFrameSize]);

struct FrameDecoder {
    uint8_t pending[kFrameSize];
    uint8_t count;
    uint32_t lastByteMs;
};

// What one step of the decoder found: a reading, bytes it had to skip, or
// both (garbage before a frame). A step skips at most three bytes.
struct DecodeStep {
    bool haveReading;
    int16_t whole; // -128 to 127
    uint8_t tenths;
    uint8_t skipped;
    uint8_t skippedBytes[kFrameSize];
    bool cutShort; // the skipped bytes were a frame's start, ended by a pause
};

FrameDecoder newFrameDecoder();

// Takes one byte that arrived at nowMs, a millisecond clock that may wrap at
// 2^32 (an Arduino's millis(), say).
DecodeStep decodeByte(FrameDecoder *decoder, uint8_t byte, uint32_t nowMs);

// Called when no byte has come for a while: once the pause is long enough,
// a partly received frame is given up and reported as skipped.
DecodeStep decodePause(FrameDecoder *decoder, uint32_t nowMs);

#endif
