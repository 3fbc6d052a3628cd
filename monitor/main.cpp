// tempserial-monitor: shows the temperature frames that arrive on a serial
// line, for the device at the other end of tempserial's line (a PC with a
// USB-serial adapter, a second board).
//
//   tempserial-monitor DEVICE
//
// One line per reading on standard output, "12:04:05 48.3" in local time;
// every byte that is not part of a frame is reported on standard error.

#include "frame_decoder.h"
#include "serial_report.h"

#include <wiringSerial.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 100;

uint64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void printReading(int whole, int tenths)
{
    const time_t now = time(nullptr);
    tm local{};
    char clock[16] = "";
    if (localtime_r(&now, &local) != nullptr)
        strftime(clock, sizeof clock, "%H:%M:%S", &local);
    // A whole of 0 carries no sign on the line, so -0.5 shows as 0.5.
    printf("%s %d.%d\n", clock, whole, tenths);
    fflush(stdout);
}

void report(const DecodeStep &step, unsigned long *skippedInAll)
{
    if (step.skipped > 0) {
        *skippedInAll += step.skipped;
        fprintf(stderr, "tempserial-monitor: skipped %zu byte%s (", step.skipped,
                step.skipped == 1 ? "" : "s");
        for (size_t i = 0; i < step.skipped; ++i)
            fprintf(stderr, "%s%02x", i == 0 ? "" : " ", step.skippedBytes[i]);
        fprintf(stderr, "): %s; %lu skipped in all\n",
                step.cutShort ? "a frame cut short" : "not part of a frame", *skippedInAll);
    }
    if (step.haveReading)
        printReading(step.whole, step.tenths);
}

// Returns only when the line fails or goes away.
int watch(int fd, const char *device)
{
    FrameDecoder decoder = newFrameDecoder();
    unsigned long skippedInAll = 0;
    for (;;) {
        pollfd line{fd, POLLIN, 0};
        const int ready = poll(&line, 1, kPollMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            report(decodePause(&decoder, monotonicMs()), &skippedInAll);
            continue;
        }
        unsigned char bytes[64];
        const ssize_t n = ready < 0 ? -1 : read(fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            fprintf(stderr, "tempserial-monitor: %s: %s\n", device,
                    n == 0 ? "the line was closed" : strerror(errno));
            return 1;
        }
        const uint64_t now = monotonicMs();
        for (ssize_t i = 0; i < n; ++i)
            report(decodeByte(&decoder, bytes[i], now), &skippedInAll);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: tempserial-monitor DEVICE\n"
                        "Shows the temperature frames arriving on the serial line DEVICE.\n");
        return 1;
    }
    const int fd = serialOpen(argv[1], kSerialBaud);
    if (fd < 0) {
        fprintf(stderr, "tempserial-monitor: cannot open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return watch(fd, argv[1]);
}
