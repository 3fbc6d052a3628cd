// The temperature frame: encoding, and the decoder that reads a run of
// bytes once the line has gone quiet after it.

#include "temperature_frame.h"

namespace {

constexpr uint8_t kRecent = kChainFrames * kFrameSize;

DecodeStep nothing()
{
    return DecodeStep{0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, 0};
}

// The byte back places before the end of the run (1: its last).
uint8_t fromEnd(const FrameDecoder *d, uint8_t back)
{
    return d->recent[(d->next + kRecent - back) % kRecent];
}

// Whether the three bytes that end back places before the run's end make a
// frame: the marker, any byte, a tenths digit.
bool frameEndsAt(const FrameDecoder *d, uint8_t back)
{
    return fromEnd(d, back + 3) == kFrameMarker && fromEnd(d, back + 1) <= 9;
}

// The run, closed by the quiet after it: the chain of frames that ends at
// its last byte, walked back from there.
DecodeStep readRun(FrameDecoder *d)
{
    DecodeStep step = nothing();
    const uint8_t held = d->count < kRecent ? static_cast<uint8_t>(d->count) : kRecent;
    uint8_t frames = 0;
    while (frames < kChainFrames && (frames + 1) * kFrameSize <= held &&
           frameEndsAt(d, static_cast<uint8_t>(frames * kFrameSize)))
        ++frames;
    for (uint8_t i = 0; i < frames; ++i) {
        // Oldest first: the frame furthest from the end.
        const uint8_t back = static_cast<uint8_t>((frames - 1 - i) * kFrameSize);
        const uint8_t whole = fromEnd(d, back + 2);
        step.reading[i].whole = static_cast<int16_t>(whole < 0x80 ? whole : whole - 0x100);
        step.reading[i].tenths = fromEnd(d, back + 1);
    }
    step.readings = frames;
    step.skipped = d->count - frames * kFrameSize;
    // A run that does not end in a frame may end in the start of one that the
    // pause cut short: a marker one or two bytes from its end.
    if (frames == 0 && held >= 2 && fromEnd(d, 2) == kFrameMarker)
        step.cutShort = 2;
    else if (frames == 0 && held >= 1 && fromEnd(d, 1) == kFrameMarker)
        step.cutShort = 1;
    d->count = 0;
    return step;
}

} // namespace

bool frameCanCarry(int32_t whole)
{
    return whole >= -128 && whole <= 127;
}

void encodeFrame(int32_t whole, int32_t tenths, uint8_t frame[kFrameSize])
{
    // The low 8 bits: two's complement for a whole below zero.
    frame[0] = kFrameMarker;
    frame[1] = static_cast<uint8_t>(static_cast<uint32_t>(whole) & 0xFFu);
    frame[2] = static_cast<uint8_t>(static_cast<uint32_t>(tenths) & 0xFFu);
}

FrameDecoder newFrameDecoder()
{
    return FrameDecoder{{0}, 0, 0, 0};
}

DecodeStep decodePause(FrameDecoder *decoder, uint32_t nowMs)
{
    // By difference, so that the clock's wrap does not look like a pause.
    if (decoder->count > 0 && nowMs - decoder->lastByteMs >= kFramePauseMs)
        return readRun(decoder);
    return nothing();
}

DecodeStep decodeByte(FrameDecoder *decoder, uint8_t byte, uint32_t nowMs)
{
    const DecodeStep step = decodePause(decoder, nowMs);
    decoder->recent[decoder->next] = byte;
    decoder->next = static_cast<uint8_t>((decoder->next + 1) % kRecent);
    if (decoder->count != 0xFFFFFFFFu)
        ++decoder->count;
    decoder->lastByteMs = nowMs;
    return step;
}
