// Milliseconds from the system's monotonic clock, which no change of the
// wall clock moves: for deadlines and the decoder's pauses.
#ifndef TEMPSERIAL_MONOTONIC_CLOCK_H
#define TEMPSERIAL_MONOTONIC_CLOCK_H

#include <cstdint>

// Milliseconds since some fixed point in the past (the boot).
int64_t monotonicMs();

// Milliseconds from now until deadline (monotonicMs), 0 once it has passed,
// at most a minute (a poll's timeout).
int msUntil(int64_t deadline);

#endif
