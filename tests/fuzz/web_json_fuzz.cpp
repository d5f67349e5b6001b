// Fuzzes the band-map page's JSON of bytes from the air: the input is cut
// into a spot's fields at its 0x1F bytes. The spot's object must be JSON
// that reads back, valid UTF-8 with no raw control byte and nothing that
// could open or close markup, and each field must hold its bytes: the
// ASCII ones unchanged and in order (bytes from 0x80 up become whole
// characters, which this does not model).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../e2e/support/json_value.h"
#include "fuzz_check.h"
#include "web_data.h"

namespace {

using zeq::fuzz::check;

std::string ascii_of(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields(7);
  std::size_t field = 0;
  for (char c : input) {
    if (c == '\x1f' && field + 1 < fields.size()) {
      ++field;
    } else {
      fields[field] += c;
    }
  }
  zeq::WebSpot spot;
  spot.dx_call = fields[0];
  spot.frequency = fields[1];
  spot.comment = fields[2];
  spot.spotter = fields[3];
  spot.time = fields[4];
  spot.entity = fields[5];
  spot.line = fields[6];
  const std::string json = zeq::spot_json(spot, 1, 2, 3);
  check(zeq::test::valid_utf8(json), "the spot's JSON is not valid UTF-8");
  for (unsigned char c : json) {
    check(c >= 0x20 && c != 0x7F, "a raw control byte in the JSON");
    check(c != '<' && c != '>' && c != '&' && c != '\'', "markup characters in the JSON");
  }
  const std::optional<zeq::test::JsonValue> value = zeq::test::JsonReader::read(json);
  check(value.has_value(), "the spot's JSON does not read back");
  const struct {
    const char* name;
    const std::string& bytes;
    bool may_be_null;
  } expected[] = {{"call", spot.dx_call, false},   {"freq", spot.frequency, false},
                  {"comment", spot.comment, false}, {"spotter", spot.spotter, false},
                  {"time", spot.time, true},        {"entity", spot.entity, true},
                  {"line", spot.line, false}};
  for (const auto& e : expected) {
    const zeq::test::JsonValue& v = (*value)[e.name];
    if (e.may_be_null && e.bytes.empty()) {
      check(v.is_null(), [&] { return std::string(e.name) + " is not null when empty"; });
      continue;
    }
    check(v.kind == zeq::test::JsonValue::Kind::string,
          [&] { return std::string(e.name) + " is not a string"; });
    check(ascii_of(v.string) == ascii_of(e.bytes),
          [&] { return std::string(e.name) + " lost or changed its ASCII bytes"; });
  }
  return 0;
}
