// Character sets of the terminal: the fixed tables of the common sets, the
// stand-ins for glyphs a set lacks, and the glyph bytes the renderer writes.
#include "charset.h"

#include <algorithm>

#include "cp437.h"

namespace zeq {
namespace {

// The stand-in of each byte 0x80-0xFF, then of 0x00-0x1F; 0x7F is '?'.
// clang-format off
constexpr std::string_view high_stand_ins =
    "CueaaaaceeeiiiAA"   // 0x80 Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "E??ooouuyOUc?YPf"   // 0x90 É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aiounNao?--?\?!<>"   // 0xA0 á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    "###|++++++|+++++"   // 0xB0 ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    "++++-++++++++=++"   // 0xC0 └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    "+++++++++++#####"   // 0xD0 ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    "a?????u?????????"   // 0xE0 α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    "=?><???~?..?n?# ";  // 0xF0 ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ nbsp
constexpr std::string_view low_stand_ins =
    " ??????*?o?????*"   // 0x00 ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    "><|!?\?-|^v><?-^v";  // 0x10 ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼
// clang-format on
static_assert(high_stand_ins.size() == 128 && low_stand_ins.size() == 32);

// The eight places where ISO-8859-15 differs from ISO-8859-1.
constexpr std::pair<char32_t, unsigned char> latin9_changes[] = {
    {U'\u20AC', 0xA4}, {U'\u0160', 0xA6}, {U'\u0161', 0xA8}, {U'\u017D', 0xB4},
    {U'\u017E', 0xB8}, {U'\u0152', 0xBC}, {U'\u0153', 0xBD}, {U'\u0178', 0xBE},
};

std::optional<unsigned char> latin1_byte(char32_t c) {
  if (c <= 0xFF) return static_cast<unsigned char>(c);
  return std::nullopt;
}

std::optional<unsigned char> latin9_byte(char32_t c) {
  for (const auto& [code_point, byte] : latin9_changes) {
    if (c == code_point) return byte;
  }
  // The characters of ISO-8859-1 that ISO-8859-15 gave up for the above.
  for (const auto& [code_point, byte] : latin9_changes) {
    if (c == byte) return std::nullopt;
  }
  return latin1_byte(c);
}

std::optional<unsigned char> ascii_byte(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  return std::nullopt;
}

// "ISO-8859-1", "iso88591" and "ISO_8859-1" are one name.
std::string normalised(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool printable_in_8bit_set(short byte) {
  return (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA0 && byte <= 0xFF);
}

}  // namespace

Charset utf8_charset() {
  return Charset{};
}

Charset single_byte_charset(std::string_view name,
                            const std::function<std::optional<unsigned char>(char32_t)>& byte_of) {
  Charset set;
  set.utf8 = false;
  set.name = std::string(name);
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x20 && b <= 0x7E) {
      set.bytes[b] = static_cast<short>(b);
      continue;
    }
    const std::optional<unsigned char> byte = byte_of(cp437::glyph(static_cast<unsigned char>(b)));
    // Every other glyph lies beyond ASCII: a byte below 0x80 would be a
    // transliteration or a control.
    set.bytes[b] = byte && *byte >= 0x80 ? static_cast<short>(*byte) : short{-1};
  }
  return set;
}

Charset ascii_charset() {
  return single_byte_charset("ANSI_X3.4-1968", ascii_byte);
}

std::optional<Charset> known_charset(std::string_view codeset) {
  const std::string name = normalised(codeset);
  if (name == "UTF8") {
    Charset set = utf8_charset();
    set.name = std::string(codeset);
    return set;
  }
  if (name == "ISO88591" || name == "LATIN1") return single_byte_charset(codeset, latin1_byte);
  if (name == "ISO885915" || name == "LATIN9") return single_byte_charset(codeset, latin9_byte);
  if (name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII") {
    return single_byte_charset(codeset, ascii_byte);
  }
  return std::nullopt;
}

char ascii_stand_in(unsigned char byte) {
  if (byte >= 0x20 && byte <= 0x7E) return static_cast<char>(byte);
  if (byte < 0x20) return low_stand_ins[byte];
  if (byte == 0x7F) return '?';
  return high_stand_ins[byte - 0x80];
}

GlyphBytes glyph_bytes(const Charset& set) {
  GlyphBytes table;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    if (set.utf8) {
      table[b] = cp437::utf8(byte);
    } else if (printable_in_8bit_set(set.bytes[b])) {
      table[b] = std::string(1, static_cast<char>(set.bytes[b]));
    } else {
      table[b] = std::string(1, ascii_stand_in(byte));
    }
  }
  return table;
}

std::optional<std::string> encode_name(std::string_view text, const Charset& set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else if (set.utf8) {
      out += cp437::utf8(byte);
    } else if (set.bytes[byte] >= 0) {
      out += static_cast<char>(set.bytes[byte]);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> decode_name(std::string_view text, const Charset& set) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i++];
      continue;
    }
    if (!set.utf8) {
      // The set's byte for a glyph is what encode_name writes for it.
      const auto byte = std::find(set.bytes.begin() + 0x80, set.bytes.end(), lead);
      if (byte == set.bytes.end()) return std::nullopt;
      out += static_cast<char>(byte - set.bytes.begin());
      ++i;
      continue;
    }
    // One UTF-8 sequence; overlong forms and surrogates are no characters.
    const std::size_t need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (need == 0 || lead > 0xf4 || i + need > text.size()) return std::nullopt;
    char32_t code = lead & (0x7f >> need);
    for (std::size_t k = 1; k < need; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3f);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[need] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return std::nullopt;
    }
    const std::optional<unsigned char> byte = cp437::from_unicode(code);
    if (!byte || *byte < 0x80) return std::nullopt;
    out += static_cast<char>(*byte);
    i += need;
  }
  return out;
}

}  // namespace zeq
