// The pace of a recurring fault's lines.
#include "report_throttle.h"

namespace zeq {

bool ReportThrottle::happened(Clock::time_point now) {
  ++held_;
  return !told_ || now - *told_ >= interval_;
}

std::optional<Clock::time_point> ReportThrottle::due() const {
  if (held_ == 0) return std::nullopt;
  // Before the first telling there is no interval to wait out, so the due time is the clock's
  // epoch.
  if (!told_) return Clock::time_point{};
  return *told_ + interval_;
}

std::size_t ReportThrottle::take(Clock::time_point now) {
  // The interval restarts here even when the count held is zero.
  told_ = now;
  const std::size_t count = held_;
  held_ = 0;
  return count;
}

}  // namespace zeq
