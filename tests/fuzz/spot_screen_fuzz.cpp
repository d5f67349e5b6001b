// Fuzzes the monitor's display path: received lines become spot lines,
// spot lines are printed on the screen model under the status line, and the
// screen is drawn by the renderer on an 80x25 and an 80x24 terminal
// (libvterm). Input: byte 0 bit 0 is the sound option, bit 1 draws after
// each print as well as after its line end, bits 2-7 say which lines (bit
// 2 + k for line k mod 6) are printed in high intensity, as watched spots
// are; byte 1 says which lines (bit k for line k mod 8) get "DX de" in
// front, byte 2 which redraws follow a line in place of an update; the rest
// are the lines, split at LF and cut at the item length. Properties: the
// cursor stays on the screen and in the window; row 25, the status line,
// never changes whatever the spot lines hold; the renderer's bytes are
// UTF-8 glyphs without C0 or C1 controls and CSI sequences of its own
// repertoire only; libvterm changes no property but the cursor's visibility
// and shows exactly the glyphs of the screen's cells, bold where they are
// high, with the cursor where the screen has it, and is never left bold, not
// even by the release at the end.
#include <vterm.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cp437.h"
#include "fuzz_check.h"
#include "item_reader.h"
#include "renderer.h"
#include "screen.h"
#include "spot.h"

namespace {

using zeq::Frame;
using zeq::Renderer;
using zeq::Screen;
using zeq::TermSize;
using zeq::fuzz::check;
using zeq::fuzz::fail;
using zeq::fuzz::shown;

constexpr std::string_view status_text =
    "ALL to ALL.LOG  DX to DX.LOG  AUDIO:ON  ZEQ-MON v0.20; F10 to exit.";

// The renderer's CSI finals: SGR, cursor position, erase display and line,
// scroll region, cursor visibility (with ?25 only) and the relative moves.
constexpr std::string_view csi_finals = "mHJKrhlABCD";

// Checks the renderer's bytes: valid UTF-8 glyphs, LF and CR, and CSI
// sequences with digit/';' parameters and a final of the repertoire.
void check_output(const std::string& out) {
  std::size_t i = 0;
  auto at = [&](std::string_view what) {
    return [&, what] {
      const std::size_t from = i < 16 ? 0 : i - 16;
      return std::string(what) + " at byte " + std::to_string(i) + " near \"" +
             shown(std::string_view(out).substr(from, 40)) + "\"";
    };
  };
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      check(i + 1 < out.size() && out[i + 1] == '[', at("ESC that starts no CSI"));
      std::size_t j = i + 2;
      const bool private_mode = j < out.size() && out[j] == '?';
      if (private_mode) ++j;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      check(j < out.size(), at("unfinished CSI"));
      const char final = out[j];
      check(csi_finals.find(final) != std::string_view::npos, at("CSI with a foreign final"));
      const std::string_view params(out.data() + i + 2, j - i - 2);
      const bool mode = final == 'h' || final == 'l';
      check(mode == private_mode && (!mode || params == "?25"), at("foreign mode sequence"));
      i = j + 1;
    } else if (b == '\n' || b == '\r') {
      ++i;
    } else if (b < 0x20 || b == 0x7f) {
      fail(at("control byte")());
    } else if (b < 0x80) {
      ++i;
    } else {
      const std::size_t length = b >= 0xf0 && b <= 0xf4 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
      check(length != 0 && i + length <= out.size(), at("byte outside UTF-8"));
      char32_t cp = b & (0x7f >> length);
      for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(out[i + k]);
        check((c & 0xc0) == 0x80, at("broken UTF-8"));
        cp = cp << 6 | (c & 0x3f);
      }
      const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      check(cp >= least && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff),
            at("overlong or impossible UTF-8"));
      check(cp >= 0xa0, at("C1 control"));
      i += length;
    }
  }
}

// A libvterm terminal that fails on anything but drawing, cursor moves and
// the cursor's visibility.
class Terminal {
 public:
  explicit Terminal(TermSize size) : size_(size), vt_(vterm_new(size.rows, size.cols)) {
    vterm_set_utf8(vt_.get(), 1);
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
    static const VTermParserCallbacks fallbacks = {
        .text = nullptr,
        .control = &Terminal::on_control,
        .escape = &Terminal::on_escape,
        .csi = &Terminal::on_csi,
        .osc = &Terminal::on_string,
        .dcs = &Terminal::on_string,
        .resize = nullptr,
    };
    vterm_screen_reset(screen_, 1);
    // The reset's own property changes are the terminal's, not the renderer's.
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks, this);
  }

  void feed(const std::string& bytes) {
    vterm_input_write(vt_.get(), bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
  }

  // The glyph at (row, col) and whether it is bold.
  std::pair<char32_t, bool> cell(int row, int col) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return {cell.chars[0] == 0 ? U' ' : cell.chars[0], cell.attrs.bold != 0};
  }

  // True when what is written next would be bold.
  bool pen_bold() const {
    VTermValue value;
    vterm_state_get_penattr(vterm_obtain_state(vt_.get()), VTERM_ATTR_BOLD, &value);
    return value.boolean != 0;
  }

  std::pair<int, int> cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return {pos.row + 1, pos.col + 1};
  }

  TermSize size() const { return size_; }
  bool cursor_visible = true;

 private:
  static int on_prop(VTermProp prop, VTermValue* value, void* user) {
    if (prop != VTERM_PROP_CURSORVISIBLE) {
      fail("the renderer's bytes set terminal property " + std::to_string(prop));
    }
    static_cast<Terminal*>(user)->cursor_visible = value->boolean;
    return 1;
  }
  static int on_bell(void*) { fail("the renderer's bytes rang the bell"); }
  static int on_control(unsigned char byte, void*) {
    fail("libvterm met an unknown control " + std::to_string(byte));
  }
  static int on_escape(const char* bytes, size_t length, void*) {
    fail("libvterm met an unknown escape \"" + shown(std::string_view(bytes, length)) + "\"");
  }
  static int on_csi(const char*, const long*, int, const char*, char command, void*) {
    fail(std::string("libvterm met an unknown CSI ") + command);
  }
  static int on_string(const char*, size_t, void*) {
    fail("the renderer's bytes hold an OSC or DCS string");
  }

  struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };
  TermSize size_;
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_;
};

// The glyph of every byte, looked up once: the comparisons below run for
// every cell after every line.
const std::array<char32_t, 256> glyphs = [] {
  std::array<char32_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = zeq::cp437::glyph(static_cast<unsigned char>(b));
  return table;
}();

// True when the terminal shows window rows from `top` on its rows
// 1..rows-1, row 25 on its last row, and the cursor where the screen's is.
// Not instrumented for coverage: its branches say nothing about the code
// under test and its comparisons would dominate the run time.
__attribute__((no_sanitize("coverage"))) bool shows_with_top(const Terminal& terminal,
                                                             const Frame& frame, int top) {
  const int rows = terminal.size().rows;
  const int window = rows - 1;
  const int cursor = frame.cursor_row;
  int expected_row = rows;
  if (cursor <= zeq::window_rows) {
    if (cursor < top || cursor >= top + window) return false;
    expected_row = cursor - top + 1;
  }
  if (terminal.cursor() != std::pair{expected_row, frame.cursor_col}) return false;
  for (int r = 1; r <= rows; ++r) {
    const int row = r == rows ? zeq::screen_rows - 1 : top - 1 + r - 1;
    const auto& cells = frame.cells[row];
    const auto& intensity = frame.intensity[row];
    for (int c = 1; c <= zeq::screen_cols; ++c) {
      const auto [glyph, bold] = terminal.cell(r, c);
      if (glyph != glyphs[cells[c - 1]] || bold != (intensity[c - 1] == zeq::Intensity::high)) {
        return false;
      }
    }
  }
  return true;
}

void check_terminal(const Terminal& terminal, const Frame& frame) {
  check(!terminal.cursor_visible, "the terminal shows a hidden cursor");
  check(!terminal.pen_bold(), "the renderer's bytes leave the terminal bold");
  const int tops = zeq::window_rows - (terminal.size().rows - 1) + 1;
  for (int top = 1; top <= tops; ++top) {
    if (shows_with_top(terminal, frame, top)) return;
  }
  const auto [row, col] = terminal.cursor();
  fail("the " + std::to_string(terminal.size().rows) + "-row terminal (cursor " +
       std::to_string(row) + "," + std::to_string(col) + ") differs from the screen (cursor " +
       std::to_string(frame.cursor_row) + "," + std::to_string(frame.cursor_col) + ")");
}

void check_cursor(const Screen& screen, std::string_view after) {
  const Frame& f = screen.frame();
  check(f.cursor_row >= 1 && f.cursor_row <= zeq::screen_rows && f.cursor_col >= 1 &&
            f.cursor_col <= zeq::screen_cols,
        [&] {
          return "cursor off the screen at " + std::to_string(f.cursor_row) + "," +
                 std::to_string(f.cursor_col) + " after \"" + shown(after) + "\"";
        });
}

// One terminal and the renderer that draws on it.
struct Display {
  explicit Display(TermSize size) : size(size), terminal(size) {}
  void draw(const Frame& frame, bool full) {
    const std::string out = full ? renderer.redraw(frame, size) : renderer.update(frame, size);
    check_output(out);
    terminal.feed(out);
    check_terminal(terminal, frame);
  }
  TermSize size;
  Renderer renderer;
  Terminal terminal;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool sound = (data[0] & 1) != 0;
  // Also draws between the print and its line end, where the cursor can
  // stand anywhere (held wraps, cursor-moving bytes).
  const bool draw_printed = (data[0] & 2) != 0;
  const std::uint8_t watched = data[0] >> 2;
  const std::uint8_t prefixed = data[1];
  const std::uint8_t redraws = data[2];
  const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);

  Screen screen;
  screen.locate(25, 1);
  screen.print(status_text);
  screen.line_end();
  screen.locate(1, 1);
  check_cursor(screen, status_text);
  Display displays[] = {Display({25, 80}), Display({24, 80})};
  for (Display& display : displays) display.draw(screen.frame(), true);

  zeq::monitor::SpotMemory memory;
  std::size_t line_number = 0;
  for (std::size_t start = 0; start <= input.size(); ++line_number) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string line(input.substr(start, end - start));
    start = end + 1;
    if (prefixed >> (line_number % 8) & 1) line = "DX de " + line;
    line.resize(std::min(line.size(), zeq::max_item));
    if (!line.starts_with("DX de")) continue;
    const std::optional<std::string> text = zeq::monitor::next_spot_line(line, memory, sound);
    if (!text) continue;
    if (!sound) check(text->find('\a') == std::string::npos, "a bell in a spot with sound off");

    const auto row_25 = screen.frame().cells[zeq::screen_rows - 1];
    const bool high = (watched >> (line_number % 6) & 1) != 0;
    screen.print_received(*text, high ? zeq::Intensity::high : zeq::Intensity::normal);
    check_cursor(screen, *text);
    check(screen.frame().cursor_row <= zeq::window_rows, [&] {
      return "a spot line took the cursor out of the window: \"" + shown(*text) + "\"";
    });
    check(screen.frame().cells[zeq::screen_rows - 1] == row_25,
          [&] { return "a spot line changed row 25: \"" + shown(*text) + "\""; });
    if (draw_printed) {
      for (Display& display : displays) display.draw(screen.frame(), false);
    }
    screen.line_end();
    check_cursor(screen, "line end");
    check(screen.frame().cells[zeq::screen_rows - 1] == row_25, "a line end changed row 25");
    const bool full = (redraws >> (line_number % 8) & 1) != 0;
    for (Display& display : displays) display.draw(screen.frame(), full);
  }
  for (Display& display : displays) {
    const std::string out = display.renderer.release(screen.frame(), display.size);
    check_output(out);
    display.terminal.feed(out);
    check(!display.terminal.pen_bold(), "the release leaves the terminal bold");
  }
  return 0;
}
