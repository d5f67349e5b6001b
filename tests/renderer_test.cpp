// The renderer's output fed into libvterm: what the terminal then shows must
// be the frame's glyphs in their intensities, incremental updates must end
// where a full redraw does, no output leaves the terminal bold, and nothing
// but the renderer's own sequences may reach the terminal.
#include "renderer.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <vterm.h>
#include <functional>

#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "charset.h"
#include "cp437.h"
#include "harness.h"
#include "screen.h"

namespace zeq {
namespace {

std::string encode(uint32_t c) {
  std::string out;
  e2e::append_utf8(out, c);
  return out;
}

// A libvterm terminal that records everything besides drawing that the
// output asked it to do.
class Terminal {
 public:
  // `utf8` false: an 8-bit terminal, which takes 0x80-0x9F as C1 controls.
  explicit Terminal(TermSize size, bool utf8 = true)
      : size_(size), vt_(vterm_new(size.rows, size.cols)) {
    vterm_set_utf8(vt_.get(), utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_.get());
    static const VTermScreenCallbacks callbacks = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = &Terminal::on_prop,
        .bell = &Terminal::on_bell,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    static const VTermParserCallbacks fallbacks = {
        .text = nullptr,
        .control = &Terminal::on_control,
        .escape = nullptr,
        .csi = &Terminal::on_csi,
        .osc = &Terminal::on_string,
        .dcs = &Terminal::on_string,
        .resize = nullptr,
    };
    vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks, this);
    vterm_screen_reset(screen_, 1);
    // The terminal's own start state is not under test.
    events.clear();
  }

  void feed(const std::string& bytes) {
    vterm_input_write(vt_.get(), bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
  }

  // Terminal row `row` (from 1) as UTF-8, one character per cell.
  std::string row(int row) const {
    std::string out;
    for (int col = 0; col < size_.cols; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
      out += cell.chars[0] == 0 ? std::string(" ") : encode(cell.chars[0]);
    }
    return out;
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int r = 1; r <= size_.rows; ++r) out.push_back(row(r));
    return out;
  }

  std::pair<int, int> cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return {pos.row + 1, pos.col + 1};
  }

  // True when every cell is light grey on black, and not bold unless
  // `bold_too`.
  bool all_grey_on_black(bool bold_too = false) const {
    VTermColor grey;
    VTermColor black;
    vterm_state_get_palette_color(vterm_obtain_state(vt_.get()), 7, &grey);
    vterm_state_get_palette_color(vterm_obtain_state(vt_.get()), 0, &black);
    for (int r = 0; r < size_.rows; ++r) {
      for (int c = 0; c < size_.cols; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))
          return false;
        vterm_screen_convert_color_to_rgb(screen_, &cell.fg);
        vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
        if (!vterm_color_is_equal(&cell.fg, &grey) || !vterm_color_is_equal(&cell.bg, &black)) {
          return false;
        }
        if ((cell.attrs.bold && !bold_too) || cell.attrs.reverse || cell.attrs.blink ||
            cell.attrs.underline) {
          return false;
        }
      }
    }
    return true;
  }

  // The terminal's rows as text: H for a bold cell, a blank for another.
  std::vector<std::string> bold_rows() const {
    std::vector<std::string> out;
    for (int r = 0; r < size_.rows; ++r) {
      std::string row;
      for (int c = 0; c < size_.cols; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        row += cell.attrs.bold ? 'H' : ' ';
      }
      out.push_back(row);
    }
    return out;
  }

  // True when what is written next would be bold.
  bool pen_bold() const {
    VTermValue value;
    vterm_state_get_penattr(vterm_obtain_state(vt_.get()), VTERM_ATTR_BOLD, &value);
    return value.boolean != 0;
  }

  bool cursor_visible = true;
  std::vector<std::string> events;  // every property, bell or unknown sequence

 private:
  static int on_prop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      self->cursor_visible = value->boolean;
    } else {
      self->events.push_back("property " + std::to_string(prop));
    }
    return 1;
  }
  static int on_bell(void* user) {
    static_cast<Terminal*>(user)->events.push_back("bell");
    return 1;
  }
  static int on_control(unsigned char byte, void* user) {
    static_cast<Terminal*>(user)->events.push_back("control " + std::to_string(byte));
    return 1;
  }
  static int on_csi(const char*, const long*, int, const char*, char command, void* user) {
    static_cast<Terminal*>(user)->events.push_back(std::string("csi ") + command);
    return 1;
  }
  static int on_string(const char*, size_t, void* user) {
    static_cast<Terminal*>(user)->events.push_back("string");
    return 1;
  }

  struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };
  TermSize size_;
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_;
};

// Checks that `out` holds only CSI sequences the renderer uses, line feeds
// and UTF-8 glyphs that are not controls. Returns what is wrong, or "".
std::string unsafe_part(const std::string& out) {
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      if (i + 1 >= out.size() || out[i + 1] != '[')
        return "ESC not followed by [ at " + std::to_string(i);
      std::size_t j = i + 2;
      while (j < out.size() &&
             (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';' || out[j] == '?'))
        ++j;
      if (j >= out.size() ||
          std::string_view("mHJKrhlABCD").find(out[j]) == std::string_view::npos) {
        return "unexpected CSI at " + std::to_string(i);
      }
      const std::string params = out.substr(i + 2, j - i - 2);
      if (!params.empty() && params[0] == '?' && params != "?25") return "private mode " + params;
      i = j + 1;
    } else if (b == '\n') {
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      return "control byte " + std::to_string(b) + " at " + std::to_string(i);
    } else if (b < 0x80) {
      ++i;
    } else {
      const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
      if (length == 0 || i + length > out.size()) return "bad UTF-8 at " + std::to_string(i);
      uint32_t cp = b & (0x7F >> length);
      for (int k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(out[i + k]);
        if ((c & 0xC0) != 0x80) return "bad UTF-8 at " + std::to_string(i);
        cp = cp << 6 | (c & 0x3F);
      }
      if (cp < 0xA0) return "C1 control or overlong code at " + std::to_string(i);
      i += length;
    }
  }
  return "";
}

// The code page's upper half as the C library's own IBM437 table has it.
char32_t library_glyph(unsigned char byte) {
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[4] = {};
  char* in_ptr = in;
  char* out_ptr = reinterpret_cast<char*>(out);
  std::size_t in_left = 1;
  std::size_t out_left = 4;
  const std::size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return 0;
  return out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
}

TEST(Cp437Test, UpperHalfMatchesTheStandardTable) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(cp437::glyph(static_cast<unsigned char>(b)),
              library_glyph(static_cast<unsigned char>(b)));
  }
  EXPECT_EQ(cp437::glyph(0xFF), U'\u00A0');
}

TEST(Cp437Test, ControlBytesAreClassicGlyphsAndAsciiIsItself) {
  const std::u32string low =
      U" \u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642"
      U"\u2640\u266A\u266B\u263C\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC"
      U"\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC";
  ASSERT_EQ(low.size(), 32u);
  for (int b = 0; b < 32; ++b) EXPECT_EQ(cp437::glyph(static_cast<unsigned char>(b)), low[b]) << b;
  for (int b = 0x20; b < 0x7F; ++b)
    EXPECT_EQ(cp437::glyph(static_cast<unsigned char>(b)), char32_t(b));
  EXPECT_EQ(cp437::glyph(0x7F), U'\u2302');
}

TEST(Cp437Test, Utf8IsTheGlyphAndNeverAControl) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto byte = static_cast<unsigned char>(b);
    const std::string& text = cp437::utf8(byte);
    EXPECT_EQ(text, encode(cp437::glyph(byte)));
    EXPECT_EQ(unsafe_part(text), "");
  }
}

TEST(Cp437Test, FromUnicodeIsTheWayBack) {
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(cp437::from_unicode(cp437::glyph(static_cast<unsigned char>(b))), b) << b;
  }
  const std::pair<char32_t, std::optional<unsigned char>> cases[] = {
      {U' ', 0x20},
      {U'A', 0x41},
      {U'~', 0x7E},
      {U'\u00E4', 0x84},
      {U'\u2302', 0x7F},
      {U'\u263A', 0x01},
      {0, std::nullopt},
      {0x0D, std::nullopt},
      {0x1B, std::nullopt},
      {0x7F, std::nullopt},
      {0x85, std::nullopt},
      {U'\u20AC', std::nullopt},
      {0x1F600, std::nullopt},
  };
  for (auto [code_point, byte] : cases) {
    EXPECT_EQ(cp437::from_unicode(code_point), byte) << static_cast<unsigned>(code_point);
  }
}

// The rows a terminal of `size` should hold for `frame`, when window row
// `top` is its first row: `cell(row, col)` for each cell of the screen that
// it shows (1-based), a blank where it shows none.
std::vector<std::string> terminal_rows(TermSize size, int top,
                                       const std::function<std::string(int, int)>& cell) {
  const int window = std::min(size.rows - 1, window_rows);
  std::vector<std::string> rows;
  for (int t = 1; t <= size.rows; ++t) {
    int screen_row = 0;
    if (t <= window) screen_row = top + t - 1;
    if (t == window + 1) screen_row = screen_rows;
    std::string text;
    for (int c = 1; c <= size.cols; ++c) {
      text += screen_row && c <= screen_cols ? cell(screen_row, c) : std::string(" ");
    }
    rows.push_back(text);
  }
  return rows;
}

// What a terminal of `size` should show for `frame`, when window row `top`
// is its first row.
std::vector<std::string> expected_rows(const Frame& frame, TermSize size, int top) {
  return terminal_rows(
      size, top, [&](int row, int col) { return cp437::utf8(frame.cells[row - 1][col - 1]); });
}

// expected_rows for the frame's intensities: H for a high cell, a blank for
// a normal one.
std::vector<std::string> expected_bold_rows(const Frame& frame, TermSize size, int top) {
  return terminal_rows(size, top, [&](int row, int col) {
    return std::string(frame.intensity[row - 1][col - 1] == Intensity::high ? "H" : " ");
  });
}

// A frame holding every byte 0-255 in rows 1-4 and a few on row 25.
Frame every_byte_frame() {
  Frame f;
  for (auto& row : f.cells) row.fill(' ');
  for (int b = 0; b < 256; ++b) f.cells[b / 80][b % 80] = static_cast<unsigned char>(b);
  for (int c = 0; c < 80; ++c) f.cells[24][c] = static_cast<unsigned char>(255 - c * 3);
  f.cells[23].fill(0x1B);  // a row of ESC bytes
  f.cursor_row = 5;
  f.cursor_col = 7;
  return f;
}

TEST(RendererTest, RedrawShowsEveryByteAsItsGlyphOnlyInGrey) {
  for (TermSize size : {TermSize{25, 80}, TermSize{24, 80}}) {
    SCOPED_TRACE(std::to_string(size.rows) + " rows");
    const Frame f = every_byte_frame();
    Renderer r;
    const std::string out = r.redraw(f, size);
    EXPECT_EQ(unsafe_part(out), "");
    Terminal t(size);
    t.feed(out);
    EXPECT_EQ(t.rows(), expected_rows(f, size, 1));
    EXPECT_EQ(t.events, std::vector<std::string>{});
    EXPECT_FALSE(t.cursor_visible);
    EXPECT_EQ(t.cursor(), std::make_pair(5, 7));
    EXPECT_TRUE(t.all_grey_on_black());
  }
}

// The bytes that are not the renderer's own CSI sequences are line feeds and
// printable bytes of an 8-bit set: never C0, DEL or C1. Returns what is
// wrong, or "".
std::string unsafe_8bit_part(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      if (i + 1 >= out.size() || out[i + 1] != '[') return "ESC not followed by [";
      i += 2;
      while (i < out.size() &&
             (std::isdigit(static_cast<unsigned char>(out[i])) || out[i] == ';' || out[i] == '?')) {
        ++i;
      }
      continue;
    }
    if (!(b == '\n' || (b >= 0x20 && b <= 0x7E) || b >= 0xA0)) {
      return "byte " + std::to_string(b) + " at " + std::to_string(i);
    }
  }
  return "";
}

// On an 8-bit terminal every cell is one byte of the terminal's set.
TEST(RendererTest, EightBitTerminalGetsOneByteGlyphsAndNoControl) {
  for (const char* name : {"ISO-8859-1", "ANSI_X3.4-1968"}) {
    SCOPED_TRACE(name);
    const GlyphBytes glyphs = glyph_bytes(*known_charset(name));
    EXPECT_EQ(unsafe_8bit_part(Renderer(glyphs).redraw(every_byte_frame(), {25, 80})), "");
    // Every byte printed, scrolling the window, then drawn by updates. Byte
    // 0x98 (y with diaeresis, 0xFF in Latin-1) is left out: libvterm draws
    // 0xFF as DEL, taking no cell.
    Screen s;
    Renderer r(glyphs);
    std::string out = r.redraw(s.frame(), {25, 80});
    for (int round = 0; round < 3; ++round) {
      std::string text;
      for (int b = 0; b < 256; ++b) {
        if (b != 11 && b != 12 && b != 0x98) text += static_cast<char>(b);
      }
      s.print(text);
      out += r.update(s.frame(), {25, 80});
    }
    EXPECT_EQ(unsafe_8bit_part(out), "");
    Terminal t({25, 80}, false);
    t.feed(out);
    EXPECT_EQ(t.events, std::vector<std::string>{});
    // Each cell shows the table's one byte for the frame's cell. libvterm has
    // no Latin-1 right half: it draws a byte b >= 0xA0 as b & 0x7F.
    const Frame& f = s.frame();
    for (int row = 1; row <= 25; ++row) {
      std::string expected;
      for (int col = 0; col < 80; ++col) {
        const auto byte = static_cast<unsigned char>(glyphs[f.cells[row - 1][col]][0]);
        expected += static_cast<char>(byte & 0x7F);
      }
      EXPECT_EQ(t.row(row), expected) << "row " << row;
    }
  }
}

TEST(RendererTest, RedrawTakesOverATerminalInAnyState) {
  const Frame f = every_byte_frame();
  Terminal t({25, 80});
  // Colours, a scroll region, hidden/shown cursor and junk text left behind.
  t.feed("\x1b[1;31;44mjunk\x1b[5;10r\x1b[?25h\x1b[3;3Hmore junk");
  Renderer r;
  t.feed(r.redraw(f, {25, 80}));
  EXPECT_EQ(t.rows(), expected_rows(f, {25, 80}, 1));
  EXPECT_TRUE(t.all_grey_on_black());
  EXPECT_FALSE(t.cursor_visible);
}

TEST(RendererTest, VisibleCursorIsShownAndPlaced) {
  Screen s;
  s.print("prompt? ");
  s.show_cursor(true);
  Renderer r;
  Terminal t({25, 80});
  t.feed(r.redraw(s.frame(), {25, 80}));
  EXPECT_TRUE(t.cursor_visible);
  EXPECT_EQ(t.cursor(), std::make_pair(1, 9));
  s.print("abc");
  s.show_cursor(false);
  t.feed(r.update(s.frame(), {25, 80}));
  EXPECT_FALSE(t.cursor_visible);
  s.show_cursor(true);
  t.feed(r.update(s.frame(), {25, 80}));
  EXPECT_TRUE(t.cursor_visible);
  EXPECT_EQ(t.cursor(), std::make_pair(1, 12));
  EXPECT_EQ(t.row(1).substr(0, 11), "prompt? abc");
}

// One step of a scenario: something done to the screen before an update.
using Step = std::function<void(Screen&)>;

Step lines(int count, const std::string& prefix) {
  return [count, prefix](Screen& s) {
    for (int i = 0; i < count; ++i) {
      s.print(prefix + std::to_string(i) + std::string(i * 7 % 60, '.'));
      s.line_end();
    }
  };
}

// After every step the incrementally updated terminal must show what a
// terminal given a fresh redraw shows, cursor included.
void expect_updates_match_redraws(const std::vector<Step>& steps, TermSize size) {
  Screen s;
  Renderer r;
  Terminal t(size);
  t.feed(r.redraw(s.frame(), size));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    steps[i](s);
    // On a short terminal the rows shown depend on where the cursor has
    // been, so the reference redraw comes from a renderer with the same past.
    Renderer same_past = r;
    const std::string out = r.update(s.frame(), size);
    ASSERT_EQ(unsafe_part(out), "");
    t.feed(out);
    Terminal reference(size);
    reference.feed(same_past.redraw(s.frame(), size));
    ASSERT_EQ(t.rows(), reference.rows());
    ASSERT_EQ(t.bold_rows(), reference.bold_rows());
    ASSERT_FALSE(t.pen_bold());
    ASSERT_FALSE(reference.pen_bold());
    ASSERT_EQ(t.cursor(), reference.cursor());
    ASSERT_EQ(t.cursor_visible, reference.cursor_visible);
    ASSERT_EQ(t.events, std::vector<std::string>{});
  }
}

const TermSize sizes[] = {{25, 80}, {24, 80}, {30, 100}, {25, 60}, {20, 60}, {2, 80}, {1, 10}};

TEST(RendererTest, UpdatesAfterScrollsMatchARedraw) {
  const std::vector<Step> steps = {
      [](Screen& s) {
        s.locate(25, 1);
        s.print(std::string(80, '#'));  // fills the bottom-right cell
        s.locate(1, 1);
      },
      lines(1, "one "),
      lines(30, "fill "),
      lines(1, "k=1 "),
      lines(3, "k=3 "),
      lines(22, "k=22 "),
      lines(23, "k=23 "),
      lines(24, "k=24 "),
      lines(60, "many "),
      [](Screen& s) { s.print(std::string(80, 'w')); },
      [](Screen& s) { s.line_end(); },
      [](Screen& s) {
        s.locate(25, 1);
        s.print(std::string(120, 'S'));
      },
      [](Screen& s) { s.clear(); },
      lines(2, "after clear "),
  };
  for (TermSize size : sizes) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols));
    expect_updates_match_redraws(steps, size);
  }
}

TEST(RendererTest, CursorJumpsOnAShortTerminalMatchARedraw) {
  const std::vector<Step> steps = {
      lines(40, "row "),
      [](Screen& s) { s.locate(1, 1); },
      [](Screen& s) { s.print("top"); },
      [](Screen& s) { s.locate(24, 80); },
      [](Screen& s) { s.locate(12, 5); },
      [](Screen& s) { s.locate(25, 3); },
      [](Screen& s) { s.locate(2, 2); },
      lines(3, "again "),
      [](Screen& s) { s.show_cursor(true); },
      [](Screen& s) { s.locate(24, 1); },
      // Straight down out of the scroll region and back up into it.
      [](Screen& s) { s.locate(24, 10); },
      [](Screen& s) {
        s.locate(25, 10);
        s.print("X");
      },
      [](Screen& s) {
        s.locate(24, 11);
        s.print("Y");
      },
  };
  for (TermSize size : sizes) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols));
    expect_updates_match_redraws(steps, size);
  }
}

// 150 random steps: cursor moves and items of random bytes. With
// `with_high`, a second generator, so that the items stay the same, puts
// some of them in high intensity.
std::vector<Step> random_steps(bool with_high) {
  std::mt19937 random(20240611);
  std::mt19937 intensities(7);
  std::vector<Step> steps;
  for (int i = 0; i < 150; ++i) {
    const int kind = static_cast<int>(random() % 8);
    if (kind == 0) {
      const int row = 1 + static_cast<int>(random() % 25);
      const int col = 1 + static_cast<int>(random() % 80);
      steps.push_back([row, col](Screen& s) { s.locate(row, col); });
    } else {
      std::string text;
      const int length = static_cast<int>(random() % 120);
      // Byte 12 clears the screen; keep it rare so that scrolls happen.
      for (int k = 0; k < length; ++k) {
        auto b = static_cast<unsigned char>(random() % 256);
        if (b == 12 && random() % 4) b = 'x';
        text += static_cast<char>(b);
      }
      const Intensity intensity =
          with_high && intensities() % 3 == 0 ? Intensity::high : Intensity::normal;
      steps.push_back([text, intensity](Screen& s) { s.print(text, intensity); });
    }
  }
  return steps;
}

TEST(RendererTest, RandomPrintingMatchesARedrawAndStaysSafe) {
  for (TermSize size : {TermSize{25, 80}, TermSize{24, 80}, TermSize{20, 79}}) {
    for (bool with_high : {false, true}) {
      SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols) +
                   (with_high ? ", some items in high intensity" : ""));
      expect_updates_match_redraws(random_steps(with_high), size);
    }
  }
}

// True when the terminal shows the frame, glyphs and intensities (bold for
// high), from some first window row on.
bool shows_frame(const Terminal& t, const Frame& frame, TermSize size) {
  const int window = std::min(size.rows - 1, window_rows);
  for (int top = 1; top <= window_rows - window + 1; ++top) {
    if (t.rows() == expected_rows(frame, size, top) &&
        t.bold_rows() == expected_bold_rows(frame, size, top)) {
      return true;
    }
  }
  return false;
}

// A watched line and the like: the terminal's bold cells are exactly the
// frame's high cells after every update and every redraw, colours stay grey
// on black, and no output, the release included, leaves the terminal bold.
TEST(RendererTest, BoldCellsAreTheHighCells) {
  const auto high = Intensity::high;
  const std::string spot =
      "DX de K1ABC:     14025.0  JA1XYZ       cq test                        1234Z";
  const auto printed = [](std::string text, Intensity intensity) {
    return [text, intensity](Screen& s) {
      s.print_received(text, intensity);
      s.line_end();
    };
  };
  struct Case {
    const char* label;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a watched line scrolls up among the others and away",
       {
           [](Screen& s) {
             s.locate(25, 1);
             s.print("status");
             s.locate(1, 1);
           },
           lines(30, "spot "),
           printed(spot, high),
           printed(spot, Intensity::normal),
           printed(spot, high),
           lines(5, "spot "),
           lines(30, "spot "),
       }},
      {"a high cell overwritten by the same glyph in normal and back",
       {
           [&](Screen& s) { s.print("VP8XX watched", high); },
           [](Screen& s) {
             s.locate(1, 1);
             s.print("VP8XX");
           },
           [&](Screen& s) {
             s.locate(1, 4);
             s.print("XX wat", high);
           },
           [](Screen& s) {
             s.locate(1, 1);
             s.print("VP8XX watched");
           },
       }},
      {"runs of both intensities on one row, then each turned",
       {
           [&](Screen& s) {
             for (int i = 0; i < 20; ++i) s.print("ab", i % 2 ? high : Intensity::normal);
             for (int i = 0; i < 20; ++i) s.print("c", i % 3 ? high : Intensity::normal);
           },
           [&](Screen& s) {
             s.locate(1, 1);
             for (int i = 0; i < 20; ++i) s.print("ab", i % 2 ? Intensity::normal : high);
           },
           [&](Screen& s) {
             s.locate(1, 1);
             s.print(std::string(80, 'c'), high);
           },
       }},
      {"high blanks over text, then erased",
       {
           [&](Screen& s) {
             s.print("abcdefghijklmnop");
             s.locate(1, 3);
             s.print("      ", high);
           },
           [&](Screen& s) {
             s.locate(2, 1);
             s.print("x\t\t\t\ty", high);
           },
           [](Screen& s) {
             s.locate(2, 1);
             s.print(std::string(80, ' '));
             s.locate(1, 1);
             s.print(std::string(10, ' '));
           },
       }},
      {"a high line to the last column, its wrap held",
       {
           [&](Screen& s) { s.print_received(std::string(80, 'W'), high); },
           [](Screen& s) { s.line_end(); },
           [](Screen& s) { s.print("normal after it"); },
           [&](Screen& s) {
             s.locate(25, 1);
             s.print(std::string(80, 'S'), high);
           },
       }},
      {"clear after high lines, the status line high",
       {
           [&](Screen& s) {
             s.locate(25, 1);
             s.print("status", high);
             s.locate(1, 1);
           },
           printed(spot, high),
           printed(spot, high),
           [](Screen& s) { s.clear(); },
           lines(3, "after clear "),
           printed(spot, high),
       }},
  };
  for (const Case& c : cases) {
    for (TermSize size : {TermSize{25, 80}, TermSize{24, 80}, TermSize{20, 60}}) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(size.rows) + "x" +
                   std::to_string(size.cols));
      Screen s;
      Renderer r;
      Terminal t(size);
      t.feed(r.redraw(s.frame(), size));
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        c.steps[i](s);
        const std::string out = r.update(s.frame(), size);
        ASSERT_EQ(unsafe_part(out), "");
        t.feed(out);
        ASSERT_TRUE(shows_frame(t, s.frame(), size));
        ASSERT_TRUE(t.all_grey_on_black(true));
        ASSERT_FALSE(t.pen_bold());
        ASSERT_EQ(t.events, std::vector<std::string>{});
        // A redraw on a terminal left bold draws the attributes too.
        Terminal fresh(size);
        fresh.feed("\x1b[1m");
        Renderer other = r;
        fresh.feed(other.redraw(s.frame(), size));
        ASSERT_TRUE(shows_frame(fresh, s.frame(), size));
        ASSERT_FALSE(fresh.pen_bold());
      }
      t.feed(r.release(s.frame(), size));
      EXPECT_FALSE(t.pen_bold());
      const auto [row, col] = t.cursor();
      t.feed("PROMPT$ ");
      EXPECT_EQ(t.bold_rows()[static_cast<std::size_t>(row - 1)].substr(
                    static_cast<std::size_t>(col - 1), 8),
                "        ");
    }
  }
}

TEST(RendererTest, NewLineAtTheBottomCostsLittleMoreThanItsText) {
  Screen s;
  Renderer r;
  const TermSize size{25, 80};
  lines(30, "old line ")(s);
  s.locate(25, 1);
  s.print("status");
  s.locate(24, 1);
  Terminal t(size);
  t.feed(r.redraw(s.frame(), size));
  const std::string line =
      "DX de K1ABC:     14025.0  JA1XYZ       cq test                        1234Z";
  s.print(line);
  s.line_end();
  const std::string out = r.update(s.frame(), size);
  t.feed(out);
  // Reported for tuning: about the line's own length plus a few bytes.
  std::cout << "one new " << line.size() << "-byte line at the bottom: " << out.size()
            << " bytes\n";
  EXPECT_LT(out.size(), 2 * line.size());
  EXPECT_EQ(t.rows(), expected_rows(s.frame(), size, 1));
  EXPECT_EQ(t.cursor(), std::make_pair(24, 1));
  // A watched line goes out whole, its blanks being its own high cells, with
  // two changes of intensity and the same line feed and moves (9 bytes).
  s.print_received(line, Intensity::high);
  s.line_end();
  const std::string high = r.update(s.frame(), size);
  t.feed(high);
  std::cout << "the same line in high intensity: " << high.size() << " bytes\n";
  EXPECT_LE(high.size(), line.size() + 9 + 9);
  EXPECT_EQ(t.bold_rows(), expected_bold_rows(s.frame(), size, 1));
}

TEST(RendererTest, ShortTerminalShowsRow25LastAndFollowsTheCursor) {
  const TermSize size{24, 80};
  Screen s;
  for (int i = 1; i <= 24; ++i) {
    s.locate(i, 1);
    s.print("screen row " + std::to_string(i));
  }
  s.locate(25, 1);
  s.print("status row");
  Renderer r;
  Terminal t(size);
  struct Case {
    int row, col;
    int first_shown;  // window row on terminal row 1
    std::pair<int, int> terminal_cursor;
  };
  const Case cases[] = {
      {1, 1, 1, {1, 1}},     {23, 4, 1, {23, 4}}, {24, 9, 2, {23, 9}}, {10, 2, 2, {9, 2}},
      {25, 70, 2, {24, 70}}, {2, 1, 2, {1, 1}},   {1, 80, 1, {1, 80}},
  };
  t.feed(r.redraw(s.frame(), size));
  for (const auto& c : cases) {
    SCOPED_TRACE("cursor " + std::to_string(c.row) + "," + std::to_string(c.col));
    s.locate(c.row, c.col);
    t.feed(r.update(s.frame(), size));
    std::string first = "screen row " + std::to_string(c.first_shown);
    first.resize(80, ' ');
    EXPECT_EQ(t.row(1), first);
    EXPECT_EQ(t.row(24), "status row" + std::string(70, ' '));
    EXPECT_EQ(t.rows(), expected_rows(s.frame(), size, c.first_shown));
    EXPECT_EQ(t.cursor(), c.terminal_cursor);
  }
}

TEST(RendererTest, ShortTerminalScrollsWithTheWindowAndKeepsRow25) {
  const TermSize size{24, 80};
  Screen s;
  s.locate(25, 1);
  s.print("status");
  s.locate(1, 1);
  Renderer r;
  Terminal t(size);
  t.feed(r.redraw(s.frame(), size));
  for (int i = 1; i <= 40; ++i) {
    s.print("line " + std::to_string(i));
    s.line_end();
    t.feed(r.update(s.frame(), size));
  }
  // Window rows 2-24 are shown: lines 18-40 end on screen row 23, then the
  // empty row the cursor stands on.
  EXPECT_EQ(t.row(1).substr(0, 7), "line 19");
  EXPECT_EQ(t.row(22).substr(0, 7), "line 40");
  EXPECT_EQ(t.row(23), std::string(80, ' '));
  EXPECT_EQ(t.row(24).substr(0, 6), "status");
  EXPECT_EQ(t.cursor(), std::make_pair(23, 1));
}

TEST(RendererTest, WideAndNarrowTerminals) {
  const Frame f = every_byte_frame();
  for (TermSize size : {TermSize{30, 100}, TermSize{25, 40}, TermSize{10, 20}}) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols));
    Renderer r;
    Terminal t(size);
    t.feed(r.redraw(f, size));
    // The cursor stands on row 5, so even a short terminal shows rows from 1.
    EXPECT_EQ(t.rows(), expected_rows(f, size, 1));
    EXPECT_TRUE(t.all_grey_on_black());
  }
}

// Every window row shown stays as it is and the cursor goes to the start of
// the row below the last one that shows anything, from which on the
// terminal is erased (the status line with it): what the shell prints next
// lands there and mixes with nothing. Only a window full to its last row
// keeps the bottom row too, and the whole terminal scrolls up by one when no
// row is left below it.
TEST(RendererTest, ReleaseHandsTheTerminalBackBelowTheLastRowShown) {
  // The monitor's screen: the status line, then lines from row 1.
  const auto with_status = [](int count) {
    Screen s;
    s.locate(25, 1);
    s.print("status");
    s.locate(1, 1);
    lines(count, "x ")(s);
    return s;
  };
  const Screen one_line = with_status(1);
  const Screen many_lines = with_status(30);  // rows 1-23, the cursor's row 24 blank
  Screen full_window = with_status(30);
  full_window.print("last");
  Screen three_lines;
  lines(3, "y ")(three_lines);
  three_lines.locate(10, 5);
  struct Case {
    const char* label;
    const Screen& screen;
    TermSize size;
    int kept;  // terminal rows that keep what they showed
    bool scrolls;
    int fresh_row;
  };
  const Case cases[] = {
      {"one line and the status", one_line, {25, 80}, 1, false, 2},
      {"one line on a short terminal", one_line, {24, 80}, 1, false, 2},
      {"one line on a tall terminal", one_line, {30, 100}, 1, false, 2},
      {"lines above a blank row 24", many_lines, {25, 80}, 23, false, 24},
      {"the same on a short terminal", many_lines, {24, 80}, 22, false, 23},
      {"window full to row 24", full_window, {25, 80}, 25, true, 25},
      {"window full on a short terminal", full_window, {24, 80}, 24, true, 24},
      {"window full with rows to spare", full_window, {30, 100}, 25, false, 26},
      {"no status line", three_lines, {25, 80}, 3, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Renderer r;
    Terminal t(c.size);
    t.feed(r.redraw(c.screen.frame(), c.size));
    auto want = t.rows();
    const std::string blank(static_cast<std::size_t>(c.size.cols), ' ');
    for (std::size_t i = static_cast<std::size_t>(c.kept); i < want.size(); ++i) want[i] = blank;
    if (c.scrolls) {
      want.erase(want.begin());
      want.push_back(blank);
    }
    const std::string out = r.release(c.screen.frame(), c.size);
    EXPECT_EQ(unsafe_part(out), "");
    t.feed(out);
    EXPECT_EQ(t.rows(), want);
    EXPECT_TRUE(t.cursor_visible);
    EXPECT_EQ(t.cursor(), std::make_pair(c.fresh_row, 1));
    // What comes next is written on that row and nowhere else.
    t.feed("PROMPT$ ");
    want[static_cast<std::size_t>(c.fresh_row - 1)].replace(0, 8, "PROMPT$ ");
    EXPECT_EQ(t.rows(), want);
  }
}

}  // namespace
}  // namespace zeq
