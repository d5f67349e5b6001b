// Non-blocking terminal output: a queue written as far as the terminal
// takes it, each time the poll reports room.
#include "terminal_output.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace zeq {

TerminalOutput::~TerminalOutput() {
  if (fd_ >= 0) ::close(fd_);
}

TerminalOutput::TerminalOutput(TerminalOutput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      failed_(other.failed_),
      queue_(std::move(other.queue_)),
      sent_(std::exchange(other.sent_, 0)) {}

TerminalOutput& TerminalOutput::operator=(TerminalOutput&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    failed_ = other.failed_;
    queue_ = std::move(other.queue_);
    sent_ = std::exchange(other.sent_, 0);
  }
  return *this;
}

void TerminalOutput::send(std::string_view bytes) {
  if (failed_ || fd_ < 0 || bytes.empty()) return;
  if (!pending()) {
    queue_.clear();
    sent_ = 0;
  }
  queue_.append(bytes);
  write_some();
}

void TerminalOutput::write_some() {
  while (pending()) {
    const ssize_t n = ::write(fd_, queue_.data() + sent_, queue_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The terminal is gone (its SIGHUP arrives as Break).
    failed_ = true;
    break;
  }
  queue_.clear();
  sent_ = 0;
}

bool TerminalOutput::drain(std::chrono::steady_clock::time_point deadline) {
  while (pending()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd room{fd_, POLLOUT, 0};
    const int ready = ::poll(&room, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) write_some();
  }
  return true;
}

}  // namespace zeq
