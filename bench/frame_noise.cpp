// False readings from noise: what a receiver reads from random bytes at the
// line's full rate (115200 baud, 8N1: 11520 bytes a second), continuously
// and in bursts each followed by a second of quiet. A frame has no checksum,
// so what keeps a receiver from acting on noise is the quiet after a run.
//
//   frame_noise [MINUTES]
//
// Prints false readings per minute of continuous noise, and per thousand
// bursts of 1 to 64 random bytes.

#include "temperature_frame.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kBytesPerSecond = 11520.0;

// The same noise on every run, so that the figures can be compared.
struct Noise {
    uint64_t state;
    uint8_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint8_t>(state >> 56);
    }
};

struct Clock {
    double ms;
    uint32_t now() const { return static_cast<uint32_t>(static_cast<uint64_t>(ms)); }
};

} // namespace

int main(int argc, char **argv)
{
    const long minutes = argc > 1 ? strtol(argv[1], nullptr, 10) : 60;
    Noise random{12345};
    FrameDecoder decoder = newFrameDecoder();
    Clock clock{0};
    unsigned long readings = 0;
    const long bytes = static_cast<long>(kBytesPerSecond) * 60 * minutes;
    for (long i = 0; i < bytes; ++i) {
        clock.ms += 1000.0 / kBytesPerSecond;
        readings += decodeByte(&decoder, random.next(), clock.now()).readings;
    }
    printf("continuous noise: %lu false readings in %ld minutes (%.1f a minute)\n", readings,
           minutes, static_cast<double>(readings) / static_cast<double>(minutes));

    decoder = newFrameDecoder();
    readings = 0;
    const int bursts = 200000;
    for (int b = 0; b < bursts; ++b) {
        const unsigned int length = 1 + random.next() % 64;
        for (unsigned int i = 0; i < length; ++i) {
            clock.ms += 1000.0 / kBytesPerSecond;
            readings += decodeByte(&decoder, random.next(), clock.now()).readings;
        }
        clock.ms += 1000;
        readings += decodePause(&decoder, clock.now()).readings;
    }
    printf("bursts of noise: %lu false readings in %d bursts (%.2f a thousand)\n", readings, bursts,
           static_cast<double>(readings) * 1000.0 / bursts);
    return 0;
}
