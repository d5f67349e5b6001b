// The port mapping's forms; see port_map.h.
#include "port_map.h"

namespace zeq {

namespace {

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

int parse_tcp_port(std::string_view text, Where where) {
  // The cap of five characters keeps the sum at 99999 or less, so it cannot overflow before the
  // range check. Leading zeros count towards the five: "00080" is 80, "000080" is refused.
  if (text.empty() || text.size() > 5) raise(err::bad_name, where);
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') raise(err::bad_name, where);
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) raise(err::bad_name, where);
  return port;
}

// "HOST:PORT" or "[V6]:PORT" into `address`.
void parse_host_port(std::string_view text, LinkAddress& address, Where where) {
  std::string_view host;
  std::string_view port;
  if (starts_with(text, "[")) {
    const std::size_t close = text.find(']');
    // The length is tested before text[close + 1] is read. In "[::1]:8001" the bracket closes at
    // 4, so the host is the three characters from 1, "::1", and the port starts at 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      raise(err::bad_name, where);
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) raise(err::bad_name, where);
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // A bare IPv6 address would be read wrongly at its first colon.
    if (port.find(':') != std::string_view::npos) raise(err::bad_name, where);
  }
  if (host.empty()) raise(err::bad_name, where);
  for (char c : host) {
    // Blanks and control bytes belong in no host name; the resolver is not asked.
    if (static_cast<unsigned char>(c) <= ' ' || c == '[' || c == ']' || c == '/') {
      raise(err::bad_name, where);
    }
  }
  address.host = std::string(host);
  address.port = parse_tcp_port(port, where);
}

}  // namespace

LinkAddress parse_link_address(std::string_view text, Where where) {
  LinkAddress address;
  if (starts_with(text, "kiss-tcp:")) {
    address.kind = LinkKind::kiss_tcp;
    parse_host_port(text.substr(9), address, where);
  } else if (starts_with(text, "tcp:")) {
    address.kind = LinkKind::tcp;
    parse_host_port(text.substr(4), address, where);
  } else if (starts_with(text, "kiss:")) {
    address.kind = LinkKind::kiss_serial;
    address.device = std::string(text.substr(5));
    if (address.device.empty()) raise(err::bad_name, where);
  } else {
    // The prefixes are matched in lower case only, so "TCP:host:8001" lands here and becomes a
    // device path, unchecked.
    address.kind = LinkKind::serial;
    address.device = std::string(text);
  }
  return address;
}

}  // namespace zeq
