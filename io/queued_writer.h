// Bytes on their way to a reader that must never hold the program up: the
// terminal, standard output or error of a program without one, a spot feed
// client's socket. What the reader does not take now waits in a queue and
// goes out when the program's loop finds room (POLLOUT on poll_fd()); with a
// bound, a piece that would pass it is refused whole, so a reader never gets
// part of a line. A reader that fails (hung up, EPIPE, EIO) gets nothing more.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"

namespace zeq {

// A descriptor of what `fd` names with a file description of its own,
// opened again through /proc/self/fd for writing, non-blocking: O_NONBLOCK
// on it leaves `fd`'s own flags (the shell's, the parent's) as they are.
// -1 when it cannot be opened.
int reopen_nonblocking(int fd);

// Writes of `bytes` what `fd` takes now, without waiting: a socket with
// MSG_DONTWAIT and no SIGPIPE, anything else as written (non-blocking
// already), an interrupted write again. The count taken (less than the size
// when the reader is full); nothing once the reader has failed (gone, EPIPE,
// EIO): nothing more can reach it.
std::optional<std::size_t> write_now(int fd, std::string_view bytes, bool socket);

class QueuedWriter {
 public:
  // No bound on the queue.
  static constexpr std::size_t unbounded = 0;

  // Writes nowhere: everything is dropped.
  QueuedWriter() = default;
  // Writes to `fd`, non-blocking, which it owns and closes; a socket is sent
  // to with MSG_DONTWAIT and no SIGPIPE. `bound`: bytes that may wait.
  explicit QueuedWriter(int fd, std::size_t bound = unbounded);
  // Standard output or error (1 or 2), whose flags stay as they are: a pipe
  // or a device is written through a descriptor of its own (reopen_nonblocking),
  // a socket with non-blocking sends, a regular file (which never holds a
  // write up) as it is.
  static QueuedWriter standard(int fd, std::size_t bound);
  ~QueuedWriter();
  QueuedWriter(QueuedWriter&& other) noexcept;
  QueuedWriter& operator=(QueuedWriter&& other) noexcept;
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // The descriptor written.
  int fd() const { return fd_; }
  // What the loop waits on for POLLOUT: the descriptor while bytes are
  // queued, -1 otherwise.
  int poll_fd() const { return pending() ? fd_ : -1; }
  // True while queued bytes have not all been taken.
  bool pending() const { return sent_ < queue_.size(); }
  bool idle() const { return !pending(); }

  // Adds the bytes after those queued and writes what the reader takes now.
  // Never waits, never fails: false, with nothing queued, when the bytes
  // would pass the bound (counted in dropped()); true otherwise, also once
  // the reader has failed and the bytes are dropped.
  bool send(std::string_view bytes);
  // Writes what the reader takes now; call when the poll says there is room.
  void write_some();
  // Pieces refused because the queue was full.
  std::size_t dropped() const { return dropped_; }
  // The memory the queue holds now (its buffer's capacity), taken bytes
  // included: with a bound, never more than twice the bound.
  std::size_t held() const { return queue_.capacity(); }

 private:
  QueuedWriter(int fd, bool owns, std::size_t bound);

  int fd_ = -1;
  bool owns_ = false;
  bool socket_ = false;
  bool failed_ = false;
  std::size_t bound_ = unbounded;
  std::string queue_;
  std::size_t sent_ = 0;  // bytes of queue_ the reader has taken
  std::size_t dropped_ = 0;
};

}  // namespace zeq
