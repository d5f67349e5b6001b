// The machine both programs run on: the console (screen model, renderer,
// terminal), the keyboard (decoder, F10 trap, Break), the channels (their
// table is channels.h; what a name opens and the device work are here), the
// TNC link, tones and delays, and the spot feed when there is one.
//
// The program's sequence is a coroutine (task.h) that main hands to run(),
// the one loop at the top: each turn draws what changed, waits once in
// poll(2) for the loop's sources (the terminal's input and output, the
// signal pipe, the tone player's wake-up, the TNC link, the spot feed's
// sockets, standard output and error without a terminal, the sources the
// program adds) until the soonest of their deadlines and the sequence's,
// runs those that are ready, and resumes the sequence when what it awaits
// has come. Each statement that waits (a key, a line, an item, a delay, a
// note, the end) is a co_await; every other statement returns at once.
// Break and F10 are the loop's state: a print never looks for them; the
// sequence's next await gets them (Break as ProgramEnd, ending it).
#pragma once

#include <atomic>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels.h"
#include "charset.h"
#include "clock.h"
#include "console.h"
#include "disk_file.h"
#include "error.h"
#include "error_words.h"
#include "event_loop.h"
#include "keyboard.h"
#include "keys.h"
#include "link_state.h"
#include "plain_lines.h"
#include "queued_writer.h"
#include "renderer.h"
#include "screen.h"
#include "service_notify.h"
#include "spot_feed.h"
#include "step_wait.h"
#include "task.h"
#include "terminal.h"
#include "thread_wakeup.h"
#include "tnc_channel.h"
#include "tnc_link.h"
#include "tone.h"
#include "tones.h"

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
  // and a message on standard error. A spot feed given here is served by
  // the loop from now on.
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
  // A platform whose sequence never reached its end closes its channels and
  // hands the terminal back here, without waiting for anything.
  ~Platform() override;

  // The one loop at the top: starts `sequence` and runs turn after turn
  // until it has ended, then ends the program as end() does (also after a
  // Break, whose ProgramEnd ends the sequence). Returns the exit status: the
  // sequence's, or Break's. Entered once, from main.
  int run(Task<int> sequence);

  // Console. A print never waits and never looks for Break.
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
  // Awaits the next key.
  Task<std::string> wait_key(Where where = Where::current());
  // Prints the prompt, reads a line with echo and editing, ends with a line
  // end. Only Enter (CR) ends it; Backspace and Left erase the last key, Esc
  // all of them, putting the screen back across row ends and scrolls; every
  // other key is stored (up to 255) and echoed as typed text.
  Task<std::string> enter_line(std::string_view prompt, Where where = Where::current());
  // From now on F10 (any modifier) is taken out of the key stream and marked pending.
  void arm_f10() { keyboard_->arm_f10(); }
  bool f10_pending() const { return keyboard_->f10_pending(); }

  // Channels. Names beginning with a device name open that device.
  // A file name that reaches the TNC's device is 55, and so is a file open
  // for writing on another channel already. A FIFO's other end is awaited;
  // the TNC link's open awaits its connect or handshake (see
  // open_tnc_link). `name` must outlive the await.
  Task<> open(int channel, std::string_view name, FileMode mode, Where where = Where::current());
  // True when the two names, as typed, open one file (zeq::names_one_file).
  bool names_one_file(std::string_view a, std::string_view b) const;
  // Opens the TNC link on `channel`, awaiting a connect or a text TNC's
  // handshake; F10 cuts those short.
  Task<> open_tnc_link(std::string_view port_string, int channel, Where where = Where::current());
  // Writes `text` (which must outlive the await) to the channel: at once to
  // a file, the screen or a device; a FIFO whose reader is behind, and the
  // TNC link (its handshake, its room), are awaited.
  Task<> write(int channel, std::string_view text, Where where = Where::current());
  // The channel's line end: CR on the TNC link, CR LF on a file channel
  // (on SCRN: that is two line ends).
  Task<> write_line_end(int channel, Where where = Where::current());
  // Awaits the next item. On the TNC link it waits until the item is
  // complete, and returns nothing early when F10 is pending (the partial
  // item stays in the reader and is dropped by the exit); on KYBD: it waits
  // for keys.
  Task<std::optional<std::string>> read_item(int channel, Where where = Where::current());
  // The next item of a file channel, at once from a file, awaited from a
  // FIFO whose writer has not written it yet; err::bad_mode on another
  // channel.
  Task<std::optional<std::string>> read_file_item(int channel, Where where = Where::current());
  Task<bool> at_end(int channel, Where where = Where::current());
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
  // not the TNC link. Awaited as open_tnc_link is.
  Task<> reopen_link(int channel, Where where = Where::current());
  // Closes a channel; a replacement file is put in place here (and may fail).
  void close(int channel, Where where = Where::current());
  void close_all(Where where = Where::current());

  // The received line behind each spot shown from now on is kept, for
  // serve_spot's `then`, with or without a feed, whether the TNC link is
  // open already or opens later.
  void keep_spot_lines() { tnc_.keep_spot_lines(); }
  // The item last read from the TNC link was shown as a spot: once its line
  // end has arrived, the spot feed's clients get its whole received line,
  // and so does `then`, when given, between two turns of the loop. A line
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

  // Tone and time. A tone awaits room in the tone queue (behind the bells
  // printed before it); a delay awaits its tick, or F10.
  Task<> tone(double frequency, double ticks, Where where = Where::current());
  Task<> delay(double seconds, Where where = Where::current());

  // Program end: awaits the queued notes (Break ends that wait), closes
  // every channel, hands the terminal back once what it was sent has gone
  // or leave_wait has passed. Returns `status` for main to return.
  Task<int> end(int status = 0);
  // Program end after a failure: end(), then, with the terminal handed back,
  // the error's one line in words on standard error. Returns the code as the
  // exit status. Every way out with an error ends here.
  Task<int> end_after(const Error& error, Program program);
  // The standard error report of a program without a handler: a line end,
  // "Error", the code, " at pgm-ctr:", the location; then end_after().
  Task<int> report(const Error& error, Program program);

  // StepWait: a step of the device code, within a statement of the
  // sequence, is an await of the loop at the top like any other.
  Task<bool> wait(int fd, short events, Clock::time_point deadline,
                  const std::function<bool()>& stop) override;

 private:
  // What Break does to an await.
  enum class OnBreak {
    end_sequence,  // the await resumes with ProgramEnd
    end_wait,      // the await returns (the end's wait for its notes)
    ignore,        // the await goes on (the end's wait for the terminal)
  };
  // The await the sequence is suspended in; run() resumes it when it is due.
  class Await {
   public:
    Await(Platform& platform, Clock::time_point deadline, OnBreak on_break)
        : platform_(platform), deadline_(deadline), on_break_(on_break) {}
    bool await_ready() { return due(); }
    void await_suspend(std::coroutine_handle<> sequence) {
      sequence_ = sequence;
      platform_.waiting_ = this;
    }
    // True when the condition held (false: the deadline passed, or Break);
    // the condition's exception is the await's.
    bool await_resume() {
      platform_.waiting_ = nullptr;
      if (on_break_ == OnBreak::end_sequence && platform_.break_noted()) throw ProgramEnd{0};
      if (failed_) std::rethrow_exception(failed_);
      return held_;
    }
    bool due() {
      if (on_break_ != OnBreak::ignore && platform_.break_noted()) return true;
      try {
        held_ = done();
      } catch (...) {
        failed_ = std::current_exception();
        return true;
      }
      return held_ || Clock::now() >= deadline_;
    }
    Clock::time_point deadline() const { return deadline_; }
    void resume() { sequence_.resume(); }

   protected:
    ~Await() = default;
    virtual bool done() = 0;

   private:
    Platform& platform_;
    Clock::time_point deadline_;
    OnBreak on_break_;
    bool held_ = false;
    std::exception_ptr failed_;
    std::coroutine_handle<> sequence_;
  };
  template <class Done>
  class Until final : public Await {
   public:
    Until(Platform& platform, Done done, Clock::time_point deadline, OnBreak on_break)
        : Await(platform, deadline, on_break), done_(std::move(done)) {}

   private:
    bool done() override { return done_(); }
    Done done_;
  };
  // Awaits `done()`, asked after every turn, or `deadline`.
  template <class Done>
  Until<Done> until(Done done, Clock::time_point deadline = Clock::time_point::max(),
                    OnBreak on_break = OnBreak::end_sequence) {
    return Until<Done>(*this, std::move(done), deadline, on_break);
  }

  Platform() = default;
  // The loop's sources, each its own object (platform.cpp).
  class KeyboardInput;
  class SignalPipe;
  class ToneWakeup;
  class FeedSockets;
  class FeedRetry;
  class SilenceWatch;
  class ReadySource;

  // One turn of the loop at the top, up to the await's deadline, and what
  // is done between turns (a log reopened).
  void turn(Clock::time_point deadline);
  // Without waiting: closes the channels and hands the terminal back, for
  // a platform whose sequence did not reach end().
  void close_down();
  // The end's closing: channels, tones, the feed. Never waits.
  void close_channels();
  // The step at_program_end set, once.
  void run_end_step();
  // The condition by which F10 ends a step of the device code (a connect,
  // the handshake's pauses).
  std::function<bool()> f10_ends_step() {
    return [this] { return keyboard_->f10_pending(); };
  }
  // Prints through the console, the program's own text or received text,
  // and queues the bells it rang.
  void show(std::string_view text, bool received, Intensity intensity = Intensity::normal);
  // Break: a signal, or the terminal's end.
  bool break_noted() const { return break_noted_ || keyboard_->hung_up(); }
  void take_signals();
  // What a failure on the channel concerns: its name as the OS has it.
  Subject file_subject(std::string_view name) const;
  // The channel operations without naming a failure's subject.
  Task<> open_named(int channel, std::string_view name, FileMode mode, Where where);
  Task<> do_write(int channel, std::string_view text, Where where);
  Task<> do_write_line_end(int channel, Where where);
  // Writes `bytes` to `file`, awaiting room where it is a FIFO whose reader
  // is behind (last_written() counts what it took, also when it fails).
  Task<> put(DiskFile& file, std::string_view bytes, Where where);
  Subject link_subject(int port) const;
  // The link has shown itself to be of the other kind: says so once,
  // everywhere. Never waits.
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
  Task<> write_log(int channel, DiskFile& file, std::string_view bytes, bool ends_line,
                   Where where);
  // A line of the log begins: a name not opened on SIGHUP is tried again,
  // and a cut line left in a failing log is ended first.
  Task<> start_log_line(int channel, DiskFile& file, Channels::LogState& log);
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
  bool break_noted_ = false;
  bool reopen_noted_ = false;  // SIGHUP without a screen, not yet acted on
  bool ended_ = false;
  bool running_ = false;      // run() has been entered
  Await* waiting_ = nullptr;  // the sequence's await, while it is suspended
  ThreadWakeup wakeup_;
  std::unique_ptr<Tones> tones_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<SpotFeed> feed_;
  // sh/dxcc's functions, for a feed that listens later.
  std::function<std::optional<std::size_t>(std::string_view)> dxcc_place_;
  FeedEntityFinder dxcc_find_;
  EventLoop loop_;
  // The TNC link with its spot lines; its link is a source of loop_.
  TncChannel tnc_{loop_};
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
  Channels channels_;
  std::function<void()> at_end_step_;
  std::vector<std::string> read_files_;
  // When the last lines stop waiting for a standard error that does not
  // take them; set as the end hands the terminal back.
  Clock::time_point leave_by_ = Clock::time_point::max();
};

}  // namespace zeq
