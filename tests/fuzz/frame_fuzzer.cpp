// Two ways into the frame decoder, chosen by the first byte. Arbitrary
// bytes at arbitrary times (the clock starting anywhere, so also across its
// wrap): each run the decoder reads, once the line has been quiet after it,
// must be what an independent reader of the same bytes finds, the chain of
// at most four frames (marker, any byte, a tenths digit) that ends at the
// run's last byte, the bytes before it skipped, a marker cut short at the
// end told. And frames as tempserial sends them, each followed by quiet,
// or back to back in one run: they decode back to their readings.

#include "fuzz_input.h"
#include "temperature_frame.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

struct Expected {
    std::vector<FrameReading> readings;
    uint32_t skipped;
    uint8_t cutShort;
};

Expected readOf(const std::vector<uint8_t> &run)
{
    Expected e{{}, 0, 0};
    size_t frames = 0;
    for (size_t end = run.size(); frames < kChainFrames && end >= kFrameSize;
         end -= kFrameSize, ++frames)
        if (run[end - 3] != kFrameMarker || run[end - 1] > 9)
            break;
    for (size_t i = run.size() - frames * kFrameSize; i < run.size(); i += kFrameSize)
        e.readings.push_back(
            FrameReading{static_cast<int16_t>(static_cast<int8_t>(run[i + 1])), run[i + 2]});
    e.skipped = static_cast<uint32_t>(run.size() - frames * kFrameSize);
    if (frames == 0 && run.size() >= 2 && run[run.size() - 2] == kFrameMarker)
        e.cutShort = 2;
    else if (frames == 0 && !run.empty() && run.back() == kFrameMarker)
        e.cutShort = 1;
    return e;
}

void expectStep(const DecodeStep &step, const Expected &e, const char *when)
{
    bool same = step.readings == e.readings.size() && step.skipped == e.skipped &&
                step.cutShort == e.cutShort;
    for (size_t i = 0; same && i < e.readings.size(); ++i)
        same = step.reading[i].whole == e.readings[i].whole &&
               step.reading[i].tenths == e.readings[i].tenths;
    if (!same)
        fail("%s: %u readings, %u skipped, %u cut short; expected %zu, %u, %u", when, step.readings,
             step.skipped, step.cutShort, e.readings.size(), e.skipped, e.cutShort);
}

const Expected kNothing{{}, 0, 0};

// The decoder and, beside it, the bytes of its run and when the last came.
struct Line {
    FrameDecoder decoder = newFrameDecoder();
    std::vector<uint8_t> run;
    uint32_t lastMs = 0;

    // What the decoder must say at nowMs: the run read, where it had gone
    // quiet.
    Expected due(uint32_t nowMs)
    {
        if (run.empty() || nowMs - lastMs < kFramePauseMs)
            return kNothing;
        Expected e = readOf(run);
        run.clear();
        return e;
    }
    void byte(uint8_t b, uint32_t nowMs)
    {
        const Expected e = due(nowMs);
        expectStep(decodeByte(&decoder, b, nowMs), e, "a byte");
        run.push_back(b);
        lastMs = nowMs;
    }
    void pause(uint32_t nowMs)
    {
        const Expected e = due(nowMs);
        expectStep(decodePause(&decoder, nowMs), e, "a pause");
    }
};

void decodeArbitraryBytes(FuzzedDataProvider *input)
{
    Line line;
    uint32_t now = input->ConsumeIntegral<uint32_t>();
    while (input->remaining_bytes() > 0) {
        // Mostly the gaps inside a run and around the quiet's length; now
        // and then one of any length.
        const uint8_t gap = input->ConsumeIntegral<uint8_t>();
        now += gap < 250 ? gap * 4u : input->ConsumeIntegral<uint32_t>();
        if (input->ConsumeIntegralInRange(0, 7) == 0)
            line.pause(now);
        else
            line.byte(input->ConsumeIntegral<uint8_t>(), now);
    }
    line.pause(now + kFramePauseMs);
}

void decodeSentFrames(FuzzedDataProvider *input)
{
    FrameDecoder decoder = newFrameDecoder();
    uint32_t now = input->ConsumeIntegral<uint32_t>();
    const bool chained = input->ConsumeBool();
    std::vector<FrameReading> sent;
    while (input->remaining_bytes() > 0 && sent.size() < 64) {
        const auto whole = input->ConsumeIntegralInRange<int32_t>(-128, 127);
        const auto tenths = input->ConsumeIntegralInRange<int32_t>(0, 9);
        uint8_t frame[kFrameSize];
        encodeFrame(whole, tenths, frame);
        sent.push_back(FrameReading{static_cast<int16_t>(whole), static_cast<uint8_t>(tenths)});
        for (uint8_t i = 0; i < kFrameSize; ++i) {
            const DecodeStep step = decodeByte(&decoder, frame[i], now);
            if (!chained && i == 0 && sent.size() > 1)
                expectStep(step, Expected{{sent[sent.size() - 2]}, 0, 0}, "a frame sent alone");
            now += input->ConsumeIntegralInRange<uint32_t>(0, 20);
        }
        if (!chained)
            now += kFramePauseMs + input->ConsumeIntegralInRange<uint32_t>(0, 5000);
    }
    if (sent.empty())
        return;
    now += kFramePauseMs;
    if (!chained) {
        expectStep(decodePause(&decoder, now), Expected{{sent.back()}, 0, 0}, "the last frame");
        return;
    }
    const size_t kept = std::min<size_t>(sent.size(), kChainFrames);
    expectStep(decodePause(&decoder, now),
               Expected{std::vector<FrameReading>(sent.end() - static_cast<long>(kept), sent.end()),
                        static_cast<uint32_t>((sent.size() - kept) * kFrameSize), 0},
               "frames back to back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        decodeSentFrames(&input);
    else
        decodeArbitraryBytes(&input);
    return 0;
}
