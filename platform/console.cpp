// The two consoles: the frame drawn on a terminal, and lines on standard
// output and error.
#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "text.h"
#include "tone.h"

namespace zeq {

namespace {

// Bytes that may wait for slow readers of standard output and error without
// a terminal; beyond them whole lines are dropped.
constexpr std::size_t max_line_queue = 256 * 1024;

}  // namespace

void write_last_words(std::string_view text, Clock::time_point deadline) {
  // A descriptor of its own for a pipe or a terminal, so that standard
  // error's own flags stay as the shell left them.
  QueuedWriter writer = QueuedWriter::standard(STDERR_FILENO, QueuedWriter::unbounded);
  writer.send(text);
  writer.drain(deadline);
}

// ---------------------------------------------------------------------------
// A screen

ScreenConsole::ScreenConsole(Terminal& terminal, const Charset& charset)
    : terminal_(terminal), renderer_(glyph_bytes(charset)), size_(terminal.size()) {
  screen_.clear();
  redraw();
}

void ScreenConsole::frame_changed() {
  if (++unshown_ >= max_unshown_changes) present();
}

void ScreenConsole::present() {
  // The renderer's last frame is what the terminal has once the queue is
  // out; a diff computed before then would be against a frame it has not
  // got. So a terminal that takes nothing gets nothing more until it has
  // taken what it was sent, then one diff to the newest frame.
  if (terminal_.output().pending()) return;
  if (redraw_wanted_) {
    redraw_wanted_ = false;
    unshown_ = 0;
    terminal_.output().send(renderer_.redraw(screen_.frame(), size_));
    return;
  }
  if (unshown_ == 0) return;
  unshown_ = 0;
  const std::string bytes = renderer_.update(screen_.frame(), size_);
  if (!bytes.empty()) terminal_.output().send(bytes);
}

void ScreenConsole::redraw() {
  redraw_wanted_ = true;
  present();
}

void ScreenConsole::ring_bells() {
  // A terminal that takes nothing for long meets a few bells, not a pile.
  constexpr int max_rings = static_cast<int>(tone_queue_size);
  const int rings = std::min(rings_.exchange(0, std::memory_order_relaxed), max_rings);
  if (rings > 0) terminal_.output().send(std::string(static_cast<std::size_t>(rings), '\a'));
}

void ScreenConsole::clear() {
  screen_.clear();
  frame_changed();
}

void ScreenConsole::locate(int row, int col, Where where) {
  screen_.locate(row, col, where);
  frame_changed();
}

int ScreenConsole::print(std::string_view text, bool received, Intensity intensity) {
  if (received) {
    screen_.print_received(text, intensity);
  } else {
    screen_.print(text, intensity);
  }
  frame_changed();
  return screen_.take_bells();
}

void ScreenConsole::print_number(double value) {
  screen_.print_number(value);
  frame_changed();
}

void ScreenConsole::line_end() {
  screen_.line_end();
  frame_changed();
}

void ScreenConsole::on_ready(short, Clock::time_point) {
  terminal_.output().write_some();
  // The terminal has taken everything: it gets what changed meanwhile.
  if (!terminal_.output().pending()) present();
}

void ScreenConsole::signal(SignalEvent event) {
  switch (event) {
    case SignalEvent::resize:
      size_ = terminal_.size();
      redraw();
      break;
    case SignalEvent::suspend:
      // What the terminal has not taken within leave_wait is lost to it;
      // the redraw after the resume puts the screen right.
      present();
      terminal_.suspend(renderer_.release(screen_.frame(), size_), Clock::now() + leave_wait);
      size_ = terminal_.size();
      redraw();
      break;
    case SignalEvent::resume:
      redraw();
      break;
    case SignalEvent::brk:
    case SignalEvent::hangup:
    case SignalEvent::none:
      break;
  }
}

void ScreenConsole::tell(std::string_view line) {
  if (told_.size() < max_told) told_.emplace_back(line);
}

Clock::time_point ScreenConsole::finish(EventLoop&, Clock::time_point deadline) {
  // A terminal that does not read holds the way out up until `deadline` at
  // most; the logs and the status do not depend on it.
  ring_bells();
  if (terminal_.output().drain(deadline)) present();
  terminal_.output().drain(deadline);
  terminal_.restore(renderer_.release(screen_.frame(), size_), deadline);
  // Below the last screen, in the order told; a few lines to a terminal
  // that is the program's own again.
  const Clock::time_point lines_by = Clock::now() + leave_wait;
  std::string lines;
  for (const std::string& line : told_) lines += line + "\n";
  if (!lines.empty()) write_last_words(lines, lines_by);
  told_.clear();
  return lines_by;
}

// ---------------------------------------------------------------------------
// Lines

LineConsole::LineConsole(Terminal& terminal, const Charset& charset)
    : terminal_(terminal),
      lines_(glyph_bytes(charset)),
      out_(QueuedWriter::standard(STDOUT_FILENO, max_line_queue)),
      err_(QueuedWriter::standard(STDERR_FILENO, max_line_queue)) {}

void LineConsole::write_lines() {
  for (const PlainLines::Line& line : lines_.take()) {
    (line.received ? out_ : err_).send(line.text);
  }
}

int LineConsole::print(std::string_view text, bool received, Intensity) {
  lines_.print(text, received);
  write_lines();
  return lines_.take_bells();
}

void LineConsole::print_number(double value) {
  lines_.print(number_text(value), false);
}

void LineConsole::line_end() {
  lines_.line_end();
  write_lines();
}

void LineConsole::signal(SignalEvent event) {
  if (event == SignalEvent::suspend) terminal_.suspend("", Clock::now());
}

void LineConsole::tell(std::string_view line) {
  // A whole line of its own: one the program has begun stays open and
  // comes after it.
  err_.send(std::string(line) + "\n");
}

Clock::time_point LineConsole::finish(EventLoop& loop, Clock::time_point deadline) {
  // A last line left open (a report) is ended, and what the readers have
  // not taken yet gets a short while: an end message is not cut off by a
  // slow pipe, and a stuck one does not hold the end up for long.
  lines_.end_open_line();
  write_lines();
  loop.run_until([&] { return out_.idle() && err_.idle(); }, deadline);
  terminal_.restore("", deadline);
  return deadline;
}

}  // namespace zeq
