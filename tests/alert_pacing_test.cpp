// Alerts once per station and band: repeats within the pause are quiet,
// A, B, A, B alerts twice, and the memory stays bounded.
#include "alert_pacing.h"

#include <gtest/gtest.h>

#include <string>

namespace zeq {
namespace {

using namespace std::chrono_literals;

TEST(AlertPacing, ABABAlertsTwiceAndAgainAfterThePause) {
  AlertPacing pacing;
  const Clock::time_point t0{};
  EXPECT_TRUE(pacing.alert("PJ7/W1ABCD", 5, t0));
  EXPECT_TRUE(pacing.alert("3Y0J", 5, t0 + 1s));
  EXPECT_FALSE(pacing.alert("PJ7/W1ABCD", 5, t0 + 2s));
  EXPECT_FALSE(pacing.alert("3y0j", 5, t0 + 3s));  // any case is the same call
  // Another band is another alert; another call that shares the first 8
  // characters is another station.
  EXPECT_TRUE(pacing.alert("PJ7/W1ABCD", 6, t0 + 4s));
  EXPECT_TRUE(pacing.alert("PJ7/W1ABXY", 5, t0 + 5s));
  EXPECT_FALSE(pacing.alert("PJ7/W1ABCD", 5, t0 + 9min + 59s));
  EXPECT_TRUE(pacing.alert("PJ7/W1ABCD", 5, t0 + 10min));
  // The pause runs from the last alert, not from the last spot.
  EXPECT_FALSE(pacing.alert("PJ7/W1ABCD", 5, t0 + 19min));
  EXPECT_TRUE(pacing.alert("PJ7/W1ABCD", 5, t0 + 20min));
}

TEST(AlertPacing, ZeroLetsEverySpotAlert) {
  AlertPacing pacing{Clock::duration::zero()};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pacing.alert("3Y0J", 5, Clock::time_point{}));
  EXPECT_EQ(pacing.size(), 0u);
}

TEST(AlertPacing, MemoryIsBoundedAndTheOldestGoesFirst) {
  AlertPacing pacing{24h};
  const Clock::time_point t0{};
  for (std::size_t i = 0; i < AlertPacing::max_stations + 100; ++i) {
    EXPECT_TRUE(pacing.alert("Q" + std::to_string(i), -1, t0 + std::chrono::seconds(i)));
  }
  EXPECT_EQ(pacing.size(), AlertPacing::max_stations);
  // The newest are still remembered; the oldest were let go.
  const auto late = t0 + std::chrono::seconds(AlertPacing::max_stations + 200);
  EXPECT_FALSE(pacing.alert("Q" + std::to_string(AlertPacing::max_stations + 99), -1, late));
  EXPECT_TRUE(pacing.alert("Q0", -1, late));
}

}  // namespace
}  // namespace zeq
