// The machine both programs run on: the console (screen model, renderer,
// terminal), the keyboard (decoder, F10 trap, Break), the channels (their
// table is channels.h; what a name opens and the device work are here), the
// TNC link, tones and delays, and the spot feed when
// there is one. Every blocking call is one run_until of the program's loop
// (event_loop.h) with the call's own condition, over the loop's sources: the
// terminal's input and output, the signal pipe, the tone player's wake-up,
// the TNC link, the spot feed's sockets, and standard output and error
// without a terminal. So nothing spins, the link is read and the feed served
// whatever the program waits for, and Break ends any wait at once.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels.h"
#include "charset.h"
#include "console.h"
#include "disk_file.h"
#include "error.h"
#include "error_words.h"
#include "event_loop.h"
#include "keys.h"
#include "link_state.h"
#include "plain_lines.h"
#include "queued_writer.h"
#include "renderer.h"
#include "screen.h"
#include "service_notify.h"
#include "spot_feed.h"
#include "step_wait.h"
#include "terminal.h"
#include "thread_wakeup.h"
#include "tnc_link.h"
#include "tone.h"

namespace zeq {

// Writes the error's one line in words (error_line) and a line end to
// standard error in one write, a file's relative name made whole from
// `directory` where one is given. Never blocks: a standard error that does
// not take it is waited for until `deadline` at most (write_last_words).
void write_error_line(const Error& error, Program program, std::string_view directory = {},
                      Clock::time_point deadline = Clock::now() + leave_wait);

class Platform : public StepWait {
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
  bool has_screen() const { return console_->has_screen(); }
  ~Platform() override;

  // Console. Each print first ends the program if Break is noted.
  void cls(Where where = Where::current());
  void locate(int row, int col, Where where = Where::current());
  void print(std::string_view text, Where where = Where::current());
  // print() for text received from outside: bytes that would move the
  // cursor or clear the screen are shown as their glyphs.
  void print_received(std::string_view text, Where where = Where::current());
  // print_received() in `intensity` on the screen (a console of lines has
  // none).
  void print_received(std::string_view text, Intensity intensity, Where where = Where::current());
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
  void open_tnc_link(std::string_view port_string, int channel, Where where = Where::current());
  void write(int channel, std::string_view text, Where where = Where::current());
  // The channel's line end: CR on the TNC link, CR LF on a file channel
  // (on SCRN: that is two line ends).
  void write_line_end(int channel, Where where = Where::current());
  // The next item. On the TNC link it waits until the item is complete,
  // and returns nothing early when F10 is pending (the partial item stays in
  // the reader and is dropped by the exit).
  std::optional<std::string> read_item(int channel, Where where = Where::current());
  bool at_end(int channel, Where where = Where::current());
  // The TNC behind `channel` is taken as gone although no read
  // has said so yet (a write raised err::link_gone, or its handshake lines
  // stayed off): its link is released at once, but what it delivered is the
  // channel's: read_item hands out every whole item of it, in order, and
  // only then raises err::link_gone. Nothing when no link is open there.
  void lose_link(int channel, Where where = Where::current());
  // The TNC behind `channel` is gone and read_item has raised
  // err::link_gone (every whole item it delivered has been read): releases
  // its link, keeping the channel open, and returns the item the loss cut
  // off, if one was begun. Reads and writes raise err::link_gone until
  // reopen_link. Nothing when no link is open there.
  std::optional<std::string> release_link(int channel, Where where = Where::current());
  // Opens the released link of `channel` again: the same address with the
  // same settings. Fails as open_tnc_link does (68, 75, 55, 24, ...), leaving
  // the link released; nothing when the link is open; 52 when the channel is
  // not the TNC link.
  void reopen_link(int channel, Where where = Where::current());
  // Closes a channel; a replacement file is put in place here (and may fail).
  void close(int channel, Where where = Where::current());
  void close_all(Where where = Where::current());

  // The received line behind each shown spot is kept from the next open of
  // the TNC link on, for serve_spot's `then`, with or without a feed.
  void keep_spot_lines() { keep_spot_lines_ = true; }
  // The item last read from the TNC link was shown as a spot: once its line
  // end has arrived, the spot feed's clients get its whole received line,
  // and so does `then`, when given, from within the program's wait. A line
  // a lost link cut off goes to neither. Nothing without a feed or `then`
  // (or without keep_spot_lines): then false, else true; never fails.
  bool serve_spot(std::string_view item,
                  std::function<void(const std::string& line)> then = nullptr);
  // The item last read from the TNC link is a node's notice (a WWV or WCY
  // report, a To ALL announcement): the feed's clients get its whole
  // received line as serve_spot gives a spot's, but it is not kept for the
  // backlog. Nothing without a feed; never fails.
  void serve_notice(std::string_view item);

  // The program's loop, for the sources the program adds of its own (the
  // watch list's file, the spot program); each leaves it before it goes.
  EventLoop& loop() { return loop_; }
  // One line of the program's own, from one of those sources, where nothing
  // is being printed (no line end): on standard error, at once without a
  // terminal, after the terminal is handed back with one.
  void tell(std::string_view line) { console_->tell(line); }

  // Without a terminal, a spot feed that could not listen at start (the
  // port in use, the address not on the machine yet, no permission): the
  // monitor goes on without it, says why, tries again after each retry
  // pause (wait_report.h) and says when it listens. Its lines are kept
  // from the next open of the TNC link on, as with a feed. Never fails.
  void listen_later(SpotFeed::Request request);
  // Lets the feed, now or once it listens, answer sh/dxcc (see
  // SpotFeed::answer_dxcc); the functions must outlive the platform.
  void answer_dxcc(std::function<std::optional<std::size_t>(std::string_view)> place,
                   FeedEntityFinder find);

  // The service's state, for systemd's status (service_notify.h) and the
  // lines a monitor without a terminal writes. The link is in `state`
  // (its address is that of the last open tried).
  void link_state(LinkState state);
  // The monitor is at work (its link open, or the wait for it begun):
  // READY=1 to systemd, once. Nothing outside systemd.
  void service_ready() { notify_.ready(); }
  // A wait for the TNC on `channel` has ended: "zeq-mon: TNC reached at
  // ADDRESS" without a screen, and the state open.
  void tell_link_reached(int channel);
  // A spot line was received (seen), and shown when it was not a repeat.
  void spot_seen();
  void spot_shown(std::string_view line);

  // Without a screen, `line` and a line end on standard error as the
  // program's own text (queued, never waiting); with a screen nothing: the
  // window says what it has to say itself. Never fails.
  void tell_without_screen(std::string_view line);
  // Without a screen, the bytes of a program the monitor ran, on standard
  // error as they are (queued, never waiting); false when they cannot be
  // taken (the queue is full, or there is a screen). Never fails.
  bool pass_output(std::string_view bytes) { return console_->pass(bytes); }

  // `step` runs first at program end, while the signal handlers are still
  // in place and before the last lines are written: a program the monitor
  // started is ended there, and what it says comes before the error line.
  // Replaces the step set before; nullptr clears it.
  void at_program_end(std::function<void()> step) { at_end_step_ = std::move(step); }

  // The file the program reads by the name `path` (the watch list) is no
  // log: from now on a log opened on it is 55, its cause naming `path`.
  void keep_logs_off(std::string path) { read_files_.push_back(std::move(path)); }
  // The log (a file open to append) that is the regular file open on `fd`:
  // its channel's name; nothing when there is none.
  std::optional<std::string> log_on(int fd);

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

  // StepWait: a step of the device code waits in the program's loop.
  bool wait(int fd, short events, Clock::time_point deadline,
            const std::function<bool()>& stop) override;

 private:
  Platform() = default;
  // The loop's sources, each its own object (platform.cpp).
  class KeyboardInput;
  class SignalPipe;
  class ToneWakeup;
  class FeedSockets;
  class FeedRetry;
  class SilenceWatch;
  class ReadySource;

  // Runs the loop until `done()` holds or `deadline` passes; true when
  // done() held. Break ends it: ProgramEnd.
  bool run_until(const std::function<bool()>& done,
                 Clock::time_point deadline = Clock::time_point::max());
  void check_break();
  // The condition by which F10 ends a step of the device code (a connect,
  // the handshake's pauses).
  std::function<bool()> f10_ends_step() {
    return [this] { return f10_pending_; };
  }
  // Prints through the console, the program's own text or received text,
  // and queues the bells it rang.
  void show(std::string_view text, bool received, Intensity intensity = Intensity::normal);
  void queue_bells(int bells);
  void take_keys();
  void take_signals();
  // The tone queue; its player thread starts with the first note.
  ToneQueue& tones();
  void push_note(const Note& note);
  // The open TNC link; err::link_gone while it is released.
  TncLink& tnc_link(Where where);
  void close_tnc_link();
  // What a failure on the channel concerns: its name as the OS has it.
  Subject file_subject(std::string_view name) const;
  // The channel operations without naming a failure's subject.
  void open_named(int channel, std::string_view name, FileMode mode, Where where);
  void do_write(int channel, std::string_view text, Where where);
  void do_write_line_end(int channel, Where where);
  std::optional<std::string> do_read_item(int channel, Where where);
  bool do_at_end(int channel, Where where);
  Subject link_subject(int port) const;
  // Hands the lines of shown spots and notices whose line end has arrived
  // to the feed.
  void pass_spot_lines();
  // The link has shown itself to be of the other kind: says so once, as
  // program text (the window's or standard error's). Never waits.
  void tell_link_kind();
  // The status line to systemd, from service_status_.
  void update_status();
  // One more try to listen for the feed asked for by listen_later.
  void try_feed(Clock::time_point now);
  // SIGHUP without a screen: every log (a file open to append) opens its
  // name again, each told in one line; one that cannot keeps its file, and
  // standard error says so; each of its later lines tries the name again.
  void reopen_logs();
  // Without a terminal a log is optional: a write that fails leaves it out
  // (told once), each later line tries it again, and the line that gets
  // through says how many were lost. With one, a log's fault ends the program.
  bool optional_log(const DiskFile& file) const;
  // Writes part of a line of the log on `channel` (its line end with
  // `ends_line`) by those rules. Never fails but with ProgramEnd.
  void write_log(int channel, DiskFile& file, std::string_view bytes, bool ends_line, Where where);
  // A line of the log begins: a name not opened on SIGHUP is tried again,
  // and a cut line left in a failing log is ended first.
  void start_log_line(int channel, DiskFile& file, Channels::LogState& log);
  // A file's subject with its relative name made whole, for the journal.
  static Subject whole_path(const Subject& subject);
  // A log's whole path as a line names it.
  static std::string log_name(const Subject& subject);
  // "zeq-mon: " and `words`: a line of the monitor's own on standard error.
  static std::string program_line(std::string_view words);

  Terminal terminal_;
  // The locale's character set: how glyphs are written and names passed on.
  Charset charset_ = utf8_charset();
  // The screen, or lines without a terminal; before the tones, whose
  // silent sink rings the screen's bell.
  std::unique_ptr<Console> console_;
  KeyDecoder keys_;
  std::deque<std::string> typed_;
  bool f10_armed_ = false;
  bool f10_pending_ = false;
  bool break_noted_ = false;
  bool reopen_noted_ = false;  // SIGHUP without a screen, not yet acted on
  bool ended_ = false;
  bool input_closed_ = false;
  ThreadWakeup wakeup_;
  std::unique_ptr<ToneSink> tone_sink_;  // until the first note starts the queue
  std::unique_ptr<ToneQueue> tones_;
  std::unique_ptr<TncLink> tnc_;
  std::unique_ptr<SpotFeed> feed_;
  // sh/dxcc's functions, for a feed that listens later.
  std::function<std::optional<std::size_t>(std::string_view)> dxcc_place_;
  FeedEntityFinder dxcc_find_;
  EventLoop loop_;
  std::vector<std::unique_ptr<Source>> sources_;
  Source* feed_sockets_ = nullptr;  // of sources_, while there is a feed
  // A feed still to listen (listen_later): the request, the tries so far,
  // when the next is due, and the reason told last.
  std::optional<SpotFeed::Request> feed_request_;
  int feed_tries_ = 0;
  Clock::time_point feed_next_try_{};
  std::string feed_told_;
  // systemd's protocol, and what its status says.
  ServiceNotify notify_;
  ServiceStatus service_status_;
  // Without a screen: how long the link may deliver nothing before it is
  // told, and the last delivery told of (so each silence is told once).
  std::chrono::seconds silence_after_ = silence_time;
  std::optional<Clock::time_point> silence_told_;
  bool keep_spot_lines_ = false;
  // What each shown spot's line is for, oldest first, while its line end
  // has not arrived: the feed's clients get every one (there is an entry
  // for each with a feed), and the entry's function, when set, gets it.
  std::deque<std::function<void(const std::string&)>> spot_line_takers_;
  Channels channels_;
  Clock::time_point tick_origin_ = Clock::now();
  std::function<void()> at_end_step_;
  std::vector<std::string> read_files_;
  // When the last lines stop waiting for a standard error that does not
  // take them; set as the end hands the terminal back.
  Clock::time_point leave_by_ = Clock::time_point::max();
};

}  // namespace zeq
