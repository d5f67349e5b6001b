// The terminal's character set as the console sees it: for each code-page
// byte, the byte that stands for the same character in that set, if any.
// From it come the bytes each screen byte is written as (never a control in
// that set, whatever the byte) and the names handed to the file system.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zeq {

struct Charset {
  // UTF-8: every glyph has its encoding and `bytes` is unused.
  bool utf8 = true;
  // A single-byte set: the byte of the set that is the glyph of each
  // code-page byte, -1 where the set has no such character. Printable ASCII
  // is itself; the glyphs of the control bytes (U+263A for byte 1) are looked
  // up like those above 0x7F, and a set is taken to hold ASCII below 0x80.
  std::array<short, 256> bytes{};
  // The set's name as the locale gave it, for messages.
  std::string name = "UTF-8";
};

// UTF-8, as every terminal is assumed to use when nothing else is known.
Charset utf8_charset();
// The fixed sets: UTF-8, ISO-8859-1, ISO-8859-15 and ASCII under the names
// nl_langinfo(CODESET) gives them ("ANSI_X3.4-1968" for the C locale), with
// case, '-' and '_' not counting. Nothing for any other name.
std::optional<Charset> known_charset(std::string_view codeset);
// A single-byte set described by `byte_of`, which answers the byte that the
// set has for a Unicode code point (nothing when it has none); for the sets
// only the OS knows. Printable ASCII is taken as itself whatever it says, and
// an answer below 0x80 for any other glyph as none.
Charset single_byte_charset(std::string_view name,
                            const std::function<std::optional<unsigned char>(char32_t)>& byte_of);
// Only ASCII: what an unknown set falls back to.
Charset ascii_charset();

// The bytes each code-page byte is written as on a terminal using `set`:
// its UTF-8 encoding; in another set the set's own byte where it has the
// glyph and that byte is printable there (0x20-0x7E, 0xA0-0xFF), otherwise
// the glyph's ASCII stand-in (see ascii_stand_in). So no entry ever holds a
// C0 control, DEL or a C1 byte (0x80-0x9F) of an 8-bit terminal.
using GlyphBytes = std::array<std::string, 256>;
GlyphBytes glyph_bytes(const Charset& set);

// The printable ASCII character shown for a code-page byte where the
// terminal lacks its glyph: the byte itself for printable ASCII, a letter
// without its accent, '|' '-' '=' '+' for the lines and corners of box
// drawing, '#' for shades and blocks, an arrow's nearest '<' '>' '^' 'v',
// '?' for the rest; byte 0 is a blank.
char ascii_stand_in(unsigned char byte);

// Code-page text as the OS takes a name in `set`: ASCII as it is, every other
// byte as its glyph in the set. Nothing when the set lacks a glyph.
std::optional<std::string> encode_name(std::string_view text, const Charset& set);

// The way back: text in `set` (a name or an answer on the command line) as
// code-page text, each character as the code-page byte of its glyph, ASCII
// as it is. Nothing when the text is not valid in the set or the code page
// lacks one of its characters.
std::optional<std::string> decode_name(std::string_view text, const Charset& set);

}  // namespace zeq
