// Pacing the alerts per station and band.
#include "alert_pacing.h"

#include <algorithm>

namespace zeq {

bool AlertPacing::alert(std::string_view call, int band, Clock::time_point now) {
  if (pause_ <= Clock::duration::zero()) return true;
  std::string key;
  key.reserve(call.size() + 4);
  for (const char c : call) key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  key += ' ';
  key += std::to_string(band);
  const auto found = last_.find(key);
  if (found != last_.end()) {
    if (now - found->second < pause_) return false;
    found->second = now;
    return true;
  }
  if (last_.size() >= max_stations) make_room(now);
  last_.emplace(std::move(key), now);
  return true;
}

void AlertPacing::make_room(Clock::time_point now) {
  // Runs only when the table is full, and then frees every station whose
  // pause has passed, so its cost is spread over the alerts that filled it.
  std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= pause_; });
  if (last_.size() < max_stations) return;
  const auto oldest = std::min_element(
      last_.begin(), last_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  last_.erase(oldest);
}

}  // namespace zeq
