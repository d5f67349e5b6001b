// The port string's parser.
#include "port_string.h"

#include <algorithm>
#include <array>
#include <string>

namespace zeq {

namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The rates a port string may name.
constexpr std::array<std::string_view, 10> rates{"75",   "110",  "150",  "300",  "600",
                                                 "1200", "1800", "2400", "4800", "9600"};

}  // namespace

PortSettings parse_port_string(std::string_view text, Where where) {
  // The next test reads text[0] to text[4], so the length must be known first. "COM1:" alone
  // passes both and is refused in the loop for its missing comma.
  if (text.size() < 5) raise(err::bad_name, where);
  if (upper(text[0]) != 'C' || upper(text[1]) != 'O' || upper(text[2]) != 'M' ||
      (text[3] != '1' && text[3] != '2') || text[4] != ':') {
    raise(err::bad_name, where);
  }
  PortSettings s;
  s.port = text[3] - '0';

  std::array<std::string_view, 4> fields;
  std::string_view rest = text.substr(5);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::size_t comma = rest.find(',');
    bool last = i + 1 == fields.size();
    // A comma must follow each of the first three fields and none the fourth: "9600,N,8" is
    // refused at the third field, "9600,N,8,1,X" at the fourth.
    if (last != (comma == std::string_view::npos)) raise(err::bad_name, where);
    fields[i] = rest.substr(0, comma);
    if (!last) rest.remove_prefix(comma + 1);
  }

  // The rate is compared as text, so "09600" or " 9600" is refused, and the conversion below only
  // ever sees a number from the table.
  const auto rate = std::find(rates.begin(), rates.end(), fields[0]);
  if (rate == rates.end()) raise(err::bad_name, where);
  s.baud = std::stoi(std::string(*rate));

  if (fields[1].size() != 1) raise(err::bad_name, where);
  // Stored in upper case, so "n" and "N" give equal settings.
  s.parity = upper(fields[1][0]);
  if (std::string_view("NEOMS").find(s.parity) == std::string_view::npos) {
    raise(err::bad_name, where);
  }

  if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8') {
    raise(err::bad_name, where);
  }
  s.data_bits = fields[2][0] - '0';

  if (fields[3] != "1" && fields[3] != "2") raise(err::bad_name, where);
  s.stop_bits = fields[3][0] - '0';
  return s;
}

}  // namespace zeq
