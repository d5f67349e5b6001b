// How often a recurring fault is told: its first time at once, then at most
// once every interval with the count of those that came meanwhile, so that a
// fault of every spot neither goes unsaid for weeks nor floods the journal.
// Pure: time is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "clock.h"

namespace zeq {

class ReportThrottle {
 public:
  explicit ReportThrottle(Clock::duration interval) : interval_(interval) {}

  // One more of the fault at `now`. True when it is to be told now (the
  // first, or the first once `interval` has passed since the last telling),
  // with held() the count to tell, this one included; otherwise it is held.
  bool happened(Clock::time_point now);
  // The count not told yet.
  std::size_t held() const { return held_; }
  // When the count held is due to be told: `interval` after the last
  // telling; nothing while none is held.
  std::optional<Clock::time_point> due() const;
  // Takes the count held, for telling it at `now`.
  std::size_t take(Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> told_;
  std::size_t held_ = 0;
};

}  // namespace zeq
