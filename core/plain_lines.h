// The console of a program that runs without a screen: what it prints
// becomes whole lines of text instead of cells. Every byte is written as its
// glyph in the terminal's character set, as the renderer writes it, so text
// from outside can carry no control of its own; only the line end ("\n") is
// the lines' own. Pure: the lines are handed to whoever writes them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "charset.h"

namespace zeq {

class PlainLines {
 public:
  explicit PlainLines(GlyphBytes glyphs = glyph_bytes(utf8_charset()))
      : glyphs_(std::move(glyphs)) {}

  struct Line {
    // Text from outside (a spot from the air), not the program's own.
    bool received = false;
    std::string text;  // ends in "\n"
  };

  // Adds text to the line being built. A BEL shows nothing and is counted
  // (take_bells); a TAB writes the blanks that it fills on the screen's 80
  // columns. In the program's own text CR and LF end the line, each of them
  // as on the screen; received text shows them, and every other byte below
  // 32, as its glyph, so one received text never makes two lines.
  void print(std::string_view text, bool received);
  // Ends the line being built (an empty one too) at its last non-blank. It
  // goes out as text from outside when the last text printed into it was;
  // the program's own text of nothing but line ends leaves the kind as it was.
  void line_end();
  // Ends the line being built if it holds any text (at the program's end).
  void end_open_line() {
    if (!line_.empty()) line_end();
  }
  // The lines ended since the last call, oldest first.
  std::vector<Line> take() { return std::exchange(done_, {}); }
  // The BELs printed since the last call.
  int take_bells() { return std::exchange(bells_, 0); }

 private:
  void store(const std::string& glyph);

  GlyphBytes glyphs_;
  std::string line_;
  bool received_ = false;
  // Where the next byte would stand on the screen's row: the column, and a
  // wrap held back after column 80.
  int col_ = 1;
  bool wrap_pending_ = false;
  int bells_ = 0;
  std::vector<Line> done_;
};

}  // namespace zeq
