// The two consoles: the frame drawn on a terminal, and lines on standard
// output and error.
#include "console_device.h"

#include <poll.h>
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
  // After the loop's end, with nothing else left to serve: the program's
  // one wait of its own, on this descriptor alone, bounded by `deadline`.
  while (writer.pending()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pollfd room{writer.fd(), POLLOUT, 0};
    const int ready = ::poll(&room, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) writer.write_some();
  }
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
  // Nothing is drawn while a suspend's goodbye goes out.
  if (terminal_.output().pending() || suspend_by_) return;
  if (redraw_wanted_) {
    redraw_wanted_ = false;
    unshown_ = 0;
    terminal_.output().send(renderer_.redraw(screen_.frame(), size_));
    return;
  }
  if (unshown_ == 0) return;
  unshown_ = 0;
  const std::string& bytes = renderer_.update(screen_.frame(), size_);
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

std::optional<Clock::time_point> ScreenConsole::deadline(bool) const {
  return suspend_by_;
}

void ScreenConsole::on_ready(short, Clock::time_point now) {
  terminal_.output().write_some();
  if (suspend_by_) {
    if (!terminal_.output().pending() || now >= *suspend_by_) stop();
    return;
  }
  // The terminal has taken everything: it gets what changed meanwhile.
  if (!terminal_.output().pending()) present();
}

void ScreenConsole::stop() {
  suspend_by_.reset();
  terminal_.suspend("");
  size_ = terminal_.size();
  redraw();
}

void ScreenConsole::signal(SignalEvent event) {
  switch (event) {
    case SignalEvent::resize:
      size_ = terminal_.size();
      redraw();
      break;
    case SignalEvent::suspend:
      // What the terminal has not taken within leave_wait is lost to it;
      // the redraw after the resume puts the screen right. The loop goes on
      // meanwhile (the link is read, the feed served); the sequence's
      // prints change the frame, which is drawn after the resume.
      if (suspend_by_) break;
      present();
      terminal_.output().send(renderer_.release(screen_.frame(), size_));
      suspend_by_ = Clock::now() + leave_wait;
      if (!terminal_.output().pending()) stop();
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

void ScreenConsole::leave() {
  ring_bells();
  present();
}

bool ScreenConsole::left() {
  // A terminal that does not read holds the way out up for leave_wait at
  // most (the platform's end gives up then); the logs and the status do not
  // depend on it. Once the frame before has gone, the newest is drawn, then
  // the goodbye sent.
  if (terminal_.output().pending() || suspend_by_) return false;
  if (!goodbye_sent_) {
    present();
    if (terminal_.output().pending()) return false;
    terminal_.output().send(renderer_.release(screen_.frame(), size_));
    goodbye_sent_ = true;
  }
  return !terminal_.output().pending();
}

Clock::time_point ScreenConsole::finish(Clock::time_point) {
  terminal_.restore(goodbye_sent_ ? std::string() : renderer_.release(screen_.frame(), size_));
  goodbye_sent_ = true;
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
  if (event == SignalEvent::suspend) terminal_.suspend("");
}

void LineConsole::tell(std::string_view line) {
  // A whole line of its own: one the program has begun stays open and
  // comes after it.
  err_.send(std::string(line) + "\n");
}

void LineConsole::leave() {
  // A last line left open (a report) is ended; what the readers have not
  // taken yet gets a short while (the platform's end waits for left()): an
  // end message is not cut off by a slow pipe, and a stuck one does not hold
  // the end up for long.
  lines_.end_open_line();
  write_lines();
}

Clock::time_point LineConsole::finish(Clock::time_point deadline) {
  terminal_.restore("");
  return deadline;
}

}  // namespace zeq
