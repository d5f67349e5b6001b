// The console of a program without a screen: printed text becomes whole
// lines, received text on its own lines apart from the program's, every byte
// as the glyph the screen would show, TABs as the blanks they fill on the
// screen's row, BELs counted and shown as nothing, and no byte from outside
// able to end a line or reach the reader as a control.
#include "plain_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp437.h"
#include "screen.h"

namespace zeq {
namespace {

using Line = PlainLines::Line;

std::vector<std::pair<bool, std::string>> lines_of(PlainLines& plain) {
  std::vector<std::pair<bool, std::string>> out;
  for (Line& line : plain.take()) out.emplace_back(line.received, std::move(line.text));
  return out;
}

std::string all_bytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(PlainLines, EachPrintedLineIsOneLineOfItsOwnKind) {
  PlainLines plain;
  plain.print("TNC is on ", false);
  plain.print("COM1:9600,n,8,1", false);
  EXPECT_TRUE(plain.take().empty()) << "a line goes out only once it has ended";
  plain.line_end();
  plain.print("Q9XYZ    on   1800.0KHz at 1200Z by N0CALL", true);
  plain.line_end();
  plain.print("Error number ", false);
  plain.print(" 68 ", false);
  plain.line_end();
  const std::vector<std::pair<bool, std::string>> want = {
      {false, "TNC is on COM1:9600,n,8,1\n"},
      {true, "Q9XYZ    on   1800.0KHz at 1200Z by N0CALL\n"},
      {false, "Error number  68\n"},
  };
  EXPECT_EQ(lines_of(plain), want);
}

// Standard output is the program's own interface: a line ends at its last
// non-blank, the fixed fields' blanks after it dropped, and blanks within it stay.
TEST(PlainLines, ALineEndsAtItsLastNonBlank) {
  PlainLines plain;
  plain.print("Q9XYZ    on   1800.0KHz at 1200Z by N0CALL  Notes: QSX up 2      ", true);
  plain.line_end();
  plain.print("   ", true);
  plain.line_end();
  plain.print("A\t", false);
  plain.line_end();
  const std::vector<std::pair<bool, std::string>> want = {
      {true, "Q9XYZ    on   1800.0KHz at 1200Z by N0CALL  Notes: QSX up 2\n"},
      {true, "\n"},
      {false, "A\n"},
  };
  EXPECT_EQ(lines_of(plain), want);
}

TEST(PlainLines, ReceivedBytesAreGlyphsAndNeverEndTheLine) {
  PlainLines plain;
  std::string text = all_bytes();
  plain.print(text, true);
  plain.line_end();
  const std::vector<Line> lines = plain.take();
  ASSERT_EQ(lines.size(), 1u);
  std::string want;
  for (int b = 0; b < 256; ++b) {
    if (b == 7) continue;  // a bell shows nothing
    // Bytes 0-8 but the bell fill columns 1-8, so the TAB fills 9-16.
    want += b == 9 ? std::string(8, ' ') : cp437::utf8(static_cast<unsigned char>(b));
  }
  EXPECT_EQ(lines[0].text, want + "\n");
  EXPECT_TRUE(lines[0].received);
  EXPECT_EQ(plain.take_bells(), 1);
  EXPECT_EQ(plain.take_bells(), 0);
}

TEST(PlainLines, AnEightBitSetGetsOnlyItsPrintableBytes) {
  PlainLines plain(glyph_bytes(*known_charset("ISO-8859-1")));
  plain.print(
      "\x1b[2J\x9b"
      "2J\x82\x0c",
      true);
  plain.line_end();
  const std::vector<Line> lines = plain.take();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& text = lines[0].text;
  ASSERT_EQ(text.back(), '\n');
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c >= 0xa0) << "byte " << int(c) << " in " << text;
  }
  EXPECT_NE(text.find("[2J"), std::string::npos);
  EXPECT_NE(text.find('\xe9'), std::string::npos) << "the code page's é is Latin-1's é";
}

TEST(PlainLines, TabsFillWhatTheyFillOnTheScreensRow) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::string seventy_two(72, 'x');
  const std::string seventy_nine(79, 'y');
  const std::string eighty(80, 'z');
  const Case cases[] = {
      {"\tA", std::string(8, ' ') + "A"},
      {"AB\tC", "AB" + std::string(6, ' ') + "C"},
      {"ABCDEFGH\tI", "ABCDEFGH" + std::string(8, ' ') + "I"},
      // From column 73 a TAB fills the row to column 80.
      {seventy_two + "\tQ", seventy_two + std::string(8, ' ') + "Q"},
      {seventy_nine + "\tQ", seventy_nine + " Q"},
      // After a full row the next byte starts a row of its own.
      {eighty + "\tQ", eighty + std::string(8, ' ') + "Q"},
      {"\a\tA", std::string(8, ' ') + "A"},
  };
  for (const Case& c : cases) {
    PlainLines plain;
    plain.print(c.text, true);
    plain.line_end();
    const std::vector<Line> lines = plain.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.shown + "\n") << c.text;
  }
  // The same column rule as the screen's (a mark after the TAB keeps its blanks).
  for (int col = 1; col <= screen_cols; ++col) {
    PlainLines plain;
    plain.print(std::string(static_cast<std::size_t>(col - 1), '.') + "\t|", true);
    plain.line_end();
    const std::string text = plain.take().front().text;
    EXPECT_EQ(text.find('|'), static_cast<std::size_t>(tab_end(col) - 1)) << col;
  }
}

TEST(PlainLines, TheProgramsOwnLineEndsEndLinesAsOnTheScreen) {
  PlainLines plain;
  // CR LF is two line ends on the screen, so a log on SCRN: leaves an empty
  // line after each of its lines, and that empty line goes where its line went.
  plain.print("DX de N0CALL: 7000.0", true);
  plain.print("\r\n", false);
  plain.print("You can't\rlog", false);
  plain.line_end();
  plain.line_end();
  const std::vector<std::pair<bool, std::string>> want = {
      {true, "DX de N0CALL: 7000.0\n"},
      {true, "\n"},
      {false, "You can't\n"},
      {false, "log\n"},
      {false, "\n"},
  };
  EXPECT_EQ(lines_of(plain), want);
  // An empty received item on SCRN: is an empty line from outside.
  plain.print("", true);
  plain.print("\r\n", false);
  const std::vector<std::pair<bool, std::string>> empty = {{true, "\n"}, {true, "\n"}};
  EXPECT_EQ(lines_of(plain), empty);
}

TEST(PlainLines, OnlyALineWithTextIsEndedAtTheEnd) {
  PlainLines plain;
  plain.end_open_line();
  EXPECT_TRUE(plain.take().empty());
  plain.print("Error 68 at pgm-ctr: 7 ", false);
  plain.end_open_line();
  plain.end_open_line();
  const std::vector<std::pair<bool, std::string>> want = {{false, "Error 68 at pgm-ctr: 7\n"}};
  EXPECT_EQ(lines_of(plain), want);
}

}  // namespace
}  // namespace zeq
