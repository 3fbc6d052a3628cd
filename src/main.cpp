// tempserial: reads the processor temperature about every five seconds,
// prints it, and sends it as a three-byte frame on the serial line.

#include "serial_report.h"
#include "temperature_probe.h"

#include <wiringPi.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kFirstReadingAfterMs = 300;
constexpr uint32_t kDueStepMs = 300;
constexpr unsigned int kSleepMs = 5000;

// The console lines begin with a newline and end without one; flushing makes
// each appear when it is written, also when standard output is a pipe or the
// journal.
void printLine(const char *line)
{
    printf("%s", line);
    fflush(stdout);
}

// Compared by the unsigned difference, not by value, so that a due time just
// past the 2^32 wrap of millis still lies ahead of a clock just before it.
bool clockIsPast(uint32_t now, uint32_t due)
{
    const uint32_t ahead = now - due;
    return ahead != 0 && ahead < 0x80000000u;
}

void waitUntilPast(uint32_t due)
{
    while (!clockIsPast(millis(), due)) {
    }
}

// Each pass sleeps 5000 ms but moves the due time only 300 ms, so it drifts
// behind the clock. Left alone it would be 2^31 ms behind after about 26
// days, read as ahead, and hold readings back for weeks; keep it at most one
// step behind the clock instead.
uint32_t nextDueTime(uint32_t due, uint32_t now)
{
    due += kDueStepMs;
    if (clockIsPast(now - kDueStepMs, due))
        due = now - kDueStepMs;
    return due;
}

void takeReading(int link)
{
    TemperatureReading reading{};
    char why[160];
    if (readTemperature(&reading, why, sizeof why) != 0) {
        // Starts with a newline like the reading lines, so that on a terminal
        // it stands between them on a line of its own.
        fprintf(stderr, "\nUnable to read temperature: %s", why);
        fflush(stderr);
        return;
    }
    const int32_t magnitude = reading.negative ? -reading.whole : reading.whole;
    printf("\nCORE TEMPERATURE: %s%d.%d", reading.negative ? "-" : "", magnitude, reading.tenths);
    fflush(stdout);
    sendReading(link, reading);
}

} // namespace

int main(int, char **)
{
    // The serial line first: with nobody to report to there is no point in
    // setting up anything else.
    const int link = openSerialLink();
    if (link < 0) {
        fprintf(stderr, "Unable to open serial device: %s\n", strerror(errno));
        return 1;
    }
    printLine("\nSuccessfully opened serial port");

    if (wiringPiSetup() == -1) {
        printf("Unable to start wiringPi: %s\n", strerror(errno));
        return 1;
    }
    printLine("\nSuccessfully opened wiringPi");

    uint32_t due = millis() + kFirstReadingAfterMs;
    for (;;) {
        waitUntilPast(due);
        takeReading(link);
        due = nextDueTime(due, millis());
        delay(kSleepMs);
    }
}
