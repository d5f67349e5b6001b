// What the band-map page is told of a spot.
#include "page_spot.h"

#include <string>

#include "mode_class.h"
#include "text.h"
#include "watch_list.h"
#include "worked_log.h"

namespace zeq::monitor {

namespace {

std::string need_words(Need need) {
  switch (need) {
    case Need::entity:
      return "new entity";
    case Need::band:
      return "new band";
    case Need::mode:
      return "new mode";
  }
  // Reached only by a Need the switch has no case for, so the page still gets a reason instead of
  // an empty one.
  return "needed";
}

}  // namespace

WebSpot page_spot(const SpotRecord& cut, const SpotReport* report, const SpotPlace& place,
                  bool marked, std::string_view line) {
  WebSpot spot;
  if (report) {
    spot.time = report->time;
    spot.dx_call = report->dx_call;
    spot.frequency = report->frequency;
    spot.spotter = report->spotter;
    spot.comment = report->comment;
  } else {
    spot.time = std::string(trimmed(cut.time));
    spot.dx_call = std::string(trimmed(cut.dx_call));
    spot.frequency = std::string(trimmed(cut.frequency));
    spot.spotter = std::string(trimmed(cut.spotter));
    spot.comment = std::string(trimmed(cut.notes));
  }
  // Looks up whichever frequency text was chosen above, so a spot whose line could not be read can
  // still get a band; without a match the band keeps its default.
  if (const Band* band = band_of(spot.frequency)) spot.band = std::string(band->name);
  if (place.entity) {
    spot.entity = place.entity->name;
    spot.prefix = place.entity->prefix;
    spot.continent = place.placement.continent;
  }
  spot.mode_class = std::string(mode_class_name(place.mode));
  spot.watched = marked;
  // Pacing can hold back a spot after the watch list has set its need, so the test on marked keeps
  // that leftover need from being given as a reason.
  if (marked) spot.why = place.need ? need_words(*place.need) : "watch list";
  spot.line = std::string(line);
  return spot;
}

}  // namespace zeq::monitor
