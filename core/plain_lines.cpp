// Printed text as lines: the console's printing rules for what stays in a
// line (glyphs, bells, tabs), none of those that move about a screen.
#include "plain_lines.h"

#include "screen.h"

namespace zeq {

void PlainLines::store(const std::string& glyph) {
  if (wrap_pending_) {
    col_ = 1;
    wrap_pending_ = false;
  }
  line_ += glyph;
  if (col_ == screen_cols) {
    wrap_pending_ = true;
  } else {
    ++col_;
  }
}

void PlainLines::print(std::string_view text, bool received) {
  // The program's own line ends alone (those a file channel's line end
  // writes after a line on SCRN:) end the line where it stands.
  if (received || text.find_first_not_of("\r\n") != std::string_view::npos) received_ = received;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 7) {
      ++bells_;
    } else if (byte == 9) {
      if (wrap_pending_) {
        col_ = 1;
        wrap_pending_ = false;
      }
      for (int end = tab_end(col_); col_ < end && !wrap_pending_;) store(glyphs_[' ']);
    } else if (!received && (byte == 10 || byte == 13)) {
      line_end();
    } else {
      store(glyphs_[byte]);
    }
  }
}

void PlainLines::line_end() {
  // Standard output is the program's own interface, not the screen: a line
  // ends at its last non-blank, the fixed fields' blanks after it dropped.
  line_.erase(line_.find_last_not_of(' ') + 1);
  done_.push_back(Line{received_, std::move(line_) + "\n"});
  line_.clear();
  col_ = 1;
  wrap_pending_ = false;
}

}  // namespace zeq
