// Cutting, comparing and reformatting spot lines.
#include "spot.h"

#include <algorithm>

#include "text.h"

namespace zeq::monitor {

namespace {

// The fields of a spot line as parts of it.
struct SpotFields {
  std::string_view spotter, frequency, dx_call, notes, time;
};

// The `length` bytes from column `start` (1-based) on, as middle() cuts
// them, for the fixed columns below that middle() accepts.
std::string_view field(std::string_view line, std::size_t start, std::size_t length) {
  return start - 1 >= line.size() ? std::string_view() : line.substr(start - 1, length);
}

SpotFields cut_fields(std::string_view line, SpotMemory& memory) {
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    memory.colon = static_cast<long>(colon) + 1;
  }
  SpotFields spot;
  // A colon before column 7 would make the spotter's length negative; such a
  // line still has its other fields, so its spotter is simply empty.
  if (memory.colon >= 7) spot.spotter = field(line, 7, static_cast<std::size_t>(memory.colon - 7));
  spot.frequency = field(line, 17, 8);
  spot.dx_call = field(line, 27, 8);
  spot.notes = field(line, 40, 29);
  spot.time = field(line, 70, 8);
  return spot;
}

bool same_spot(const SpotFields& a, const SpotRecord& b) {
  return a.spotter == b.spotter && a.frequency == b.frequency && a.dx_call == b.dx_call &&
         a.notes == b.notes && a.time == b.time;
}

}  // namespace

SpotRecord cut_spot(std::string_view line, SpotMemory& memory) {
  const SpotFields fields = cut_fields(line, memory);
  return SpotRecord{std::string(fields.spotter), std::string(fields.frequency),
                    std::string(fields.dx_call), std::string(fields.notes),
                    std::string(fields.time)};
}

std::string spot_line(const SpotRecord& spot, bool sound) {
  std::string line;
  spot_line(spot, sound, line);
  return line;
}

void spot_line(const SpotRecord& spot, bool sound, std::string& line) {
  const bool notes = spot.notes.find_first_not_of(' ') != std::string::npos;
  // Built in one allocation at most: a line is shown for every spot that
  // arrives.
  line.clear();
  line.reserve(spot.dx_call.size() + spot.frequency.size() + spot.time.size() +
               spot.spotter.size() + spot.notes.size() + 30);
  line.append(spot.dx_call).append(" on ").append(spot.frequency).append("KHz at");
  line.append(spot.time).append(" by ").append(spot.spotter);
  if (notes) line.append("  Notes: ").append(spot.notes);
  if (!sound && line.find('\a') != std::string::npos)
    std::replace(line.begin(), line.end(), '\a', ' ');
}

std::optional<std::string> next_spot_line(std::string_view line, SpotMemory& memory, bool sound) {
  std::string shown;
  if (!next_spot_line(line, memory, sound, shown)) return std::nullopt;
  return shown;
}

bool next_spot_line(std::string_view line, SpotMemory& memory, bool sound, std::string& shown) {
  // Cut as parts of the line and kept in the strings of the spot before, so
  // that a spot costs no allocation beyond its display line.
  const SpotFields spot = cut_fields(line, memory);
  if (same_spot(spot, memory.previous)) return false;
  memory.previous.spotter.assign(spot.spotter);
  memory.previous.frequency.assign(spot.frequency);
  memory.previous.dx_call.assign(spot.dx_call);
  memory.previous.notes.assign(spot.notes);
  memory.previous.time.assign(spot.time);
  spot_line(memory.previous, sound, shown);
  return true;
}

bool is_node_notice(std::string_view item) {
  return item.starts_with("WWV de") || item.starts_with("WCY de") || item.starts_with("To ALL de");
}

}  // namespace zeq::monitor
