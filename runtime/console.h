// The console as the programs' statements use it: the screen (or, without a
// terminal, lines on standard output and error) with the keyboard. Prints
// never wait and never look for Break; a key and a line of input are
// awaited. The one way to say a line of the program's own is say().
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "awaits.h"
#include "console_device.h"
#include "error.h"
#include "keyboard.h"
#include "screen.h"
#include "task.h"
#include "tones.h"

namespace zeq {

class Console {
 public:
  // Shows through `device`, reads `keyboard`, rings the bells printed
  // through `tones`; its awaits are those of `awaits`.
  Console(ConsoleDevice& device, Keyboard& keyboard, Tones& tones, Awaits& awaits)
      : device_(device), keyboard_(keyboard), tones_(tones), awaits_(awaits) {}

  // False for a console of lines, started without a terminal: received text
  // (print_received) goes to standard output and the program's own text to
  // standard error, each line as it ends, every byte as its glyph in the
  // locale's set; cls and locate show nothing; the keyboard is not read, so
  // no key ever arrives; SIGINT and SIGTERM are Break.
  bool has_screen() const { return device_.has_screen(); }

  void cls(Where where = Where::current());
  // 52 for a place off the screen.
  void locate(int row, int col, Where where = Where::current());
  void print(std::string_view text, Where where = Where::current());
  // print() for text received from outside: bytes that would move the
  // cursor or clear the screen are shown as their glyphs; in `intensity`
  // on the screen (a console of lines has none).
  void print_received(std::string_view text, Where where = Where::current());
  void print_received(std::string_view text, Intensity intensity, Where where = Where::current());
  void print_number(double value, Where where = Where::current());
  void line_end(Where where = Where::current());
  // print(text) then line_end().
  void print_line(std::string_view text, Where where = Where::current());

  // The waiting key, "" when none; never waits.
  std::string poll_key(Where where = Where::current());
  // Awaits the next key.
  Task<std::string> wait_key(Where where = Where::current());
  // Prints the prompt, reads a line with echo and editing, ends with a line
  // end. Only Enter (CR) ends it; Backspace and Left erase the last key, Esc
  // all of them, putting the screen back across row ends and scrolls; every
  // other key is stored (up to 255) and echoed as typed text.
  Task<std::string> enter_line(std::string_view prompt, Where where = Where::current());
  // From now on F10 (any modifier) is taken out of the key stream and
  // marked pending.
  void arm_f10() { keyboard_.arm_f10(); }
  bool f10_pending() const { return keyboard_.f10_pending(); }

  // Where a line of the program's own (no line end: one is added) goes.
  enum class Said {
    // The window with a screen, standard error without: what the operator
    // must see either way (the link turned out to be of the other kind).
    everywhere,
    // Standard error without a screen; nothing with one, whose window says
    // what it has to say itself (a waiting start's failed tries).
    journal,
    // Standard error: at once without a terminal, once the terminal is
    // handed back with one (a source's complaint, from within the loop).
    after_screen,
  };
  // The one way to say a line of the program's own: a whole line of its
  // own on standard error (queued, never waiting; a line the program has
  // begun stays open and comes after it), or a line of the window. Never
  // fails.
  void say(std::string_view line, Said where);

  // Without a screen, the bytes of a program the monitor ran, on standard
  // error as they are (queued, never waiting); false when they cannot be
  // taken (the queue is full, or there is a screen). Never fails.
  bool pass_output(std::string_view bytes) { return device_.pass(bytes); }

  // Where the frames of this piece's steps come from (task.h): the
  // sequence's pool.
  FramePool& frame_pool() { return awaits_.frame_pool(); }

 private:
  // Prints the program's own text or received text, and queues the bells
  // it rang.
  void show(std::string_view text, bool received, Intensity intensity = Intensity::normal);

  ConsoleDevice& device_;
  Keyboard& keyboard_;
  Tones& tones_;
  Awaits& awaits_;
};

}  // namespace zeq
