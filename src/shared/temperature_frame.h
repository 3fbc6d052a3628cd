// The temperature frame on the serial line: its layout, its encoding, and a
// decoder that finds its way into a stream of frames by itself.
//
// Written to compile unchanged for a PC and for an 8-bit microcontroller (an
// Arduino's ATmega328P): no heap, no exceptions, nothing of the standard
// library but fixed-width integers, and a decoder state of 21 bytes.
//
// A frame is three bytes, nothing before or after it, frames about five
// seconds apart:
//   0x26 ('&')   marker
//   whole        -128 to 127 degrees, as a signed byte (two's complement)
//   tenths       0 to 9
// A whole of 0 carries no sign, so -0.5 arrives as 0.5. 0x26 is also a legal
// value byte (38 degrees), and there is no checksum: a frame is known by its
// place, the end of a run of bytes that the line's quiet closes.
#ifndef TEMPSERIAL_TEMPERATURE_FRAME_H
#define TEMPSERIAL_TEMPERATURE_FRAME_H

#include <stdint.h>

// The line's speed, 8 data bits, no parity, one stop bit: both ends must
// agree on it, as on the frame.
constexpr int32_t kSerialBaud = 115200;

constexpr uint8_t kFrameMarker = 0x26;
constexpr uint8_t kFrameSize = 3;
// The line is quiet once no byte has come for this long. A reading counts
// only once the line has gone quiet after it: a run of bytes that ends in
// quiet is read as a chain of whole frames ending at its last byte, and the
// bytes before the chain are skipped. tempserial's frames end in seconds of
// quiet; continuous noise never goes quiet, so it reads nothing, and a burst
// of noise reads falsely only when its last three bytes look like a frame.
// Longer than a USB adapter's latency (about 16 ms) and than any gap inside
// one write of tempserial's.
constexpr uint32_t kFramePauseMs = 500;
// The most readings one run holds; a longer chain (frames back to back for
// more than 12 bytes, which tempserial never sends) is read from its end.
constexpr uint8_t kChainFrames = 4;

// Whether a frame can carry these whole degrees.
bool frameCanCarry(int32_t whole);

// The frame of a reading whose whole degrees a frame can carry and whose
// tenths are 0 to 9.
void encodeFrame(int32_t whole, int32_t tenths, uint8_t frame[kFrameSize]);

struct FrameDecoder {
    uint8_t recent[kChainFrames * kFrameSize]; // the run's last bytes, a ring
    uint8_t next;                              // where the next byte goes in it
    uint32_t count;                            // bytes in the run (stops at 2^32 - 1)
    uint32_t lastByteMs;
};

struct FrameReading {
    int16_t whole; // -128 to 127
    uint8_t tenths;
};

// What the end of a run of bytes held: its readings, oldest first, and the
// bytes before them that were skipped (the run's first `skipped` bytes).
struct DecodeStep {
    uint8_t readings;
    FrameReading reading[kChainFrames];
    uint32_t skipped;
    uint8_t cutShort; // of the skipped bytes, the last ones: a frame's start cut short
};

FrameDecoder newFrameDecoder();

// Takes one byte that arrived at nowMs, a millisecond clock that may wrap at
// 2^32 (an Arduino's millis(), say). Where the line had gone quiet before
// it, the step is the end of the run before.
DecodeStep decodeByte(FrameDecoder *decoder, uint8_t byte, uint32_t nowMs);

// Called when no byte has come for a while: once the line has been quiet
// for kFramePauseMs, the run is read and the step says what it held.
DecodeStep decodePause(FrameDecoder *decoder, uint32_t nowMs);

#endif
