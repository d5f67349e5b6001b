// The bytes on their way to the terminal. They go out through a descriptor
// of the program's own, opened non-blocking, so a terminal that stops reading
// (a frozen SSH session, Scroll Lock, a paused window) holds up nothing: what
// it does not take stays queued, and the program's one poll(2) waits for room.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zeq {

class TerminalOutput {
 public:
  TerminalOutput() = default;
  // Writes to `fd`, which it owns and closes; -1 writes nowhere.
  explicit TerminalOutput(int fd) : fd_(fd) {}
  ~TerminalOutput();
  TerminalOutput(TerminalOutput&& other) noexcept;
  TerminalOutput& operator=(TerminalOutput&& other) noexcept;
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // The descriptor the poll waits on for room (POLLOUT) while pending().
  int fd() const { return fd_; }
  // True while queued bytes have not all been taken by the terminal.
  bool pending() const { return sent_ < queue_.size(); }
  // Adds bytes after those queued and writes what the terminal takes now.
  // Never waits. Once the terminal has failed, bytes are dropped.
  void send(std::string_view bytes);
  // Writes what the terminal takes now; call when the poll says there is
  // room. A terminal that fails (hung up, EIO) drops what is queued and
  // every later byte: nothing is left to show them.
  void write_some();
  // Waits, only on this descriptor, until nothing is pending or `deadline`
  // passes; true when nothing is pending. For the way out, when the program
  // has nothing left to do but hand the terminal back.
  bool drain(std::chrono::steady_clock::time_point deadline);

 private:
  int fd_ = -1;
  bool failed_ = false;
  std::string queue_;
  std::size_t sent_ = 0;  // bytes of queue_ the terminal has taken
};

}  // namespace zeq
