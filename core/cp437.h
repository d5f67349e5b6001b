// The console's code page 437: the Unicode glyph of each of the 256 bytes
// (control bytes shown as their glyphs), and the way back for typed text.
#pragma once

#include <optional>
#include <string>

namespace zeq::cp437 {

// The Unicode code point drawn for `byte`. Byte 0 is a blank.
char32_t glyph(unsigned char byte);

// `byte`'s glyph encoded as UTF-8 (never a control character).
const std::string& utf8(unsigned char byte);

// The code-page byte whose glyph is `code_point`, for typed input; nothing
// when the code page has no such character. Printable ASCII maps to itself.
std::optional<unsigned char> from_unicode(char32_t code_point);

}  // namespace zeq::cp437
