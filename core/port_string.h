// The port string that names the TNC's port and its line settings:
// "COM1:9600,N,8,1", the form the configuration's port and rate make.
// Pure: the device it maps to and the termios struct are the device code's
// (serial_line.h).
#pragma once

#include <string_view>

#include "error.h"

namespace zeq {

// What a port string says.
struct PortSettings {
  int port = 1;  // 1 or 2
  int baud = 9600;
  char parity = 'N';  // N E O M S
  int data_bits = 8;  // 5 to 8
  int stop_bits = 1;  // 1 or 2
  bool operator==(const PortSettings&) const = default;
};

// Parses "COM1:9600,N,8,1" (letters in any case); anything else is 64.
PortSettings parse_port_string(std::string_view text, Where where = Where::current());

}  // namespace zeq
