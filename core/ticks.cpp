// Arithmetic of the PC's 18.2065 Hz clock tick. The tick is 10^13 / 182065
// nanoseconds; change times are computed in whole integers from the clock's
// origin so that long waits do not drift by accumulated rounding.
#include "ticks.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace zeq {

namespace {

using std::chrono::nanoseconds;

// 18.2065 ticks per second as the exact fraction 182065 / 10^4.
constexpr std::int64_t ticks_per_10k_seconds = 182065;
constexpr std::int64_t ns_per_10k_seconds = 10'000'000'000'000;
// One tick is tick_quotient + tick_remainder / 182065 nanoseconds.
constexpr std::int64_t tick_quotient = ns_per_10k_seconds / ticks_per_10k_seconds;
constexpr std::int64_t tick_remainder = ns_per_10k_seconds % ticks_per_10k_seconds;

// Nanoseconds from the origin to the k-th tick change (k >= 0), rounded up so
// that a wait until that moment never ends before the change.
std::int64_t change_at(std::int64_t k) {
  return k * tick_quotient +
         (k * tick_remainder + ticks_per_10k_seconds - 1) / ticks_per_10k_seconds;
}

// The number of tick changes at or before `elapsed` nanoseconds after the
// origin (elapsed >= 0).
std::int64_t changes_until(std::int64_t elapsed) {
  std::int64_t k = (elapsed / ns_per_10k_seconds) * ticks_per_10k_seconds +
                   (elapsed % ns_per_10k_seconds) * ticks_per_10k_seconds / ns_per_10k_seconds;
  // The split division can be off by one against the rounded-up change times.
  while (k > 0 && change_at(k) > elapsed) --k;
  while (change_at(k + 1) <= elapsed) ++k;
  return k;
}

}  // namespace

long delay_ticks(double seconds) {
  if (!(seconds > 0)) return 0;
  double ticks = std::round(seconds * ticks_per_second);
  // Rejecting such lengths is the caller's job; here they only must not overflow.
  if (ticks >= static_cast<double>(std::numeric_limits<long>::max())) {
    return std::numeric_limits<long>::max();
  }
  return static_cast<long>(ticks);
}

std::chrono::nanoseconds tick_duration(double ticks) {
  if (!(ticks > 0)) return nanoseconds(0);
  double ns = std::round(ticks * 1e9 / ticks_per_second);
  if (ns >= static_cast<double>(std::numeric_limits<nanoseconds::rep>::max())) {
    return nanoseconds::max();
  }
  return nanoseconds(static_cast<nanoseconds::rep>(ns));
}

Clock::time_point nth_tick_after(Clock::time_point origin, Clock::time_point now, long n) {
  if (n <= 0) return now;
  std::int64_t elapsed = std::chrono::duration_cast<nanoseconds>(now - origin).count();
  // Before the origin the first change to come is still the first one, at k = 1.
  std::int64_t done = elapsed < 0 ? 0 : changes_until(elapsed);
  std::int64_t target = done + n;
  return origin + std::chrono::duration_cast<Clock::duration>(nanoseconds(change_at(target)));
}

}  // namespace zeq
