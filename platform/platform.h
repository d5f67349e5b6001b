// The machine both programs run on: the console (screen model, renderer,
// terminal), the keyboard (decoder, F10 trap, Break), the channel table (disk
// files, devices, the serial port), tones and delays, and the spot feed when
// there is one. Every blocking wait is one poll(2) over the terminal's input
// and output, the signal pipe, the tone player's wake-up descriptor, the
// TNC's link and the spot feed's sockets, so nothing spins, the link is read
// and the feed served whatever the program waits for, and Break ends any
// wait at once.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "charset.h"
#include "disk_file.h"
#include "error.h"
#include "error_words.h"
#include "keys.h"
#include "line_output.h"
#include "plain_lines.h"
#include "raw_lines.h"
#include "renderer.h"
#include "screen.h"
#include "serial.h"
#include "spot_feed.h"
#include "terminal.h"
#include "tone.h"
#include "waiter.h"
#include "waker.h"

namespace zeq {

// Channel numbers run from 1 to this.
inline constexpr int max_channels = 15;

// Writes the error's one line in words (error_line) and a line end to
// standard error in one write, a file's relative name made whole from
// `directory` where one is given. Nothing when standard error cannot take it.
void write_error_line(const Error& error, Program program, std::string_view directory = {});

class Platform : public Waiter {
 public:
  // Takes over the console: raw terminal, light grey on black, cursor hidden,
  // screen cleared. When standard input or output is not a terminal: with
  // `without_screen`, a console of lines (see has_screen); otherwise nothing,
  // and a message on standard error. A spot feed given here is served in the
  // platform's wait from now on.
  static std::unique_ptr<Platform> start(std::unique_ptr<SpotFeed> feed = nullptr,
                                         bool without_screen = false);
  // True when standard input and output are terminals, so start() can take
  // the console over.
  static bool terminal_available();

  // False for a console of lines, started without a terminal: received text
  // (print_received) goes to standard output and the program's own text to
  // standard error, each line as it ends, every byte as its glyph in the
  // locale's set; cls and locate show nothing; the keyboard is not read, so
  // no key ever arrives; SIGINT and SIGTERM are Break.
  bool has_screen() const { return !plain_; }
  ~Platform() override;

  // Console. Each print first ends the program if Break is noted.
  void cls(Where where = Where::current());
  void locate(int row, int col, Where where = Where::current());
  void print(std::string_view text, Where where = Where::current());
  // print() for text received from outside: bytes that would move the
  // cursor or clear the screen are shown as their glyphs.
  void print_received(std::string_view text, Where where = Where::current());
  void print_number(double value, Where where = Where::current());
  void line_end(Where where = Where::current());
  // print(text) then line_end().
  void print_line(std::string_view text, Where where = Where::current());

  // Keyboard: the waiting key, "" when none; never waits.
  std::string poll_key(Where where = Where::current());
  // Blocks until a key arrives.
  std::string wait_key(Where where = Where::current());
  // Prints the prompt, reads a line with echo and editing, ends with a line
  // end. Only Enter (CR) ends it; Backspace and Left erase the last key, Esc
  // all of them, putting the screen back across row ends and scrolls; every
  // other key is stored (up to 255) and echoed as typed text.
  std::string enter_line(std::string_view prompt, Where where = Where::current());
  // From now on F10 (any modifier) is taken out of the key stream and marked pending.
  void arm_f10() { f10_armed_ = true; }
  bool f10_pending() const { return f10_pending_; }

  // Channels. Names beginning with a device name open that device.
  // A file name that reaches the TNC's device is 55, and so is a file open
  // for writing on another channel already.
  void open(int channel, std::string_view name, FileMode mode, Where where = Where::current());
  // True when the two names, as typed, open one file (zeq::names_one_file).
  bool names_one_file(std::string_view a, std::string_view b) const;
  void open_serial(std::string_view port_string, int channel, Where where = Where::current());
  void write(int channel, std::string_view text, Where where = Where::current());
  // The channel's line end: CR on the serial port, CR LF on a file channel
  // (on SCRN: that is two line ends).
  void write_line_end(int channel, Where where = Where::current());
  // The next item. On the serial port it waits until the item is complete,
  // and returns nothing early when F10 is pending (the partial item stays in
  // the reader and is dropped by the exit).
  std::optional<std::string> read_item(int channel, Where where = Where::current());
  bool at_end(int channel, Where where = Where::current());
  // The TNC behind the serial `channel` is gone (a read or write raised
  // err::link_gone): releases its link, keeping the channel open, and returns
  // the item the loss cut off, if one was begun. Reads and writes raise
  // err::link_gone until reopen_link. Nothing when no link is open there.
  std::optional<std::string> release_link(int channel, Where where = Where::current());
  // Opens the released link of `channel` again: the same address with the
  // same settings. Fails as open_serial does (68, 75, 55, 24, ...), leaving
  // the link released; nothing when the link is open; 52 when the channel is
  // not a serial one.
  void reopen_link(int channel, Where where = Where::current());
  // Closes a channel; a replacement file is put in place here (and may fail).
  void close(int channel, Where where = Where::current());
  void close_all(Where where = Where::current());

  // The item last read from the serial port was shown as a spot: the spot
  // feed's clients get its whole received line once the line end has
  // arrived. Nothing without a feed; never fails.
  void serve_spot(std::string_view item);

  // Tone and time.
  void tone(double frequency, double ticks, Where where = Where::current());
  void delay(double seconds, Where where = Where::current());

  // Program end: waits for the queued notes, closes every channel, hands the
  // terminal back. Returns `status` for main to return.
  int end(int status = 0);
  // Program end after a failure: end(), then, with the terminal handed back,
  // the error's one line in words on standard error. Returns the code as the
  // exit status. Every way out with an error ends here.
  int end_after(const Error& error, Program program);
  // The standard error report of a program without a handler: a line end,
  // "Error", the code, " at pgm-ctr:", the location; then end_after().
  int report(const Error& error, Program program);

  // Waiter
  Woke wait(const WaitFor& what) override;

 private:
  Platform() = default;
  struct Keyboard {
    ItemReader reader{ItemRules::serial};
  };
  struct ScreenDevice {};
  struct SerialChannel {};
  using Channel = std::variant<std::monostate, DiskFile, SerialChannel, Keyboard, ScreenDevice>;

  void check_break();
  // Prints through the screen model, the program's own text or received text.
  void show(std::string_view text, bool received);
  // The frame has changed: it is drawn before the next wait, when a key is
  // read, at the end, or at once when max_unshown_changes are waiting, so
  // lines that arrive together cost one draw.
  void flush();
  // Sends the frame's changes to the terminal now, unless it has not yet
  // taken what it was sent last: then they go once it has.
  void present();
  // The whole frame, for a terminal whose state is unknown, as present() sends.
  void redraw();
  // Queues the bells the silent tone sink has rung since last time.
  void ring_bells();
  // One poll(2): takes keys, signals and wake-ups, reads the link, writes
  // to the terminal and serves the feed, until `deadline` or the first
  // event. True when `extra_fd` is ready for `extra_events`.
  bool pump(Clock::time_point deadline, int extra_fd, short extra_events);
  void take_keys();
  void queue_bells();
  void push_note(const Note& note);
  Channel& channel_at(int channel, Where where);
  // The open serial port; err::link_gone while its link is released.
  SerialPort& serial_port(Where where);
  // What a failure on the channel concerns: its name as the OS has it.
  Subject file_subject(std::string_view name) const;
  const Subject& channel_subject(int channel) const;
  // The channel operations without naming a failure's subject.
  void open_named(int channel, std::string_view name, FileMode mode, Where where);
  void do_write(int channel, std::string_view text, Where where);
  void do_write_line_end(int channel, Where where);
  std::optional<std::string> do_read_item(int channel, Where where);
  bool do_at_end(int channel, Where where);
  Subject link_subject(int port) const;
  // Hands the lines of shown spots whose line end has arrived to the feed.
  void pass_spot_lines();
  // Without a screen: writes the lines the console of lines has finished.
  void write_plain_lines();

  Terminal terminal_;
  // The locale's character set: how glyphs are written and names passed on.
  Charset charset_ = utf8_charset();
  Screen screen_;
  Renderer renderer_;
  TermSize size_;
  int unshown_ = 0;  // changes of the frame since it was last drawn
  bool redraw_wanted_ = false;
  std::atomic<int> rings_{0};  // bells rung by the tone player's thread
  KeyDecoder keys_;
  std::deque<std::string> typed_;
  bool f10_armed_ = false;
  bool f10_pending_ = false;
  bool break_noted_ = false;
  bool ended_ = false;
  bool input_closed_ = false;
  Waker waker_;
  std::unique_ptr<ToneQueue> tones_;
  std::unique_ptr<SerialPort> serial_;
  std::optional<SerialSettings> lost_port_;  // of a released link, until it is reopened
  std::unique_ptr<SpotFeed> feed_;
  RawLines raw_lines_;  // fed by the serial port only while there is a feed
  std::array<Channel, max_channels + 1> channels_{};
  std::array<Subject, max_channels + 1> subjects_{};  // what each open channel names
  Clock::time_point tick_origin_ = Clock::now();
  // Without a screen: the lines printed, and standard output and error.
  std::unique_ptr<PlainLines> plain_;
  std::unique_ptr<LineOutput> out_;
  std::unique_ptr<LineOutput> err_;
};

}  // namespace zeq
