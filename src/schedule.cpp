// The schedule's due times and the wait for the first reading.

#include "schedule.h"

#include <wiringPi.h>

#include <algorithm>

namespace {

// Between two looks at the clock before the first reading: short against
// the 300 ms, so the reading comes on time, without a core spun on it.
constexpr uint32_t kClockPollMs = 10;

} // namespace

// Compared by the unsigned difference, not by value, so that a due time just
// past the 2^32 wrap of millis still lies ahead of a clock just before it.
bool clockIsPast(uint32_t now, uint32_t due)
{
    const uint32_t ahead = now - due;
    return ahead != 0 && ahead < 0x80000000u;
}

Wake waitUntilPast(uint32_t due)
{
    for (uint32_t now = millis(); !clockIsPast(now, due); now = millis()) {
        const Wake wake = waitForStop(static_cast<int>(std::min(due - now + 1, kClockPollMs)));
        if (wake.why == Woken::stopped)
            return wake;
    }
    return Wake{Woken::timeUp, 0, 0, 0};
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
