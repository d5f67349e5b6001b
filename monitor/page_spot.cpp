// What the band-map page is told of a spot.
#include "page_spot.h"

#include <string>

#include "watch_list.h"

namespace zeq::monitor {

namespace {

// A field as the screen cut it, without the blanks around it.
std::string without_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

WebSpot page_spot(const SpotRecord& cut, bool watched, std::string_view line) {
  WebSpot spot;
  spot.time = without_blanks(cut.time);
  spot.dx_call = without_blanks(cut.dx_call);
  spot.frequency = without_blanks(cut.frequency);
  if (const Band* band = band_of(cut.frequency)) spot.band = std::string(band->name);
  spot.spotter = without_blanks(cut.spotter);
  spot.comment = without_blanks(cut.notes);
  spot.watched = watched;
  if (watched) spot.why = "watch list";
  spot.line = std::string(line);
  return spot;
}

}  // namespace zeq::monitor
