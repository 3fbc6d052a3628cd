// tempserial-monitor: shows the temperature frames that arrive on a serial
// line, for the device at the other end of tempserial's line (a PC with a
// USB-serial adapter, a second board).
//
//   tempserial-monitor [--format plain|csv|json] DEVICE
//   tempserial-monitor --help | --version
//
// One line per reading on standard output: "12:04:05 48.3" in local time, or
// for a log "2026-12-22T12:04:05+01:00,48.3" (csv) or
// {"time":"2026-12-22T12:04:05+01:00","temperature":48.3} (json), half a
// second after the frame, once the line has gone quiet after it. Bytes that
// are not part of a frame are reported on standard error, once per run of
// bytes.

#include "monitor_command_line.h"
#include "monotonic_clock.h"
#include "standard_streams.h"
#include "temperature_frame.h"
#include "usage_messages.h"

#include <wiringSerial.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 100;
constexpr const char *kProgram = kMonitorProgram;
Format format = Format::plain;

// Milliseconds that wrap at 2^32, as the decoder takes them.
uint32_t clockMs()
{
    return static_cast<uint32_t>(monotonicMs());
}

// ISO 8601 with the local offset, "+01:00", which strftime gives only
// without its colon.
void isoLocalTime(const tm &local, char *text, size_t size)
{
    char offset[8] = "";
    if (strftime(text, size, "%Y-%m-%dT%H:%M:%S", &local) == 0 ||
        strftime(offset, sizeof offset, "%z", &local) != 5) {
        text[0] = '\0';
        return;
    }
    const size_t used = strlen(text);
    snprintf(text + used, size - used, "%.3s:%.2s", offset, offset + 3);
}

// Returns false when standard output cannot be written.
// The three forms are the manual page's promise to the scripts and
// spreadsheets that read them: keep them byte for byte.
bool printReading(int whole, int tenths)
{
    const time_t now = time(nullptr);
    tm local{};
    char clock[40] = "";
    if (localtime_r(&now, &local) != nullptr) {
        if (format == Format::plain)
            strftime(clock, sizeof clock, "%H:%M:%S", &local);
        else
            isoLocalTime(local, clock, sizeof clock);
    }
    // A whole of 0 carries no sign on the line, so -0.5 shows as 0.5.
    if (format == Format::csv)
        printf("%s,%d.%d\n", clock, whole, tenths);
    else if (format == Format::json)
        printf("{\"time\":\"%s\",\"temperature\":%d.%d}\n", clock, whole, tenths);
    else
        printf("%s %d.%d\n", clock, whole, tenths);
    return fflush(stdout) == 0;
}

// The first bytes of the run the decoder is reading, to show those of them
// it skips. A wrong speed or a noisy line skips thousands a second: they are
// told once, when the run ends, not one line each.
struct Run {
    unsigned long count;
    unsigned char first[8];
};

void tellSkipped(const Run &run, const DecodeStep &step, unsigned long *skippedInAll)
{
    *skippedInAll += step.skipped;
    fprintf(stderr, "tempserial-monitor: skipped %lu byte%s (",
            static_cast<unsigned long>(step.skipped), step.skipped == 1 ? "" : "s");
    for (unsigned long i = 0; i < step.skipped && i < sizeof run.first; ++i)
        fprintf(stderr, "%s%02x", i == 0 ? "" : " ", run.first[i]);
    fprintf(stderr, "%s): %s; %lu skipped in all\n", step.skipped > sizeof run.first ? " ..." : "",
            step.cutShort > 0 ? "a frame cut short" : "not part of a frame", *skippedInAll);
}

// The end of a run: the bytes it skipped, then its readings. Returns false
// when they could not be shown.
bool take(const DecodeStep &step, const Run &run, unsigned long *skippedInAll)
{
    if (step.skipped > 0)
        tellSkipped(run, step, skippedInAll);
    for (uint8_t i = 0; i < step.readings; ++i)
        if (!printReading(step.reading[i].whole, step.reading[i].tenths))
            return false;
    return true;
}

// Returns only when the line fails or goes away, or the readings can no
// longer be shown.
int watch(int fd, const char *device)
{
    FrameDecoder decoder = newFrameDecoder();
    Run run{0, {}};
    unsigned long skippedInAll = 0;
    for (;;) {
        pollfd line{fd, POLLIN, 0};
        const int ready = poll(&line, 1, kPollMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (!take(decodePause(&decoder, clockMs()), run, &skippedInAll))
                return sayWriteError(kProgram, errno);
            continue;
        }
        unsigned char bytes[256];
        const ssize_t n = ready < 0 ? -1 : read(fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            fprintf(stderr, "tempserial-monitor: %s: %s\n", device,
                    n == 0 ? "the line was closed" : strerror(errno));
            return 1;
        }
        const uint32_t now = clockMs();
        for (ssize_t i = 0; i < n; ++i) {
            if (!take(decodeByte(&decoder, bytes[i], now), run, &skippedInAll))
                return sayWriteError(kProgram, errno);
            if (decoder.count == 1) // this byte began a new run
                run.count = 0;
            if (run.count < sizeof run.first)
                run.first[run.count] = bytes[i];
            ++run.count;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Before the line is opened, so that it cannot land on 1 and take the
    // readings back down the line.
    if (makeStandardStreamsValid() != 0)
        return 1;
    const char *device = nullptr;
    const CommandLineResult commandLine = readCommandLine(argc, argv, &device, &format);
    if (!commandLine.run)
        return commandLine.exitStatus;
    const int fd = serialOpen(device, kSerialBaud);
    if (fd < 0) {
        fprintf(stderr, "tempserial-monitor: cannot open %s: %s\n", device, strerror(errno));
        return 1;
    }
    return watch(fd, device);
}
