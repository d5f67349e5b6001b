// The band-map page's view of a shown spot, filled in this one place from
// what the monitor knows of it when it is shown.
#pragma once

#include <string_view>

#include "spot.h"
#include "spot_report.h"
#include "watch.h"
#include "web_data.h"

namespace zeq::monitor {

// The page's spot for a spot shown from `line` (the whole line as
// received): its fields from `report` (the line read whole; none when it
// cannot be read, and then as the screen cut them in `cut`, without the
// blanks around them), the band of its frequency, its country, continent
// and mode class from `place`, and with `marked` (a watch list alerts for
// it) why it stands out: the need that matched, or the watch list.
WebSpot page_spot(const SpotRecord& cut, const SpotReport* report, const SpotPlace& place,
                  bool marked, std::string_view line);

}  // namespace zeq::monitor
