// The sampling schedule: a reading 300 ms after start-up, then one after
// each five-second sleep, on the hardware library's millisecond clock, which
// wraps at 2^32.
#ifndef TEMPSERIAL_SCHEDULE_H
#define TEMPSERIAL_SCHEDULE_H

#include "stop_signals.h"

#include <cstdint>

constexpr uint32_t kFirstReadingAfterMs = 300;
constexpr uint32_t kDueStepMs = 300;
constexpr int kSleepMs = 5000;

// Whether the clock is strictly past the due time, across the wrap.
bool clockIsPast(uint32_t now, uint32_t due);

// Waits until the clock is past due, unless a stop signal comes first.
// Returns the wake: timeUp or stopped.
Wake waitUntilPast(uint32_t due);

// The due time after a reading: one step on, and never more than a step
// behind the clock.
uint32_t nextDueTime(uint32_t due, uint32_t now);

#endif
