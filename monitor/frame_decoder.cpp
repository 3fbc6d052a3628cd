#include "frame_decoder.h"

#include "serial_report.h"

#include <cstring>

namespace {

void skipFirst(FrameDecoder *d, DecodeStep *step)
{
    step->skippedBytes[step->skipped++] = d->pending[0];
    memmove(d->pending, d->pending + 1, --d->count);
}

int asSignedByte(unsigned char byte)
{
    return byte < 0x80 ? byte : byte - 0x100;
}

DecodeStep nothing()
{
    return DecodeStep{false, 0, 0, 0, {0, 0, 0}, false};
}

} // namespace

FrameDecoder newFrameDecoder()
{
    return FrameDecoder{{0, 0, 0}, 0, 0};
}

DecodeStep decodePause(FrameDecoder *decoder, uint64_t nowMs)
{
    DecodeStep step = nothing();
    if (decoder->count > 0 && nowMs - decoder->lastByteMs >= kFramePauseMs) {
        step.cutShort = true;
        while (decoder->count > 0)
            skipFirst(decoder, &step);
    }
    return step;
}

DecodeStep decodeByte(FrameDecoder *decoder, unsigned char byte, uint64_t nowMs)
{
    // Bytes still pending from before a pause were a frame cut short; at most
    // two are pending, so they and the bytes skipped below fit the step.
    DecodeStep step = decodePause(decoder, nowMs);
    decoder->lastByteMs = nowMs;
    decoder->pending[decoder->count++] = byte;
    while (decoder->count > 0) {
        const bool marker = decoder->pending[0] == kFrameMarker;
        if (marker && decoder->count < 3)
            break;
        if (marker && decoder->pending[2] <= 9) {
            step.haveReading = true;
            step.whole = asSignedByte(decoder->pending[1]);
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
