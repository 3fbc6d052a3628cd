// The monotonic millisecond clock.

#include "monotonic_clock.h"

#include <algorithm>
#include <ctime>

int64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int msUntil(int64_t deadline)
{
    const int64_t left = deadline - monotonicMs();
    // Clamped while still 64-bit, so a far deadline cannot overflow int: 90000 ms left gives
    // 60000, and waitFor loops for the rest.
    return left > 0 ? static_cast<int>(std::min<int64_t>(left, 60000)) : 0;
}
