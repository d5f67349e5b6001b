// The PC's 18.2065 Hz clock tick, as arithmetic: how many ticks a delay in
// seconds lasts and when the n-th tick change after a moment comes.
#pragma once

#include <chrono>

#include "clock.h"

namespace zeq {

inline constexpr double ticks_per_second = 18.2065;

// The nearest whole number of ticks to `seconds`; 2 s is 36, 1 s is 18.
long delay_ticks(double seconds);

// Length of `ticks` clock ticks; 10 ticks are about 0.549 s.
std::chrono::nanoseconds tick_duration(double ticks);

// The moment of the `n`-th tick change after `now` on a clock whose ticks
// started at `origin` (the first change may come at once).
Clock::time_point nth_tick_after(Clock::time_point origin, Clock::time_point now, long n);

}  // namespace zeq
