// Cutting, comparing and reformatting spot lines.
#include "spot.h"

#include <algorithm>

#include "text.h"

namespace zeq::monitor {

SpotRecord cut_spot(std::string_view line, SpotMemory& memory) {
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    memory.colon = static_cast<long>(colon) + 1;
  }
  SpotRecord spot;
  // A colon before column 7 would make the spotter's length negative; such a
  // line still has its other fields, so its spotter is simply empty.
  if (memory.colon >= 7) spot.spotter = middle(line, 7, memory.colon - 7);
  spot.frequency = middle(line, 17, 8);
  spot.dx_call = middle(line, 27, 8);
  spot.notes = middle(line, 40, 29);
  spot.time = middle(line, 70, 8);
  return spot;
}

std::string spot_line(const SpotRecord& spot, bool sound) {
  const bool notes = spot.notes.find_first_not_of(' ') != std::string::npos;
  // Built in one allocation: a line is shown for every spot that arrives.
  std::string line;
  line.reserve(spot.dx_call.size() + spot.frequency.size() + spot.time.size() +
               spot.spotter.size() + spot.notes.size() + 30);
  line.append(spot.dx_call).append(" on ").append(spot.frequency).append("KHz at");
  line.append(spot.time).append(" by ").append(spot.spotter);
  if (notes) line.append("  Notes: ").append(spot.notes);
  if (!sound && line.find('\a') != std::string::npos)
    std::replace(line.begin(), line.end(), '\a', ' ');
  return line;
}

std::optional<std::string> next_spot_line(std::string_view line, SpotMemory& memory, bool sound) {
  SpotRecord spot = cut_spot(line, memory);
  if (spot == memory.previous) return std::nullopt;
  memory.previous = std::move(spot);
  return spot_line(memory.previous, sound);
}

bool is_node_notice(std::string_view item) {
  return item.starts_with("WWV de") || item.starts_with("WCY de") || item.starts_with("To ALL de");
}

}  // namespace zeq::monitor
