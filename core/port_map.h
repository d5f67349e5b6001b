// Where COM1 or COM2 leads: the text of $ZEQ_COM1 / $ZEQ_COM2 read as a
// serial device, a text-mode TNC on TCP, or a KISS TNC on a device or on TCP.
// Pure: turns the text into a value; the platform opens what it names.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace zeq {

enum class LinkKind {
  serial,       // "/dev/ttyUSB0": a text-mode TNC on a serial device
  tcp,          // "tcp:HOST:PORT": a text-mode TNC behind a raw TCP port
  kiss_serial,  // "kiss:/dev/ttyACM0": a KISS TNC on a serial device
  kiss_tcp,     // "kiss-tcp:HOST:PORT": a KISS TNC on TCP
};

struct LinkAddress {
  LinkKind kind = LinkKind::serial;
  std::string device;  // serial and kiss_serial
  std::string host;    // tcp and kiss_tcp; an IPv6 address without its brackets
  int port = 0;        // tcp and kiss_tcp, 1 to 65535
  bool operator==(const LinkAddress&) const = default;
};

// Reads a port mapping. Text without one of the prefixes "tcp:", "kiss:" and
// "kiss-tcp:" is a device path, as it always was. A host is a name, an IPv4
// address or an IPv6 address in brackets ("[::1]:8001"). A prefixed form
// with no device, no host, or a port that is not a decimal 1 to 65535 is 64.
LinkAddress parse_link_address(std::string_view text, Where where = Where::current());

}  // namespace zeq
