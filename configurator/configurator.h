// ZEQ-CFG, the configuration program: three single-key questions, then the
// fourteen-line ZEQ-MON.CFG in the current directory.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

namespace zeq::configurator {

// A setting line: the value, 20 blanks, the label.
std::string setting_line(std::string_view value, std::string_view label);

// The rate text for menu key 1 to 8, empty for any other key.
std::string_view rate_for_key(double key_value);

// The whole configuration file for the three answers, CR LF line ends.
std::string configuration_text(int port, std::string_view rate, char tnc_type);

// The whole program; returns its exit status.
int run_configurator(Platform& platform);

}  // namespace zeq::configurator
