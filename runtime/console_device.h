// Where the programs' text goes, in one of two forms. A screen: the 80x25
// frame (screen.h) drawn on the terminal by the renderer, through the
// terminal's queued output, a source of the program's loop. Or lines, for a
// program without a terminal: received text to standard output and the
// program's own to standard error, each line as it ends (plain_lines.h),
// through two queued writers, sources of the loop as well.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "error.h"
#include "event_loop.h"
#include "plain_lines.h"
#include "queued_writer.h"
#include "renderer.h"
#include "screen.h"
#include "terminal.h"

namespace zeq {

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // False for lines: cls and locate show nothing there.
  virtual bool has_screen() const = 0;
  // The loop's sources of this console, to be added once.
  virtual std::vector<Source*> sources() = 0;

  virtual void clear() = 0;
  // 52 for a place off the screen (for lines as well).
  virtual void locate(int row, int col, Where where) = 0;
  // Prints `text`; `received` text from outside shows bytes that would move
  // the cursor or clear the screen as glyphs. `intensity` is how bright a
  // screen draws it (lines have none). Returns the bells it rang.
  virtual int print(std::string_view text, bool received, Intensity intensity) = 0;
  virtual void print_number(double value) = 0;
  virtual void line_end() = 0;
  // The line editor's echo: where a key's echo began, and putting the
  // screen back as it was there.
  virtual Screen::Mark mark() = 0;
  virtual void erase_since(const Screen::Mark& mark) = 0;
  virtual void show_cursor(bool on) = 0;

  // The line editor changed the frame (mark, erase_since, show_cursor do not
  // count that themselves).
  virtual void frame_changed() {}
  // What was drawn goes to the terminal now (unless it has not taken what
  // it was sent last). Nothing for lines.
  virtual void present() {}
  // The bells the silent tone sink rang, queued for the terminal.
  virtual void ring_bells() {}
  // A resize, suspend or resume arrived.
  virtual void signal(SignalEvent event) = 0;
  // One line of the program's own (no line end: a whole line of its own,
  // one the program has begun stays open and comes after it): lines write
  // it on standard error at once; a screen, whose standard error is the
  // terminal it draws on, holds it and writes it there once the terminal is
  // handed back.
  virtual void tell(std::string_view line) = 0;
  // The bytes of a program the monitor ran: lines put them on standard
  // error as they are (false when the queue is full); a screen takes none.
  virtual bool pass(std::string_view) { return false; }
  // The way out, in three steps that never wait: leave() sends what is left
  // (the last frame, the last open line); left() is asked after each turn
  // of the loop until it holds (everything sent has gone, or the reader
  // failed) or `deadline` has passed; finish(deadline) hands the terminal
  // back and says the held lines. finish returns until when a line written
  // after it (the error line) may wait for standard error: `deadline` for
  // lines, whose standard error has had its wait already; for a screen,
  // whose wait was for the terminal, leave_wait from the moment its held
  // lines go to standard error.
  virtual void leave() = 0;
  virtual bool left() = 0;
  virtual Clock::time_point finish(Clock::time_point deadline) = 0;
};

// How long leaving (and suspending) waits for a terminal that takes nothing,
// and, without a screen, for slow readers of standard output and error.
inline constexpr std::chrono::seconds leave_wait{1};

// Writes `text` on standard error for the way out, never blocking: a reader
// that does not take it is waited for until `deadline` at most, then the
// rest is dropped. Never fails.
void write_last_words(std::string_view text, Clock::time_point deadline);

// The console of a terminal that `terminal` has opened; draws the frame
// cleared. Safe from the tone player's thread: ring().
class ScreenConsole : public ConsoleDevice, public Source {
 public:
  ScreenConsole(Terminal& terminal, const Charset& charset);
  bool has_screen() const override { return true; }
  std::vector<Source*> sources() override { return {this}; }
  void clear() override;
  void locate(int row, int col, Where where) override;
  int print(std::string_view text, bool received, Intensity intensity) override;
  void print_number(double value) override;
  void line_end() override;
  Screen::Mark mark() override { return screen_.mark(); }
  void erase_since(const Screen::Mark& mark) override { screen_.erase_since(mark); }
  void show_cursor(bool on) override { screen_.show_cursor(on); }
  void frame_changed() override;
  // The frame has changed: it is drawn before the next wait, when a key is
  // read, at the end, or at once when max_unshown_changes are waiting, so
  // lines that arrive together cost one draw.
  void present() override;
  void ring_bells() override;
  // A suspend (Ctrl+Z) hands the terminal back through the loop: the
  // goodbye is sent, nothing more is drawn, and the program stops once the
  // terminal has taken it, or after leave_wait; on the resume the whole
  // frame is drawn again.
  void signal(SignalEvent event) override;
  void tell(std::string_view line) override;
  void leave() override;
  bool left() override;
  Clock::time_point finish(Clock::time_point deadline) override;
  // One bell more to ring; from any thread (the caller wakes the loop).
  void ring() { rings_.fetch_add(1, std::memory_order_relaxed); }

  // Source: the terminal's queued bytes; what was drawn is on the terminal
  // before the loop sleeps; a suspend's deadline.
  int poll_fd(bool) const override { return terminal_.output().poll_fd(); }
  short poll_events() const override { return POLLOUT; }
  std::optional<Clock::time_point> deadline(bool) const override;
  void before_sleep() override { present(); }
  void on_ready(short revents, Clock::time_point now) override;

 private:
  // The whole frame, for a terminal whose state is unknown, as present() sends.
  void redraw();
  // The suspend's goodbye has gone, or its time is up: the program stops
  // here until it is continued.
  void stop();

  Terminal& terminal_;
  Screen screen_;
  Renderer renderer_;
  TermSize size_;
  int unshown_ = 0;  // changes of the frame since it was last drawn
  bool redraw_wanted_ = false;
  std::optional<Clock::time_point> suspend_by_;  // while a suspend's goodbye goes out
  bool goodbye_sent_ = false;                    // the way out's
  std::atomic<int> rings_{0};                    // bells rung by the tone player's thread
  // The lines told while the screen was up, for standard error at the end;
  // a few are enough to say what went wrong, so there is a bound.
  static constexpr std::size_t max_told = 20;
  std::vector<std::string> told_;
};

// The console of lines on standard output and error.
class LineConsole : public ConsoleDevice {
 public:
  LineConsole(Terminal& terminal, const Charset& charset);
  bool has_screen() const override { return false; }
  std::vector<Source*> sources() override { return {&out_source_, &err_source_}; }
  void clear() override {}
  void locate(int row, int col, Where where) override { screen_.locate(row, col, where); }
  int print(std::string_view text, bool received, Intensity intensity) override;
  void print_number(double value) override;
  void line_end() override;
  // Nothing is ever typed without a terminal; the frame stays undrawn.
  Screen::Mark mark() override { return screen_.mark(); }
  void erase_since(const Screen::Mark& mark) override { screen_.erase_since(mark); }
  void show_cursor(bool on) override { screen_.show_cursor(on); }
  void signal(SignalEvent event) override;
  void tell(std::string_view line) override;
  bool pass(std::string_view bytes) override { return err_.send(bytes); }
  void leave() override;
  bool left() override { return out_.idle() && err_.idle(); }
  Clock::time_point finish(Clock::time_point deadline) override;

 private:
  // A writer waiting for room.
  class Output : public Source {
   public:
    explicit Output(QueuedWriter& writer) : writer_(writer) {}
    int poll_fd(bool) const override { return writer_.poll_fd(); }
    short poll_events() const override { return POLLOUT; }
    void on_ready(short, Clock::time_point) override { writer_.write_some(); }

   private:
    QueuedWriter& writer_;
  };
  // Writes the lines the console has finished.
  void write_lines();

  Terminal& terminal_;
  Screen screen_;
  PlainLines lines_;
  QueuedWriter out_;
  QueuedWriter err_;
  Output out_source_{out_};
  Output err_source_{err_};
};

}  // namespace zeq
