// Turns the previous frame of the screen into the next as one string of
// terminal bytes: only changed cells are drawn, window scrolls become a
// scroll region and a line feed, every cell is its CP437 glyph in the
// terminal's character set (UTF-8 unless told otherwise), in light grey or,
// in high intensity, bold, which terminals show as bright white. The only
// control sequences in the output are the renderer's own, and each output
// leaves the terminal in normal intensity.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "charset.h"
#include "screen.h"

namespace zeq {

// Changes a frame may collect before it is drawn although the program is
// still busy: a flood of lines reaches the terminal many at a time but never
// piles up unseen. A printed line and its line end are two changes, so a
// draw scrolls by fewer rows than the window has and stays line feeds.
inline constexpr int max_unshown_changes = 32;

struct TermSize {
  int rows = 25;
  int cols = 80;
};

// For each byte, whether `glyphs` writes it as the byte itself, so runs of
// such cells can be copied whole.
using PlainGlyphs = std::array<bool, 256>;
PlainGlyphs plain_glyphs(const GlyphBytes& glyphs);

class Renderer {
 public:
  // Writes each cell as `glyphs` gives its byte (see glyph_bytes).
  explicit Renderer(GlyphBytes glyphs = glyph_bytes(utf8_charset()))
      : glyphs_(std::move(glyphs)), plain_(plain_glyphs(glyphs_)) {}

  // The bytes that take the terminal, whose state is unknown, over: colours,
  // cursor hidden, everything drawn. Used at start, after SIGWINCH and SIGCONT.
  // The bytes of redraw and update are the renderer's, valid until its next
  // redraw or update: their room is kept, so that a draw allocates nothing.
  const std::string& redraw(const Frame& frame, TermSize size);
  // The bytes that turn the last drawn frame into `frame`.
  const std::string& update(const Frame& frame, TermSize size);
  // The bytes that hand the terminal back: scroll region reset, attributes
  // reset, every window row shown left as it is and the cursor shown at the
  // start of the row below the window's last non-blank row, which is erased
  // to the end of the terminal (the status line with it). Only a window full
  // to its last row keeps the bottom row too, the cursor going below it; with
  // no row left there the whole terminal scrolls up by one.
  std::string release(const Frame& frame, TermSize size) const;

 private:
  GlyphBytes glyphs_;
  PlainGlyphs plain_;
  Frame drawn_;
  TermSize size_;
  int top_ = 1;  // first screen row visible on a terminal of fewer than 25 rows
  bool valid_ = false;
  // Where the terminal's cursor stands after the last output; row 0 when
  // that is not known.
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  std::string out_;  // the last output
};

}  // namespace zeq
