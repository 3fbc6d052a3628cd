// The temperature frame: encoding and the resynchronising decoder.

#include "temperature_frame.h"

namespace {

void skipFirst(FrameDecoder *d, DecodeStep *step)
{
    step->skippedBytes[step->skipped++] = d->pending[0];
    --d->count;
    for (uint8_t i = 0; i < d->count; ++i)
        d->pending[i] = d->pending[i + 1];
}

DecodeStep nothing()
{
    return DecodeStep{false, 0, 0, 0, {0, 0, 0}, false};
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
    return FrameDecoder{{0, 0, 0}, 0, 0};
}

DecodeStep decodePause(FrameDecoder *decoder, uint32_t nowMs)
{
    DecodeStep step = nothing();
    // By difference, so that the clock's wrap does not look like a pause.
    if (decoder->count > 0 && nowMs - decoder->lastByteMs >= kFramePauseMs) {
        step.cutShort = true;
        while (decoder->count > 0)
            skipFirst(decoder, &step);
    }
    return step;
}

DecodeStep decodeByte(FrameDecoder *decoder, uint8_t byte, uint32_t nowMs)
{
    // Bytes still pending from before a pause were a frame cut short; at most
    // two are pending, so they and the bytes skipped below fit the step.
    DecodeStep step = decodePause(decoder, nowMs);
    decoder->lastByteMs = nowMs;
    decoder->pending[decoder->count++] = byte;
    while (decoder->count > 0) {
        const bool marker = decoder->pending[0] == kFrameMarker;
        if (marker && decoder->count < kFrameSize)
            break;
        if (marker && decoder->pending[2] <= 9) {
            step.haveReading = true;
            const uint8_t whole = decoder->pending[1];
            step.whole = static_cast<int16_t>(whole < 0x80 ? whole : whole - 0x100);
            step.tenths = decoder->pending[2];
            decoder->count = 0;
        } else {
            // Not the start of a frame. A marker followed by no tenths
            // digit was a value byte of 38, or noise.
            skipFirst(decoder, &step);
        }
    }
    return step;
}
