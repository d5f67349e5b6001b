// The console's statements: prints through the console device, keys and
// lines of input awaited from the keyboard, the program's own lines.
#include "console.h"

#include <vector>

namespace zeq {

namespace {

constexpr std::size_t max_line = 255;

}  // namespace

void Console::cls(Where) {
  device_.clear();
}

void Console::locate(int row, int col, Where where) {
  device_.locate(row, col, where);
}

void Console::show(std::string_view text, bool received, Intensity intensity) {
  tones_.ring(device_.print(text, received, intensity));
}

void Console::print(std::string_view text, Where) {
  show(text, false);
}

void Console::print_received(std::string_view text, Where) {
  show(text, true);
}

void Console::print_received(std::string_view text, Intensity intensity, Where) {
  show(text, true, intensity);
}

void Console::print_number(double value, Where) {
  device_.print_number(value);
}

void Console::line_end(Where) {
  device_.line_end();
}

void Console::print_line(std::string_view text, Where where) {
  print(text, where);
  line_end(where);
}

std::string Console::poll_key(Where) {
  // A program that asks for keys shows what it drew before, busy or not.
  device_.present();
  return keyboard_.take_key();
}

Task<std::string> Console::wait_key(Where) {
  co_await awaits_.until([this] { return keyboard_.has_key(); });
  co_return keyboard_.take_key();
}

Task<std::string> Console::enter_line(std::string_view prompt, Where where) {
  print(prompt, where);
  device_.show_cursor(true);
  device_.frame_changed();
  std::string line;
  // Where the echo of each stored key began, so that erasing puts the screen
  // back as it was before the key, across row ends and scrolls.
  std::vector<Screen::Mark> echoes;
  const auto erase_back_to = [&](std::size_t keep) {
    device_.erase_since(echoes[keep]);
    echoes.resize(keep);
    line.resize(keep);
    device_.frame_changed();
  };
  for (;;) {
    const std::string key = co_await wait_key(where);
    if (key == "\r") break;
    if (key == "\x08" || key == std::string{'\0', static_cast<char>(scan::left)}) {
      if (!line.empty()) erase_back_to(line.size() - 1);
    } else if (key == "\x1b") {
      if (!line.empty()) erase_back_to(0);
    } else if (key.size() == 1 && line.size() < max_line) {
      echoes.push_back(device_.mark());
      line += key;
      // Echoed as typed text: a key that would home, clear or move the
      // cursor shows as its glyph, so the echo only ever moves forward and
      // can be taken back. LF and TAB act, BEL rings.
      show(key, true);
    }
  }
  device_.show_cursor(false);
  line_end(where);
  co_return line;
}

void Console::say(std::string_view line, Said where) {
  if (has_screen() && where == Said::journal) return;
  if (has_screen() && where == Said::everywhere) {
    // The words hold no bell.
    device_.print(line, false, Intensity::normal);
    device_.line_end();
    return;
  }
  device_.tell(line);
}

}  // namespace zeq
