// The 80x25 text screen as a pure model: cells of code-page bytes, each in
// normal or high intensity, the cursor and the printing rules (wrap,
// held-back wrap, tabs, control bytes, scrolling of rows 1-24 with row 25
// fixed). No I/O: a renderer draws it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace zeq {

inline constexpr int screen_rows = 25;
inline constexpr int screen_cols = 80;
inline constexpr int window_rows = 24;  // rows 1-24 scroll; row 25 never does

// The column up to which (not included) a TAB printed at column `col` writes
// blanks: the next tab stop of 9, 17, ..., 73; from column 73 on, past 80.
constexpr int tab_end(int col) {
  return col >= 73 ? screen_cols + 1 : (col - 1) / 8 * 8 + 9;
}

// How bright a cell is drawn: light grey on black, or bright white on black.
enum class Intensity : unsigned char { normal, high };

// The intensities of one row of cells, a bit per cell (set: high). A row is
// copied, compared and scrolled as two words, and a row all in normal
// intensity, nearly every row, is told as such at once.
class IntensityRow {
 public:
  constexpr IntensityRow() = default;

  // The intensity of the cell at `col` (0-based, below screen_cols).
  constexpr Intensity operator[](int col) const {
    return (bits_[static_cast<unsigned>(col) / 64] >> (static_cast<unsigned>(col) % 64)) & 1
               ? Intensity::high
               : Intensity::normal;
  }
  constexpr int size() const { return screen_cols; }
  // Whether no cell of the row is in high intensity.
  constexpr bool all_normal() const { return (bits_[0] | bits_[1]) == 0; }

  void set(int col, Intensity intensity) { fill(col, 1, intensity); }
  void fill(Intensity intensity) {
    const std::uint64_t all = intensity == Intensity::high ? ~std::uint64_t{0} : 0;
    bits_ = {all, all >> (128 - screen_cols)};
  }
  // Sets the cells [from, from + count) to `intensity`.
  void fill(int from, int count, Intensity intensity) {
    if (intensity == Intensity::normal && all_normal()) return;
    for (int word = 0; word < 2; ++word) {
      const int lo = std::max(from, word * 64);
      const int hi = std::min(from + count, word * 64 + 64);
      if (lo >= hi) continue;
      const int n = hi - lo;
      const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1)
                                 << (lo - word * 64);
      if (intensity == Intensity::high) {
        bits_[word] |= mask;
      } else {
        bits_[word] &= ~mask;
      }
    }
  }

  friend constexpr bool operator==(const IntensityRow&, const IntensityRow&) = default;

  // Walks the row's cells from column 1, as the intensity of each.
  class Iterator {
   public:
    constexpr Iterator(const IntensityRow* row, int col) : row_(row), col_(col) {}
    constexpr Intensity operator*() const { return (*row_)[col_]; }
    constexpr Iterator& operator++() {
      ++col_;
      return *this;
    }
    constexpr bool operator==(const Iterator&) const = default;

   private:
    const IntensityRow* row_;
    int col_;
  };
  constexpr Iterator begin() const { return Iterator(this, 0); }
  constexpr Iterator end() const { return Iterator(this, screen_cols); }

 private:
  std::array<std::uint64_t, 2> bits_{};  // column c in bit c % 64 of word c / 64
};

// The code-page bytes of the 25 rows, indexed as an array of rows from 0.
// Rows 1-24 are a ring whose first row moves when the window scrolls, so
// that a scroll writes one blank row instead of moving 23; row 25 stands
// apart.
class CellRows {
 public:
  using Row = std::array<unsigned char, screen_cols>;

  Row& operator[](int i) { return i == screen_rows - 1 ? status_ : window_[ring(i)]; }
  const Row& operator[](int i) const { return i == screen_rows - 1 ? status_ : window_[ring(i)]; }
  // The window scrolls up by a row: row 1 goes, row 24 comes in as `blank`.
  void scroll(unsigned char blank) {
    window_[static_cast<std::size_t>(first_)].fill(blank);
    first_ = first_ + 1 == window_rows ? 0 : first_ + 1;
  }

  // Walks the rows from row 1.
  template <typename Rows, typename Value>
  class Iterator {
   public:
    Iterator(Rows* rows, int i) : rows_(rows), i_(i) {}
    Value& operator*() const { return (*rows_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    Rows* rows_;
    int i_;
  };
  Iterator<CellRows, Row> begin() { return {this, 0}; }
  Iterator<CellRows, Row> end() { return {this, screen_rows}; }
  Iterator<const CellRows, const Row> begin() const { return {this, 0}; }
  Iterator<const CellRows, const Row> end() const { return {this, screen_rows}; }

 private:
  std::size_t ring(int i) const {
    const int at = first_ + i;
    return static_cast<std::size_t>(at >= window_rows ? at - window_rows : at);
  }
  std::array<Row, window_rows> window_{};
  Row status_{};
  int first_ = 0;  // where row 1 stands in window_
};

// What a renderer needs to draw one state of the screen.
struct Frame {
  CellRows cells;  // [row-1][col-1]
  // Each cell's intensity, beside the bytes rather than with them: runs of
  // bytes stay plain arrays that are copied and compared whole, and the
  // intensities of a row are two words.
  std::array<IntensityRow, screen_rows> intensity{};
  int cursor_row = 1;  // 1..25
  int cursor_col = 1;  // 1..80
  bool cursor_visible = false;
  // Counts every scroll of the window since the screen was made, so that a
  // renderer can scroll the terminal instead of redrawing.
  std::uint64_t scrolls = 0;
};

class Screen {
 public:
  Screen();

  // Blanks all 25 rows in normal intensity, cursor to row 1, column 1.
  void clear();
  // Moves the cursor; fails with 5 off the screen.
  void locate(int row, int col, Where where = Where::current());
  // Prints the bytes of one text item by the printing rules. Every cell the
  // item writes, the blanks of its TABs included, takes `intensity`; cells it
  // only passes (the rest of a row it leaves to wrap whole onto the next, a
  // row scrolled in, anything after a line end) keep theirs, a scrolled-in
  // row being blank in normal intensity. The intensity holds for this item
  // only.
  void print(std::string_view text, Intensity intensity = Intensity::normal);
  // Prints text that came from outside (a TNC, the air): the bytes that
  // would home, clear or move the cursor (11, 12, 28-31) are shown as their
  // glyphs, so received text cannot erase the screen or reach row 25. BEL,
  // TAB and line ends keep their meaning. Intensity as for print.
  void print_received(std::string_view text, Intensity intensity = Intensity::normal);
  // Prints a number in its printed form (sign position, digits, a blank).
  void print_number(double value);
  // A full line end (the same as printing a CR).
  void line_end();
  void show_cursor(bool visible) { frame_.cursor_visible = visible; }

  // Where the next byte would go: the cursor, a held wrap, and how far the
  // window has scrolled. Taken before an echo so that the echo can be taken
  // back.
  struct Mark {
    int row = 1;
    int col = 1;
    bool wrap_pending = false;
    std::uint64_t scrolls = 0;
  };
  Mark mark() const;
  // Takes back what was printed since `mark` was taken, for text that only
  // moved forward (an echo): blanks every cell from where the next byte then
  // would have gone up to the cursor, across row ends and the window's
  // scrolls since, in normal intensity, and puts the cursor back where it
  // stood, on the row the window has moved it to (row 1 when that row has
  // scrolled away).
  void erase_since(const Mark& mark);

  const Frame& frame() const { return frame_; }
  // Number of BEL bytes printed since the last call; each queues the bell
  // note. Resets the count.
  int take_bells();

 private:
  // Acts on one byte; `last` marks the final byte of an item, whose wrap is
  // held back.
  void print_item(std::string_view text, bool received, Intensity intensity);
  void put(unsigned char byte, bool last, bool received, Intensity intensity);
  // Stores one visible byte at the cursor and advances it.
  void store(unsigned char byte, bool last, Intensity intensity);
  // Carries out a held-back wrap, if any.
  void finish_wrap();
  void new_line();
  void scroll_window();
  Frame frame_;
  // The cursor stands at column 80 but its next byte goes to the next row.
  bool wrap_pending_ = false;
  int bells_ = 0;
};

}  // namespace zeq
