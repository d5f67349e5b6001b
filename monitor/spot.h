// Spot lines: the five fields cut by column from a "DX de" line, the drop
// of an exact repeat of the spot before, and the display line built from the
// fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeq::monitor {

struct SpotRecord {
  std::string spotter;    // column 7 up to the colon
  std::string frequency;  // columns 17-24, kHz, right-aligned
  std::string dx_call;    // columns 27-34
  std::string notes;      // columns 40-68
  std::string time;       // columns 70-77
  bool operator==(const SpotRecord&) const = default;
};

// What the spot handler remembers from one spot line to the next.
struct SpotMemory {
  SpotRecord previous;
  // Column of the first colon of the last spot line that held one; 0 before any.
  long colon = 0;
};

// Cuts the fields of `line`, updating the colon position in `memory`. A
// colon before column 7 (or none yet) gives an empty spotter.
SpotRecord cut_spot(std::string_view line, SpotMemory& memory);

// The display line for `spot`: DX call, " on ", frequency, "KHz at", time,
// " by ", spotter, and "  Notes: " with the notes unless they are blank.
// With sound off every BEL becomes a blank.
std::string spot_line(const SpotRecord& spot, bool sound);
// The same into `line`, whose memory is reused.
void spot_line(const SpotRecord& spot, bool sound, std::string& line);

// The whole step for one received spot line: the display line, or nothing
// when the spot repeats the one before it field for field.
std::optional<std::string> next_spot_line(std::string_view line, SpotMemory& memory, bool sound);
// The same with the display line put into `shown` (its memory reused):
// false, and `shown` untouched, for a repeat.
bool next_spot_line(std::string_view line, SpotMemory& memory, bool sound, std::string& shown);

// True for an item that opens a node's broadcast other than a spot: a
// "WWV de" or "WCY de" propagation report, a "To ALL de" announcement.
bool is_node_notice(std::string_view item);

}  // namespace zeq::monitor
