// Standard output or standard error of a program that runs without a
// terminal: whole lines written without ever blocking the program. What the
// reader (a pipe, the journal's socket) cannot take yet waits in a bounded
// queue and goes out when the poll loop finds room; beyond the bound, whole
// lines are dropped, and a reader that has gone gets nothing more.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zeq {

class LineOutput {
 public:
  // Bytes that may wait for the reader.
  static constexpr std::size_t max_queued = 256 * 1024;

  // Writes to `fd` (1 or 2), which stays open and keeps its flags: a pipe or
  // a terminal is written through a non-blocking descriptor of its own, a
  // socket with non-blocking sends.
  explicit LineOutput(int fd);
  ~LineOutput();
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Writes what fits now and queues the rest; a line that does not fit in
  // the queue is dropped whole. Never blocks, never fails.
  void write(std::string_view line);
  // What to wait for: POLLOUT on the descriptor while bytes are queued, an
  // fd of -1 (skipped by poll) otherwise.
  pollfd poll_entry() const;
  // Writes what the reader takes, after a poll(2) on poll_entry().
  void service(short revents);
  bool idle() const { return queued_.empty(); }
  // Lines dropped because the queue was full.
  std::size_t dropped() const { return dropped_; }

 private:
  // Writes from the queue until the reader takes no more.
  void push();

  int fd_;        // the descriptor written: fd itself or its reopened copy
  int own_ = -1;  // a reopened copy to close
  bool socket_ = false;
  bool gone_ = false;
  std::string queued_;
  std::size_t dropped_ = 0;
};

}  // namespace zeq
