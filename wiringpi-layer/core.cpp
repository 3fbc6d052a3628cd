// Clock and sleep over POSIX, in place of the hardware library's core.

#include <wiringPi.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

// Where the count starts at setup. Always 0 for the program; a test build
// starts it just short of 2^32 to see the schedule through the wrap, which the
// real clock reaches only after 49.7 days.
#ifndef WIRINGPI_LAYER_CLOCK_ORIGIN
#define WIRINGPI_LAYER_CLOCK_ORIGIN 0u
#endif

namespace {

timespec setupTime{};

int64_t millisecondsSince(const timespec &start)
{
    timespec now{};
    // CLOCK_MONOTONIC cannot fail once setup has read it.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000 +
           (static_cast<int64_t>(now.tv_nsec) - start.tv_nsec) / 1000000;
}

} // namespace

extern "C" int wiringPiSetup(void)
{
    // Monotonic, so that setting the wall clock (NTP at boot on a Pi without a
    // real-time clock) cannot move the schedule.
    if (clock_gettime(CLOCK_MONOTONIC, &setupTime) != 0)
        return -1;
    return 0;
}

extern "C" unsigned int millis(void)
{
    // Truncating to 32 bits is the wrap the callers expect.
    return static_cast<uint32_t>(WIRINGPI_LAYER_CLOCK_ORIGIN) +
           static_cast<uint32_t>(millisecondsSince(setupTime));
}

extern "C" void delay(unsigned int howLong)
{
    timespec left{};
    left.tv_sec = static_cast<time_t>(howLong / 1000);
    left.tv_nsec = static_cast<long>(howLong % 1000) * 1000000L;
    // A signal that is caught (a debugger, a profiler) cuts the sleep short;
    // sleep the rest so the caller always gets at least what it asked for.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
