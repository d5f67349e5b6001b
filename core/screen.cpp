// The console screen model: every printed byte is applied to an 80x25 grid
// of code-page bytes and their intensities by the console's printing rules. A renderer turns the
// resulting frames into terminal output.
#include "screen.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text.h"

namespace zeq {
namespace {

constexpr unsigned char blank = 0x20;

// The bytes that move the cursor or clear the screen.
constexpr bool moves_cursor(unsigned char byte) {
  return byte == 11 || byte == 12 || (byte >= 28 && byte <= 31);
}

// The bytes that printing only stores at the cursor (see put), for the
// program's own text [0] and for received text [1].
constexpr std::array<std::array<bool, 256>, 2> just_stored = [] {
  std::array<std::array<bool, 256>, 2> stored{};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const bool acts = byte == 7 || byte == 9 || byte == 10 || byte == 13;
    stored[0][b] = !acts && !moves_cursor(byte);
    stored[1][b] = !acts;
  }
  return stored;
}();

}  // namespace

Screen::Screen() {
  clear();
}

void Screen::clear() {
  for (auto& row : frame_.cells) row.fill(blank);
  for (auto& row : frame_.intensity) row.fill(Intensity::normal);
  frame_.cursor_row = 1;
  frame_.cursor_col = 1;
  wrap_pending_ = false;
}

void Screen::locate(int row, int col, Where where) {
  if (row < 1 || row > screen_rows || col < 1 || col > screen_cols) raise(err::bad_argument, where);
  frame_.cursor_row = row;
  frame_.cursor_col = col;
  wrap_pending_ = false;
}

void Screen::print(std::string_view text, Intensity intensity) {
  print_item(text, false, intensity);
}

void Screen::print_received(std::string_view text, Intensity intensity) {
  print_item(text, true, intensity);
}

void Screen::print_item(std::string_view text, bool received, Intensity intensity) {
  if (text.size() <= static_cast<std::size_t>(screen_cols)) {
    // A held wrap leaves no room at all on the row.
    const int room = wrap_pending_ ? 0 : screen_cols - frame_.cursor_col + 1;
    if (text.size() > static_cast<std::size_t>(room)) {
      // The line end that makes room: a held wrap is that line end already.
      if (wrap_pending_) {
        finish_wrap();
      } else {
        new_line();
      }
    }
  }
  for (std::size_t i = 0; i < text.size();) {
    // A run of bytes that only store a glyph and move the cursor right is
    // copied into the row at once, up to the cell before the last column,
    // where the wrap rules take over byte by byte.
    finish_wrap();
    const int room = screen_cols - frame_.cursor_col;
    const auto& stored = just_stored[received ? 1 : 0];
    const std::size_t most = std::min(static_cast<std::size_t>(room), text.size() - i);
    std::size_t run = 0;
    while (run < most && stored[static_cast<unsigned char>(text[i + run])]) ++run;
    if (run > 0) {
      auto& row = frame_.cells[frame_.cursor_row - 1];
      std::copy_n(text.data() + i, run, row.begin() + (frame_.cursor_col - 1));
      frame_.intensity[frame_.cursor_row - 1].fill(frame_.cursor_col - 1, static_cast<int>(run),
                                                   intensity);
      frame_.cursor_col += static_cast<int>(run);
      i += run;
      continue;
    }
    put(static_cast<unsigned char>(text[i]), i + 1 == text.size(), received, intensity);
    ++i;
  }
}

void Screen::print_number(double value) {
  print(number_text(value));
}

void Screen::line_end() {
  // A line end writes no cell, so its intensity never shows.
  put('\r', true, false, Intensity::normal);
}

Screen::Mark Screen::mark() const {
  return Mark{frame_.cursor_row, frame_.cursor_col, wrap_pending_, frame_.scrolls};
}

void Screen::erase_since(const Mark& mark) {
  // Window rows now stand this many rows higher than when the mark was taken;
  // row 25 never moves.
  const long long moved = static_cast<long long>(frame_.scrolls - mark.scrolls);
  const auto blank_cells = [this](long long row, int from, int to) {
    if (row < 1 || row > screen_rows) return;
    for (int c = std::max(from, 1); c <= std::min(to, screen_cols); ++c) {
      frame_.cells[row - 1][c - 1] = blank;
      frame_.intensity[row - 1].set(c - 1, Intensity::normal);
    }
  };
  // The last cell written: at the cursor when its wrap is held, else left of it.
  const long long end_row = frame_.cursor_row;
  const int end_col = wrap_pending_ ? screen_cols : frame_.cursor_col - 1;
  // The first cell written, and the first window row it reached. A wrap from
  // rows 24 and 25 scrolls the window and goes on on row 24.
  long long row;
  int col;
  if (mark.wrap_pending) {
    row = std::min(mark.row, window_rows) + 1 - moved;
    col = 1;
  } else if (mark.row == screen_rows) {
    if (end_row == screen_rows) {
      blank_cells(screen_rows, mark.col, end_col);
    } else {
      blank_cells(screen_rows, mark.col, screen_cols);
    }
    row = screen_rows - moved;
    col = 1;
  } else {
    row = mark.row - moved;
    col = mark.col;
  }
  if (end_row <= window_rows) {
    for (; row <= end_row; ++row, col = 1)
      blank_cells(row, col, row == end_row ? end_col : screen_cols);
  }
  if (mark.row == screen_rows) {
    frame_.cursor_row = screen_rows;
    frame_.cursor_col = mark.col;
    wrap_pending_ = mark.wrap_pending;
  } else if (mark.row - moved >= 1) {
    frame_.cursor_row = static_cast<int>(mark.row - moved);
    frame_.cursor_col = mark.col;
    wrap_pending_ = mark.wrap_pending;
  } else {
    frame_.cursor_row = 1;
    frame_.cursor_col = 1;
    wrap_pending_ = false;
  }
}

int Screen::take_bells() {
  return std::exchange(bells_, 0);
}

void Screen::put(unsigned char byte, bool last, bool received, Intensity intensity) {
  if (received && moves_cursor(byte)) {
    store(byte, last, intensity);
    return;
  }
  switch (byte) {
    case 7:
      // The bell leaves the cursor and a held wrap alone.
      ++bells_;
      return;
    case 9: {
      finish_wrap();
      const int col = frame_.cursor_col;
      const int stop = tab_end(col);
      for (int c = col; c < stop; ++c) store(blank, last && c + 1 == stop, intensity);
      return;
    }
    case 10:
    case 13:
      finish_wrap();
      new_line();
      return;
    case 11:
      wrap_pending_ = false;
      frame_.cursor_row = 1;
      frame_.cursor_col = 1;
      return;
    case 12:
      clear();
      return;
    // The cursor keys move from where the cursor is shown and drop a held
    // wrap, as locate does.
    case 28:
      wrap_pending_ = false;
      frame_.cursor_col = std::min(frame_.cursor_col + 1, screen_cols);
      return;
    case 29:
      wrap_pending_ = false;
      frame_.cursor_col = std::max(frame_.cursor_col - 1, 1);
      return;
    case 30:
      wrap_pending_ = false;
      frame_.cursor_row = std::max(frame_.cursor_row - 1, 1);
      return;
    case 31:
      wrap_pending_ = false;
      frame_.cursor_row = std::min(frame_.cursor_row + 1, screen_rows);
      return;
    default:
      finish_wrap();
      store(byte, last, intensity);
      return;
  }
}

void Screen::store(unsigned char byte, bool last, Intensity intensity) {
  finish_wrap();
  frame_.cells[frame_.cursor_row - 1][frame_.cursor_col - 1] = byte;
  frame_.intensity[frame_.cursor_row - 1].set(frame_.cursor_col - 1, intensity);
  if (frame_.cursor_col < screen_cols) {
    ++frame_.cursor_col;
  } else if (last) {
    wrap_pending_ = true;
  } else {
    new_line();
  }
}

void Screen::finish_wrap() {
  if (!wrap_pending_) return;
  wrap_pending_ = false;
  new_line();
}

void Screen::new_line() {
  wrap_pending_ = false;
  frame_.cursor_col = 1;
  if (frame_.cursor_row >= window_rows) {
    frame_.cursor_row = window_rows;
    scroll_window();
  } else {
    ++frame_.cursor_row;
  }
}

void Screen::scroll_window() {
  frame_.cells.scroll(blank);
  std::move(frame_.intensity.begin() + 1, frame_.intensity.begin() + window_rows,
            frame_.intensity.begin());
  frame_.intensity[window_rows - 1].fill(Intensity::normal);
  ++frame_.scrolls;
}

}  // namespace zeq
