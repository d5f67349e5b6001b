// The band-map page's files, built into the program from monitor/web/ (the
// build embeds them; see CMakeLists.txt).
#pragma once

#include <string_view>

namespace zeq::web_files {

extern const std::string_view page;    // index.html, for GET /
extern const std::string_view script;  // app.js
extern const std::string_view style;   // app.css

}  // namespace zeq::web_files
