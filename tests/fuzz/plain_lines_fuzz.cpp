// Fuzzes the console of a program without a screen. Input: byte 0 bits 0-1
// choose the terminal's set (UTF-8, ISO-8859-1, ASCII), the rest are texts
// split at 0xFF; a text whose first byte is even is received (a spot line
// from the air), otherwise the program's own. Each text is printed and
// followed by a line end. Properties: a received text and its line end make
// exactly one line, of the received kind; every line ends in its one "\n"
// and holds no other control of its set (no C0, no DEL, no C1 byte or code
// point); a text without BEL and TAB is its bytes' glyphs, no more and no
// less; and the BELs printed are counted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "fuzz_check.h"
#include "plain_lines.h"

namespace {

using zeq::fuzz::check;
using zeq::fuzz::shown;

void check_line(const std::string& text, bool utf8) {
  check(!text.empty() && text.back() == '\n', [&] { return "no line end: " + shown(text); });
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    check(b >= 0x20 && b != 0x7f, [&] { return "control byte in " + shown(text); });
    if (utf8) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      check(!(b == 0xc2 && next >= 0x80 && next < 0xa0), [&] { return "C1 in " + shown(text); });
    } else {
      check(b < 0x80 || b >= 0xa0, [&] { return "C1 byte in " + shown(text); });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const zeq::Charset sets[] = {zeq::utf8_charset(), *zeq::known_charset("ISO-8859-1"),
                               zeq::ascii_charset(), zeq::utf8_charset()};
  const zeq::Charset& set = sets[data[0] & 3];
  const zeq::GlyphBytes glyphs = zeq::glyph_bytes(set);
  zeq::PlainLines plain(glyphs);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\xff', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view text = input.substr(start, end - start);
    start = end + 1;
    const bool received = !text.empty() && (static_cast<unsigned char>(text[0]) % 2 == 0);
    plain.print(text, received);
    plain.line_end();
    const std::vector<zeq::PlainLines::Line> lines = plain.take();
    int bells = 0;
    for (const char c : text) bells += c == '\a';
    check(plain.take_bells() == bells, "the bells are not counted");
    for (const zeq::PlainLines::Line& line : lines) check_line(line.text, set.utf8);
    if (!received) continue;
    check(lines.size() == 1,
          [&] { return "a received text made other than one line: " + std::string(shown(text)); });
    check(lines[0].received, "a received line went out as the program's own");
    if (text.find_first_of("\a\t") == std::string_view::npos) {
      std::string want;
      for (const char c : text) want += glyphs[static_cast<unsigned char>(c)];
      // A line ends at its last non-blank.
      want.erase(want.find_last_not_of(' ') + 1);
      check(lines[0].text == want + "\n", [&] { return "not the glyphs of " + shown(text); });
    }
  }
  return 0;
}
