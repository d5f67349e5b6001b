// The checks of the configuration values and the texts of their errors.
#include "config_file.h"

namespace zeq::monitor {

std::pair<std::string_view, std::string_view> config_error_lines(int code) {
  switch (code) {
    case config_error::bad_port:
      return {"TNC must be on COM1: or COM2:.  Check", "ZEQ-MON.CFG and try again."};
    case config_error::bad_baud:
      return {"Invalid baud rate.  Check ZEQ-MON.CFG", "and try again."};
    case config_error::baud_too_fast:
      return {"Baud rate too fast.  Choose 9600 baud", "or less and try again."};
    case config_error::bad_tnc_type:
      return {"Invalid TNC type.  Choose A unless you", "have WA8DED firmware; then choose B."};
    case config_error::too_few_lines:
      return {"Not enough lines in ZEQ-MON.CFG.  Run", "ZEQ-CFG.EXE again."};
    default:
      return {};
  }
}

void check_configuration(const MonitorConfig& config) {
  if (config.port < 1 || config.port > 2) raise(config_error::bad_port);
  if (config.baud < 150 || config.baud > 38400) raise(config_error::bad_baud);
  if (config.baud > 9600) raise(config_error::baud_too_fast);
  if (config.tnc_type != "A" && config.tnc_type != "B") raise(config_error::bad_tnc_type);
}

}  // namespace zeq::monitor
