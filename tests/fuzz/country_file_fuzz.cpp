// Fuzzes the country file's reader and the placing of a call by it. The
// input is the file's text, then 16 bytes: a call. Only the reader's
// bad-entry code may escape, about a line the text has (0 for no entity);
// the text with CR LF line ends reads as it does with LF; every entity is
// found by its primary prefix and its DXCC number; and a placement names an
// entity with a continent and zones a file may give, the same for the call
// in any case and with blanks around it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "country_file.h"
#include "error.h"
#include "fuzz_check.h"

namespace {

using zeq::fuzz::check;

struct Outcome {
  int code = 0;
  int line = 0;
  zeq::CountryFile file;
};

Outcome read(std::string_view text) {
  Outcome outcome;
  try {
    outcome.file = zeq::parse_country_file(text, "f");
  } catch (const zeq::Error& error) {
    outcome.code = error.code();
    outcome.line = error.subject().line;
  }
  return outcome;
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR already before the LF stays the only one.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool known_continent(std::string_view code) {
  for (std::string_view known : {"AF", "AN", "AS", "EU", "NA", "OC", "SA"}) {
    if (code == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view text = bytes.substr(0, size - 16);
  const std::string_view call = bytes.substr(size - 16);

  const Outcome outcome = read(text);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  check(outcome.code == 0 || (outcome.code == zeq::err::country_bad_entry && outcome.line >= 0 &&
                              outcome.line <= lines),
        [&] {
          return "code " + std::to_string(outcome.code) + " at line " +
                 std::to_string(outcome.line) + " of " + std::to_string(lines);
        });
  // A CR before each line end changes no line's meaning (a CR elsewhere is
  // no line end and may be a fault, so only texts without one are compared).
  if (text.find('\r') == std::string_view::npos) {
    const Outcome crlf = read(with_crlf(text));
    check(crlf.code == outcome.code && crlf.line == outcome.line &&
              crlf.file.entities() == outcome.file.entities(),
          "the text with CR LF line ends reads otherwise");
  }
  if (outcome.code != 0) return 0;

  const zeq::CountryFile& file = outcome.file;
  check(!file.entities().empty(), "a file read without an entity");
  for (std::size_t i = 0; i < file.entities().size(); ++i) {
    const zeq::Entity& entity = file.entities()[i];
    check(!entity.prefix.empty() && entity.prefix.front() != '*', "a WAE-only entity kept");
    const auto by_prefix = file.entity_by_prefix(lower(entity.prefix));
    check(by_prefix && lower(file.entities()[*by_prefix].prefix) == lower(entity.prefix),
          "an entity not found by its primary prefix");
    if (entity.dxcc != 0) {
      const auto by_dxcc = file.entity_by_dxcc(entity.dxcc);
      check(by_dxcc && *by_dxcc <= i && file.entities()[*by_dxcc].dxcc == entity.dxcc,
            "an entity not found by its DXCC number");
    }
  }

  const auto placed = file.place(call);
  if (placed) {
    check(placed->entity < file.entities().size(), "a placement past the entities");
    check(known_continent(placed->continent), "a placement on no continent");
    check(placed->cq_zone >= 1 && placed->cq_zone <= 40 && placed->itu_zone >= 1 &&
              placed->itu_zone <= 90,
          "a placement in no zone");
  }
  check(file.place(lower(call)) == placed, "the call in small letters is placed otherwise");
  check(file.place(" " + std::string(call) + "\t") == placed,
        "the call with blanks around it is placed otherwise");
  return 0;
}
