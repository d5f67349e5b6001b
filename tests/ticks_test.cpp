// Tests of the clock-tick arithmetic: delay lengths in ticks, tick durations
// and the moments of tick changes on a clock with a given origin.
#include "ticks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace zeq {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

struct DelayCase {
  double seconds;
  long ticks;
};

class DelayTicksTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayTicksTest, RoundsToTheNearestTick) {
  EXPECT_EQ(delay_ticks(GetParam().seconds), GetParam().ticks) << GetParam().seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayTicksTest,
                         ::testing::Values(DelayCase{1, 18}, DelayCase{2, 36}, DelayCase{3, 55},
                                           DelayCase{0.5, 9}, DelayCase{10, 182},
                                           DelayCase{60, 1092}, DelayCase{0.02, 0},
                                           DelayCase{0.03, 1}, DelayCase{0.2, 4}, DelayCase{0, 0},
                                           DelayCase{-1, 0}, DelayCase{std::nan(""), 0},
                                           DelayCase{1e30, std::numeric_limits<long>::max()}));

struct DurationCase {
  double ticks;
  long long ns;
};

class TickDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(TickDurationTest, IsTicksOverTheTickRate) {
  EXPECT_EQ(tick_duration(GetParam().ticks).count(), GetParam().ns) << GetParam().ticks;
}

// 10^13 / 182065 ns per tick, rounded to the nearest nanosecond.
INSTANTIATE_TEST_SUITE_P(Cases, TickDurationTest,
                         ::testing::Values(DurationCase{10, 549254387}, DurationCase{1, 54925439},
                                           DurationCase{18.2065, 1000000000},
                                           DurationCase{36, 1977315794},
                                           DurationCase{4.5, 247164474}, DurationCase{0, 0},
                                           DurationCase{-3, 0}));

struct ChangeCase {
  const char* name;
  long long now_ns;  // after the origin
  long n;
  long long expected_ns;  // after the origin
};

class NthTickAfterTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(NthTickAfterTest, FindsTheChange) {
  const ChangeCase& c = GetParam();
  // Any origin will do; one far from the clock's zero shows that only the
  // distance to it counts.
  const steady_clock::time_point origin = steady_clock::time_point() + std::chrono::hours(5000);
  const steady_clock::time_point now = origin + nanoseconds(c.now_ns);
  steady_clock::time_point at = nth_tick_after(origin, now, c.n);
  EXPECT_EQ(nanoseconds(at - origin).count(), c.expected_ns);
  if (c.n > 0) {
    EXPECT_GT(at, now);
  }
}

// The k-th change comes at k * 10^13 / 182065 ns after the origin, rounded up.
INSTANTIATE_TEST_SUITE_P(
    Cases, NthTickAfterTest,
    ::testing::Values(ChangeCase{"NoneIsNow", 123456, 0, 123456},
                      ChangeCase{"NegativeIsNow", 123456, -4, 123456},
                      ChangeCase{"FirstFromOrigin", 0, 1, 54925439},
                      ChangeCase{"SecondFromOrigin", 0, 2, 109850878},
                      ChangeCase{"JustBeforeAChange", 54925438, 1, 54925439},
                      ChangeCase{"ExactlyAtAChange", 54925439, 1, 109850878},
                      ChangeCase{"BeforeTheOrigin", -5000000000, 1, 54925439},
                      ChangeCase{"BeforeTheOriginThird", -5000000000, 3, 164776317},
                      ChangeCase{"OneSecondOfTicks", 1000000000, 18, 1977315794},
                      ChangeCase{"AtTheThousandth", 54925438717, 1, 54980364156},
                      ChangeCase{"BeforeTheThousandth", 54925438716, 1, 54925438717},
                      ChangeCase{"AfterADay", 86400000000000, 1, 86400021970176},
                      ChangeCase{"TwoSecondsAfterADay", 86400000000000, 36, 86401944360531},
                      ChangeCase{"AfterFourHundredDays", 34560000000000000, 1, 34560000054925439}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NthTickAfter, StepsOneChangeAtATime) {
  // Waiting for one change at a time from the moment of the last one lands on
  // the same moments as asking for the n-th change at once: a delay made of
  // single-tick waits neither skips nor repeats a change.
  const steady_clock::time_point origin = steady_clock::now();
  steady_clock::time_point now = origin + nanoseconds(777777);
  const steady_clock::time_point start = now;
  for (long n = 1; n <= 2000; ++n) {
    steady_clock::time_point next = nth_tick_after(origin, now, 1);
    ASSERT_EQ(next, nth_tick_after(origin, start, n)) << "change " << n;
    ASSERT_GT(next, now);
    // Consecutive changes lie one tick apart, give or take the rounding.
    long long gap = nanoseconds(next - now).count();
    if (n > 1) {
      ASSERT_GE(gap, 54925438);
      ASSERT_LE(gap, 54925439);
    }
    now = next;
  }
}

}  // namespace
}  // namespace zeq
