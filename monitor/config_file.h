// The configuration file ZEQ-MON.CFG: its three settings (serial port, baud
// rate, TNC type) read item by item past comment items, and the checks that
// turn a bad value into one of the monitor's own error codes 95 to 99.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "task.h"
#include "text.h"

namespace zeq::monitor {

inline constexpr const char* config_file_name = "ZEQ-MON.CFG";

// The monitor's own error codes.
namespace config_error {
inline constexpr int too_few_lines = 95;
inline constexpr int bad_tnc_type = 96;
inline constexpr int baud_too_fast = 97;
inline constexpr int bad_baud = 98;
inline constexpr int bad_port = 99;
}  // namespace config_error

struct MonitorConfig {
  double port = 0;       // 1 or 2
  double baud = 0;       // 150 to 9600
  std::string tnc_type;  // "A" (TAPR commands) or "B" (WA8DED firmware)
};

// The two lines the error handler shows for a configuration code, or two
// empty texts for any other code.
std::pair<std::string_view, std::string_view> config_error_lines(int code);

// Checks the values in order (port 99, baud 98 then 97, type 96) and raises
// the first failure.
void check_configuration(const MonitorConfig& config);

// Reads the settings from an open file: any source whose at_end() and
// read_item() are awaited (a FIFO's writer may not have written yet).
// Comment items start with "*"; a comment met while the baud or type item
// is expected starts the search over. Raises 95 when the file ends before a
// setting is begun, and passes the source's own errors on (62 when it ends
// after the port or the baud item).
template <typename Source>
Task<MonitorConfig> read_configuration(Source& source) {
  std::string port_text, baud_text, type_text;
  for (;;) {
    const bool at_end = co_await source.at_end();
    if (at_end) raise(config_error::too_few_lines);
    std::string item = co_await source.read_item();
    if (item.starts_with('*')) continue;
    port_text = left(item, 1);
    item = co_await source.read_item();
    if (item.starts_with('*')) continue;
    baud_text = left(item, 10);
    item = co_await source.read_item();
    if (item.starts_with('*')) continue;
    type_text = upper(left(item, 1));
    break;
  }
  co_return MonitorConfig{numeric_value(port_text), numeric_value(baud_text), type_text};
}

}  // namespace zeq::monitor
