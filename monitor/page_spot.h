// The band-map page's view of a shown spot, filled in this one place from
// what the monitor knows of it when it is shown.
#pragma once

#include <string_view>

#include "spot.h"
#include "web_data.h"

namespace zeq::monitor {

// The page's spot for `cut` (the fields as the screen cut them), `line` (the
// whole line as received), with `watched` true when a watch list marks it:
// the texts without the blanks around them, the band of its frequency, and
// why it stands out.
WebSpot page_spot(const SpotRecord& cut, bool watched, std::string_view line);

}  // namespace zeq::monitor
