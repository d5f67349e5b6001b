// Alerts once per station and band: a node on a shared channel sends each
// spot once for every user it serves, and several nodes send the same
// station, so the same DX call on the same band would ring again and again.
// This remembers when each call last alerted on each band and lets it alert
// again only once the pause has passed. Pure: the time is given; its memory
// is bounded by a count of stations.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "clock.h"

namespace zeq {

class AlertPacing {
 public:
  // The pause when none is given: ten minutes.
  static constexpr std::chrono::minutes default_pause{10};
  // Stations remembered at most; past it the oldest alert is forgotten.
  static constexpr std::size_t max_stations = 4096;

  // A pause of zero lets every spot alert.
  explicit AlertPacing(Clock::duration pause = default_pause) : pause_(pause) {}

  // True when `call` (any case) on the band numbered `band` (an index of
  // `bands`, or -1 for none) may alert at `now`: it has not alerted within
  // the pause. Counts it as alerted then. Never fails.
  bool alert(std::string_view call, int band, Clock::time_point now);

  // The stations remembered now.
  std::size_t size() const { return last_.size(); }

 private:
  // Forgets what the pause has passed, and the oldest too when still full.
  void make_room(Clock::time_point now);
  Clock::duration pause_;
  std::unordered_map<std::string, Clock::time_point> last_;
};

}  // namespace zeq
