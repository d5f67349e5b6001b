// The terminal's character sets: every byte of the code page, in every set,
// is written as bytes that the terminal can only show (no C0 control, no
// DEL, no C1 byte where the set is 8-bit), as its own glyph where the set has
// it; and names reach the file system in the set's characters.
#include "charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp437.h"
#include "locale_charset.h"

namespace zeq {
namespace {

// The code points of a UTF-8 string; nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char lead = s[i];
    int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return std::nullopt;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = s[i + k];
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

// Every set the tables know, and some that only iconv knows.
const std::vector<std::string>& set_names() {
  static const std::vector<std::string> names = {
      "UTF-8",      "ISO-8859-1", "ISO-8859-15", "ANSI_X3.4-1968", "KOI8-R",     "CP1252",
      "ISO-8859-2", "ISO-8859-7", "CP437",       "EUC-JP",         "no such set"};
  return names;
}

TEST(Charset, NoGlyphOfAnySetIsAControlOfThatSet) {
  for (const std::string& name : set_names()) {
    SCOPED_TRACE(name);
    const Charset set = charset_for(name);
    const GlyphBytes glyphs = glyph_bytes(set);
    for (int b = 0; b < 256; ++b) {
      const std::string& out = glyphs[b];
      if (set.utf8) {
        const auto code_points = decode_utf8(out);
        ASSERT_TRUE(code_points) << b;
        ASSERT_EQ(code_points->size(), 1u) << b;
        const char32_t c = code_points->front();
        EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0))
            << b << " is U+" << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(static_cast<unsigned>(c),
                  static_cast<unsigned>(cp437::glyph(static_cast<unsigned char>(b))))
            << b;
      } else {
        ASSERT_EQ(out.size(), 1u) << b;
        const auto c = static_cast<unsigned char>(out[0]);
        EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c >= 0xA0) << b << " is written as " << int(c);
      }
    }
  }
}

TEST(Charset, EightBitSetsWriteTheirOwnByteOrAnAsciiStandIn) {
  struct Expect {
    const char* set;
    unsigned char byte;
    std::string written;
  };
  const Expect cases[] = {
      {"ISO-8859-1", 0x82, "\xE9"},   // é
      {"ISO-8859-1", 0x9B, "\xA2"},   // ¢, not CSI
      {"ISO-8859-1", 0x90, "\xC9"},   // É, not DCS
      {"ISO-8859-1", 0xE1, "\xDF"},   // ß
      {"ISO-8859-1", 0x14, "\xB6"},   // ¶, the glyph of a control byte
      {"ISO-8859-1", 0xAB, "\xBD"},   // ½
      {"ISO-8859-1", 0xFF, "\xA0"},   // no-break space
      {"ISO-8859-1", 0xC9, "+"},      // ╔
      {"ISO-8859-1", 0xCD, "="},      // ═
      {"ISO-8859-1", 0xB3, "|"},      // │
      {"ISO-8859-1", 0xDB, "#"},      // █
      {"ISO-8859-1", 0x1B, "<"},      // ←, the glyph of ESC
      {"ISO-8859-1", 0x01, "?"},      // ☺
      {"ISO-8859-1", 0x7F, "?"},      // ⌂
      {"ISO-8859-1", 0x00, " "},      // the blank
      {"ISO-8859-1", 0x9E, "P"},      // ₧
      {"ISO-8859-15", 0xAB, "?"},     // ½ is œ's place in Latin-9
      {"ISO-8859-15", 0x82, "\xE9"},  //
      {"ANSI_X3.4-1968", 0x82, "e"},  // é
      {"ANSI_X3.4-1968", 0x9A, "U"},  // Ü
      {"ANSI_X3.4-1968", 0xE1, "?"},  // ß
      {"ANSI_X3.4-1968", 0xC5, "+"},  // ┼
      {"ANSI_X3.4-1968", 0xFF, " "},  // no-break space
      {"ANSI_X3.4-1968", 0x41, "A"},  //
      {"KOI8-R", 0xC4, "-"},          // ─ is 0x80 in KOI8-R: a C1 byte elsewhere
      {"KOI8-R", 0xE0, "a"},          // α: KOI8-R has no Greek
      {"CP1252", 0x9F, "\x83"},       // ƒ is 0x83 in CP1252: a C1 byte elsewhere
  };
  for (const Expect& e : cases) {
    const Charset set = charset_for(e.set);
    const std::string got = glyph_bytes(set)[e.byte];
    if (std::string(e.set) == "CP1252") {
      // The one set here whose 0x80-0x9F are characters: still never written.
      EXPECT_NE(got, e.written) << e.set << " " << int(e.byte);
      EXPECT_EQ(got, "f");
      continue;
    }
    EXPECT_EQ(got, e.written) << e.set << " byte " << int(e.byte);
  }
}

TEST(Charset, StandInsArePrintableAscii) {
  for (int b = 0; b < 256; ++b) {
    const char c = ascii_stand_in(static_cast<unsigned char>(b));
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << b;
    if (b >= 0x20 && b <= 0x7E) {
      EXPECT_EQ(c, static_cast<char>(b));
    }
  }
}

TEST(Charset, NamesAsTheLocaleGivesThem) {
  for (const char* name :
       {"UTF-8", "utf8", "ISO-8859-1", "iso88591", "ISO_8859-15", "ANSI_X3.4-1968", "US-ASCII"}) {
    EXPECT_TRUE(known_charset(name)) << name;
  }
  EXPECT_TRUE(known_charset("utf8")->utf8);
  EXPECT_FALSE(known_charset("ISO-8859-1")->utf8);
  EXPECT_FALSE(known_charset("KOI8-R"));
  EXPECT_FALSE(known_charset(""));
  // What nobody knows is ASCII.
  const Charset unknown = charset_for("no such set");
  EXPECT_FALSE(unknown.utf8);
  EXPECT_EQ(glyph_bytes(unknown)[0x82], "e");
}

TEST(Charset, NamesReachTheFileSystemInTheSetsCharacters) {
  const Charset utf8 = utf8_charset();
  const Charset latin1 = *known_charset("ISO-8859-1");
  const Charset ascii = ascii_charset();
  EXPECT_EQ(encode_name("caf\x82.log", utf8), "caf\xC3\xA9.log");
  EXPECT_EQ(encode_name("caf\x82.log", latin1), "caf\xE9.log");
  EXPECT_EQ(encode_name("caf\x82.log", ascii), std::nullopt);
  EXPECT_EQ(encode_name("\x8e\x99\x9a", utf8), "\xC3\x84\xC3\x96\xC3\x9C");  // ÄÖÜ
  EXPECT_EQ(encode_name("\xc9\xcd", latin1), std::nullopt);                  // box drawing
  EXPECT_EQ(encode_name("\xc9\xcd", utf8), "\xE2\x95\x94\xE2\x95\x90");
  // ASCII, control bytes included, is the same in every set.
  for (const Charset& set : {utf8, latin1, ascii}) {
    EXPECT_EQ(encode_name("DX.LOG", set), "DX.LOG");
    EXPECT_EQ(encode_name(std::string("a\x01\x1b\x7f", 4), set), std::string("a\x01\x1b\x7f", 4));
    EXPECT_EQ(encode_name("", set), "");
  }
  // Every code-page byte above ASCII has its UTF-8 glyph.
  for (int b = 0x80; b < 256; ++b) {
    EXPECT_EQ(encode_name(std::string(1, static_cast<char>(b)), utf8),
              cp437::utf8(static_cast<unsigned char>(b)));
  }
}

TEST(Charset, TextInTheSetComesBackAsTheCodePageBytesOfItsGlyphs) {
  const Charset utf8 = utf8_charset();
  const Charset latin1 = *known_charset("ISO-8859-1");
  const Charset ascii = ascii_charset();
  EXPECT_EQ(decode_name("caf\xC3\xA9.log", utf8), "caf\x82.log");
  EXPECT_EQ(decode_name("caf\xE9.log", latin1), "caf\x82.log");
  EXPECT_EQ(decode_name("\xC3\x84\xC3\x96\xC3\x9C", utf8), "\x8e\x99\x9a");  // ÄÖÜ
  EXPECT_EQ(decode_name("\xE2\x95\x94\xE2\x95\x90", utf8), "\xc9\xcd");      // box drawing
  struct Refused {
    const char* text;
    const Charset* set;
  };
  for (const Refused& refused : {
           Refused{"\xE2\x82\xAC.log", &utf8},  // the euro sign: not in the code page
           Refused{"\xE2\x98\xBA", &utf8},      // a glyph of a control byte, as typing refuses it
           Refused{"\xC3", &utf8},              // cut short
           Refused{"\xC3(", &utf8},             // no continuation
           Refused{"\xC0\xAE", &utf8},          // overlong
           Refused{"\xED\xA0\x80", &utf8},      // a surrogate
           Refused{"\xF8\x88\x80\x80\x80", &utf8},
           Refused{"\x80", &utf8},
           Refused{"\xA4", &latin1},  // the currency sign: no glyph of the code page
           Refused{"\xE9", &ascii},
       }) {
    EXPECT_EQ(decode_name(refused.text, *refused.set), std::nullopt) << refused.text;
  }
  for (const Charset& set : {utf8, latin1, ascii}) {
    EXPECT_EQ(decode_name("DX.LOG", set), "DX.LOG");
    EXPECT_EQ(decode_name(std::string("a\x01\x1b\x7f", 4), set), std::string("a\x01\x1b\x7f", 4));
    EXPECT_EQ(decode_name("", set), "");
  }
  // The way back from every name encode_name writes, in every set it can.
  for (const std::string& name : set_names()) {
    SCOPED_TRACE(name);
    const Charset set = charset_for(name);
    for (int b = 0x80; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      if (const std::optional<std::string> os_name = encode_name(byte, set)) {
        EXPECT_EQ(decode_name(*os_name, set), byte) << b;
      }
    }
  }
}

}  // namespace
}  // namespace zeq
