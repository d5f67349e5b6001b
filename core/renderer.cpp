// Draws Screen frames on an ANSI terminal in raw mode. The renderer keeps the
// frame it drew last and sends only what changed: window scrolls become line
// feeds at the bottom of a scroll region, changed cells are written in runs
// with the cheapest cursor moves. Every cell goes out as its CP437 glyph in
// the terminal's character set, so no byte a program printed can reach the
// terminal as a control. High intensity is bold (SGR 1, SGR 22 back): the
// Linux console takes bold as the PC's intensity bit, xterm shows bold light
// grey as bright white by default, GNU screen passes bold on to any outer
// terminal, and libvterm marks the cell bold. The bright foreground 97 is
// newer and on the Linux console sets bold as well, so 37 would not undo it.
// Every output ends in normal intensity.
#include "renderer.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cp437.h"

namespace zeq {
namespace {

// Where the screen lies on a terminal of a given size.
struct Geometry {
  explicit Geometry(TermSize size)
      : rows(std::max(size.rows, 1)),
        cols(std::max(size.cols, 1)),
        width(std::min(cols, screen_cols)),
        window(std::min(rows - 1, window_rows)) {}
  int rows;
  int cols;
  int width;   // screen columns shown
  int window;  // window rows shown on terminal rows 1..window; row 25 on the next
  // A scroll region needs two rows at least.
  bool scrollable() const { return window >= 2; }
};

struct Position {
  int row;
  int col;
};

// The first window row to show: the cursor's window row stays visible and
// the view moves as little as possible.
int fit_top(const Frame& frame, int top, const Geometry& g) {
  if (g.window >= window_rows || g.window < 1) return 1;
  top = std::clamp(top, 1, window_rows - g.window + 1);
  const int row = frame.cursor_row;
  if (row <= window_rows) {
    if (row < top) top = row;
    if (row > top + g.window - 1) top = row - g.window + 1;
  }
  return top;
}

// What the terminal's rows 1..window+1 show: window rows from `top`, then
// row 25. Rows are borrowed from a frame (or the blank row), never copied.
using Row = std::array<unsigned char, screen_cols>;
struct RowView {
  const Row* cells;
  const IntensityRow* intensity;
};
using Image = std::array<RowView, screen_rows>;

constexpr Row blank_row = [] {
  Row row{};
  row.fill(' ');
  return row;
}();
constexpr IntensityRow normal_row{};
constexpr RowView blank_view{&blank_row, &normal_row};

Image image_of(const Frame& frame, int top, const Geometry& g) {
  Image image{};
  for (int i = 0; i < g.window; ++i) {
    image[i] = RowView{&frame.cells[top - 1 + i], &frame.intensity[top - 1 + i]};
  }
  image[g.window] = RowView{&frame.cells[screen_rows - 1], &frame.intensity[screen_rows - 1]};
  return image;
}

// Where the terminal shows the screen's cursor. Only a terminal too short
// to show any window row hides it; then it waits on the last row.
Position cursor_on_terminal(const Frame& frame, int top, const Geometry& g) {
  const int col = std::min(frame.cursor_col, g.width);
  if (frame.cursor_row >= top && frame.cursor_row < top + g.window) {
    return Position{frame.cursor_row - top + 1, col};
  }
  return Position{g.window + 1, col};
}

// For each byte, the first byte with the same glyph: two cells look the
// same exactly when their classes are equal.
struct GlyphClasses {
  GlyphClasses() {
    for (int b = 0; b < 256; ++b) {
      const char32_t glyph = cp437::glyph(static_cast<unsigned char>(b));
      int first = 0;
      while (cp437::glyph(static_cast<unsigned char>(first)) != glyph) ++first;
      of[b] = static_cast<unsigned char>(first);
    }
  }
  std::array<unsigned char, 256> of{};
};

const GlyphClasses& glyph_classes() {
  static const GlyphClasses classes;
  return classes;
}

// A cursor move or other short control sequence, built without allocating.
class Sequence {
 public:
  Sequence() = default;
  Sequence& text(std::string_view bytes) {
    for (char c : bytes) bytes_[size_++] = c;
    return *this;
  }
  Sequence& number(int n) {
    char digits[12];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (count > 0) bytes_[size_++] = digits[--count];
    return *this;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[32];
  std::size_t size_ = 0;
};

int digits(int n) {
  int count = 1;
  for (; n >= 10; n /= 10) ++count;
  return count;
}

// The sizes of csi() and cup() without building them.
std::size_t csi_size(int n) {
  return 3 + (n == 1 ? 0 : digits(n));
}

std::size_t cup_size(int row, int col) {
  return 3 + (row != 1 || col != 1 ? digits(row) : 0) + (col != 1 ? 1 + digits(col) : 0);
}

Sequence csi(int n, char final) {
  Sequence s;
  s.text("\x1b[");
  if (n != 1) s.number(n);
  return s.text(std::string_view(&final, 1));
}

Sequence cup(int row, int col) {
  Sequence s;
  s.text("\x1b[");
  if (row != 1 || col != 1) s.number(row);
  if (col != 1) s.text(";").number(col);
  return s.text("H");
}

// Collects output and follows the terminal's cursor, so that moves are sent
// only when needed and in their shortest form.
class Writer {
 public:
  // Writes into `out`, emptied first; its room is kept from output to
  // output, so that a draw allocates nothing once it has grown.
  Writer(std::string& out, const Geometry& g, const GlyphBytes& glyphs, const PlainGlyphs& plain,
         int row = 0, int col = 0)
      : g_(g), glyphs_(glyphs), self_(plain), out_{out}, known_(row > 0), row_(row), col_(col) {
    out.clear();
    // Room for a few new lines without growing on the way.
    out.reserve(1024);
  }

  void raw(std::string_view bytes) { out_ += bytes; }
  void forget_cursor() { known_ = false; }

  // Sets the intensity of the cells written next. The terminal is in normal
  // intensity where a Writer starts.
  void intensity(Intensity want) {
    if (want == pen_) return;
    out_ += want == Intensity::high ? "\x1b[1m" : "\x1b[22m";
    pen_ = want;
  }

  // The byte count of the shortest move to (row, col): nothing when the
  // cursor is there, a relative move when one is shorter than a position.
  std::size_t move_size(int row, int col) const {
    if (known_ && row_ == row && col_ == col) return 0;
    const std::size_t absolute = cup_size(row, col);
    if (!known_) return absolute;
    const Relative rel = relative(row, col);
    return rel.final != 0 && csi_size(rel.n) < absolute ? csi_size(rel.n) : absolute;
  }

  void move(int row, int col) {
    if (!known_ || row_ != row || col_ != col) move_away(row, col);
  }

  // Puts the cursor anywhere on `row`.
  void to_row(int row) {
    if (!known_ || row_ != row) move(row, 1);
  }

  // Writes one cell at (row, col).
  void cell(int row, int col, unsigned char byte, Intensity intensity) {
    // Mostly the cursor is there already: the check stays in line.
    if (!known_ || row_ != row || col_ != col) move_away(row, col);
    if (intensity != pen_) this->intensity(intensity);
    out_ += glyphs_[byte];
    // In the last column the terminal holds a pending wrap: only an explicit
    // move is safe after it, and nothing is ever written past it.
    if (col >= g_.cols) {
      known_ = false;
    } else {
      ++col_;
    }
  }

  // Writes the changed cells of one terminal row.
  void row(int row, RowView want, RowView have);
  // row() for rows whose intensity is the one pen, `plain` when both rows
  // and the pen are all normal intensity: then no cell's intensity is read.
  template <bool plain>
  void changed_row(int row, RowView want, RowView have);
  // Writes the cells [from, to) where the cursor stands, none in the last
  // column, all in the current intensity.
  void run(const unsigned char* from, const unsigned char* to);

  // The cursor as the terminal has it now; row 0 when unknown.
  int cursor_row() const { return known_ ? row_ : 0; }
  int cursor_col() const { return col_; }

 private:
  // The move of move() when the cursor is elsewhere or unknown.
  void move_away(int row, int col) {
    const Relative rel = known_ ? relative(row, col) : Relative{};
    if (rel.final != 0 && csi_size(rel.n) < cup_size(row, col)) {
      out_ += csi(rel.n, rel.final).view();
    } else {
      out_ += cup(row, col).view();
    }
    known_ = true;
    row_ = row;
    col_ = col;
  }

  // A relative move: count and final byte; final 0 when none applies.
  struct Relative {
    int n = 0;
    char final = 0;
  };
  Relative relative(int row, int col) const {
    if (row == row_) return col > col_ ? Relative{col - col_, 'C'} : Relative{col_ - col, 'D'};
    // Vertical moves stop at the scroll margins, so only inside the region.
    if (col == col_ && row <= g_.window && row_ <= g_.window) {
      return row > row_ ? Relative{row - row_, 'B'} : Relative{row_ - row, 'A'};
    }
    return {};
  }

  // The output; most cells add a single byte, which takes the short way.
  struct Output {
    std::string& bytes;
    void operator+=(std::string_view more) {
      if (more.size() == 1) {
        bytes.push_back(more.front());
      } else {
        bytes.append(more);
      }
    }
  };

  const Geometry& g_;
  const GlyphBytes& glyphs_;
  const PlainGlyphs& self_;
  Output out_;
  Intensity pen_ = Intensity::normal;
  bool known_;
  int row_;
  int col_;
};

void Writer::row(int row, RowView want_view, RowView have_view) {
  // Most rows are unchanged between updates; equal bytes are equal glyphs.
  if (*want_view.cells == *have_view.cells && *want_view.intensity == *have_view.intensity) {
    return;
  }
  // Nearly every row is all in normal intensity, and the spot lines that
  // scroll in are: those are drawn without a look at any cell's intensity.
  if (pen_ == Intensity::normal && want_view.intensity->all_normal() &&
      have_view.intensity->all_normal()) {
    changed_row<true>(row, want_view, have_view);
  } else {
    changed_row<false>(row, want_view, have_view);
  }
}

template <bool plain>
void Writer::changed_row(int row, RowView want_view, RowView have_view) {
  const Row& want = *want_view.cells;
  const Row& have = *have_view.cells;
  const IntensityRow& want_intensity = *want_view.intensity;
  const IntensityRow& have_intensity = *have_view.intensity;
  // The intensity of a cell of `want`, of `have`.
  const auto want_at = [&](int c) { return plain ? Intensity::normal : want_intensity[c]; };
  const auto have_at = [&](int c) { return plain ? Intensity::normal : have_intensity[c]; };
  const auto& glyph_class = glyph_classes().of;
  const unsigned char blank = glyph_class[' '];
  // Equal bytes are equal glyphs; only different bytes need their classes.
  const auto same = [&](int c) {
    return (want[c] == have[c] || glyph_class[want[c]] == glyph_class[have[c]]) &&
           want_at(c) == have_at(c);
  };
  // The bytes a rewrite of the unchanged cells [from, to) costs; more than
  // any move when one of them is not in the current intensity, which would
  // take two changes of it.
  const auto gap_size = [&](int from, int to) {
    std::size_t gap = 0;
    for (int k = from; k < to; ++k) {
      if (want_at(k) != pen_) return static_cast<std::size_t>(-1);
      gap += glyphs_[want[k]].size();
    }
    return gap;
  };
  // First column of the end of `want` that erasing leaves: blanks in normal
  // intensity, from 0.
  int blank_tail = g_.width;
  while (blank_tail > 0 && glyph_class[want[blank_tail - 1]] == blank &&
         want_at(blank_tail - 1) == Intensity::normal) {
    --blank_tail;
  }
  int last_change = g_.width - 1;
  while (last_change >= 0 && same(last_change)) --last_change;
  for (int c = 0; c <= last_change; ++c) {
    if (same(c)) continue;
    if (c >= blank_tail && last_change - c + 1 > 3) {
      // Erasing the rest of the line is cheaper than writing blanks. Some
      // terminals erase with the whole pen, bold included.
      intensity(Intensity::normal);
      move(row, c + 1);
      out_ += "\x1b[K";
      return;
    }
    // Rewriting a short unchanged gap can be cheaper than a move.
    if (known_ && row_ == row && col_ - 1 < c) {
      if (gap_size(col_ - 1, c) <= move_size(row, c + 1)) {
        for (int k = col_ - 1; k < c; ++k) cell(row, k + 1, want[k], want_at(k));
      }
    }
    cell(row, c + 1, want[c], want_at(c));
    // The cells that follow, changed ones and the short unchanged gaps the
    // loop would rewrite between them, go out in one run when they stay
    // short of the erasable tail and the last column and keep this cell's
    // intensity.
    if (known_ && col_ == c + 2) {
      const int end = std::min({last_change + 1, blank_tail, g_.cols - 1});
      int e = c + 1;  // the run is [c + 1, e)
      for (int d = c + 1; d < end; ++d) {
        if (same(d)) continue;
        if (want_at(d) != pen_) break;
        if (d > e && gap_size(e, d) > std::min(csi_size(d - e), cup_size(row, d + 1))) break;
        e = d + 1;
      }
      if (e > c + 1) {
        run(want.data() + c + 1, want.data() + e);
        col_ += e - c - 1;
        c = e - 1;
      }
    }
  }
}

void Writer::run(const unsigned char* from, const unsigned char* to) {
  std::string& bytes = out_.bytes;
  while (from != to) {
    // Bytes whose glyph is the byte itself are copied as they stand.
    const unsigned char* plain = from;
    while (plain != to && self_[*plain]) ++plain;
    bytes.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(plain - from));
    from = plain;
    if (from != to) bytes.append(glyphs_[*from++]);
  }
}

void place_cursor(Writer& w, const Frame& frame, int top, const Geometry& g) {
  const Position pos = cursor_on_terminal(frame, top, g);
  w.move(pos.row, pos.col);
}

const char* visibility(bool visible) {
  return visible ? "\x1b[?25h" : "\x1b[?25l";
}

}  // namespace

PlainGlyphs plain_glyphs(const GlyphBytes& glyphs) {
  PlainGlyphs plain{};
  for (int b = 0; b < 256; ++b) {
    plain[b] = glyphs[b].size() == 1 && static_cast<unsigned char>(glyphs[b][0]) == b;
  }
  return plain;
}

const std::string& Renderer::redraw(const Frame& frame, TermSize size) {
  const Geometry g(size);
  top_ = fit_top(frame, top_, g);
  Writer w(out_, g, glyphs_, plain_);
  w.raw("\x1b[0;37;40m\x1b[?25l\x1b[2J");
  w.raw(g.scrollable() ? "\x1b[1;" + std::to_string(g.window) + "r" : std::string("\x1b[r"));
  // Setting the region homes the cursor on some terminals and not on others.
  w.forget_cursor();
  const Image image = image_of(frame, top_, g);
  for (int i = 0; i <= g.window; ++i) {
    for (int c = 0; c < g.width; ++c) {
      w.cell(i + 1, c + 1, (*image[i].cells)[c], (*image[i].intensity)[c]);
    }
  }
  w.intensity(Intensity::normal);
  place_cursor(w, frame, top_, g);
  if (frame.cursor_visible) w.raw(visibility(true));
  drawn_ = frame;
  size_ = size;
  valid_ = true;
  cursor_row_ = w.cursor_row();
  cursor_col_ = w.cursor_col();
  return out_;
}

const std::string& Renderer::update(const Frame& frame, TermSize size) {
  if (!valid_ || size.rows != size_.rows || size.cols != size_.cols) return redraw(frame, size);
  const Geometry g(size);
  const int new_top = fit_top(frame, top_, g);
  Image shown = image_of(drawn_, top_, g);
  Writer w(out_, g, glyphs_, plain_, cursor_row_, cursor_col_);
  // The terminal's window moves by the screen's scrolls plus the change of
  // the first visible row; within the region that is a run of line feeds.
  if (frame.scrolls >= drawn_.scrolls && frame.scrolls - drawn_.scrolls < screen_rows) {
    const int shift = static_cast<int>(frame.scrolls - drawn_.scrolls) + (new_top - top_);
    if (g.scrollable() && shift >= 1 && shift < g.window) {
      w.to_row(g.window);
      w.raw(std::string(shift, '\n'));
      std::move(shown.begin() + shift, shown.begin() + g.window, shown.begin());
      for (int i = g.window - shift; i < g.window; ++i) shown[i] = blank_view;
    }
  }
  const Image want = image_of(frame, new_top, g);
  for (int i = 0; i <= g.window; ++i) w.row(i + 1, want[i], shown[i]);
  w.intensity(Intensity::normal);
  place_cursor(w, frame, new_top, g);
  if (frame.cursor_visible != drawn_.cursor_visible) w.raw(visibility(frame.cursor_visible));
  drawn_ = frame;
  top_ = new_top;
  cursor_row_ = w.cursor_row();
  cursor_col_ = w.cursor_col();
  return out_;
}

std::string Renderer::release(const Frame& frame, TermSize size) const {
  const Geometry g(size);
  const int top = fit_top(frame, top_, g);
  const Image image = image_of(frame, top, g);
  const auto& glyph_class = glyph_classes().of;
  const auto shows_anything = [&](int i) {
    const Row& cells = *image[static_cast<std::size_t>(i)].cells;
    return std::any_of(cells.begin(), cells.begin() + g.width,
                       [&](unsigned char byte) { return glyph_class[byte] != glyph_class[' ']; });
  };
  // The terminal row of the window's last row that shows anything; 0 when
  // none does.
  int last = 0;
  for (int i = 0; i < g.window; ++i) {
    if (shows_anything(i)) last = i + 1;
  }
  std::string out = "\x1b[r\x1b[0m\x1b[?25h";
  // What the shell prints next starts on the row below the last one shown,
  // so that nothing of the last screen scrolls out of view. The status line
  // below the window no longer applies and would mix with the shell's
  // output: everything from that row on is erased.
  if (last < g.window) return out.append(cup(last + 1, 1).view()) + "\x1b[J";
  // The window is full: the shell starts below the bottom row, or, with no
  // row left there, the whole terminal (bottom row included, the scroll
  // region being gone) scrolls up by one from a line feed on the last row.
  const int fresh = g.window + (shows_anything(g.window) ? 2 : 1);
  if (fresh <= g.rows) return out.append(cup(fresh, 1).view()) + "\x1b[J";
  return out.append(cup(g.rows, 1).view()) + "\n";
}

}  // namespace zeq
