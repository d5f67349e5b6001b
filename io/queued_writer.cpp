// The non-blocking queued writer on Linux. The flags of a descriptor belong
// to its open file, which the parent or a shell may share, so O_NONBLOCK is
// never set on a descriptor the program was given: it is opened again
// through /proc/self/fd, or a socket is written with MSG_DONTWAIT.
#include "queued_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace zeq {

int reopen_nonblocking(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

namespace {

bool is_socket(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

QueuedWriter::QueuedWriter(int fd, std::size_t bound) : QueuedWriter(fd, true, bound) {}

QueuedWriter::QueuedWriter(int fd, bool owns, std::size_t bound)
    : fd_(fd), owns_(owns), socket_(is_socket(fd)), bound_(bound) {}

QueuedWriter QueuedWriter::standard(int fd, std::size_t bound) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    QueuedWriter none;
    none.failed_ = true;
    return none;
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    const int own = reopen_nonblocking(fd);
    if (own >= 0) return QueuedWriter(own, true, bound);
  }
  return QueuedWriter(fd, false, bound);
}

QueuedWriter::~QueuedWriter() {
  if (owns_ && fd_ >= 0) ::close(fd_);
}

QueuedWriter::QueuedWriter(QueuedWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owns_(std::exchange(other.owns_, false)),
      socket_(other.socket_),
      failed_(other.failed_),
      bound_(other.bound_),
      queue_(std::move(other.queue_)),
      sent_(std::exchange(other.sent_, 0)),
      dropped_(other.dropped_) {}

QueuedWriter& QueuedWriter::operator=(QueuedWriter&& other) noexcept {
  if (this != &other) {
    if (owns_ && fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    owns_ = std::exchange(other.owns_, false);
    socket_ = other.socket_;
    failed_ = other.failed_;
    bound_ = other.bound_;
    queue_ = std::move(other.queue_);
    sent_ = std::exchange(other.sent_, 0);
    dropped_ = other.dropped_;
  }
  return *this;
}

bool QueuedWriter::send(std::string_view bytes) {
  if (failed_ || fd_ < 0 || bytes.empty()) return true;
  if (bound_ != unbounded && queue_.size() - sent_ + bytes.size() > bound_) {
    ++dropped_;
    return false;
  }
  if (!pending()) {
    queue_.clear();
    sent_ = 0;
  } else if (sent_ > 0 && queue_.size() + bytes.size() > queue_.capacity()) {
    // What the reader has taken is let go before the queue would grow, so a
    // reader that keeps up but never catches up holds no more than the
    // bytes still waiting: the memory is the bound (with the string's
    // doubling, at most twice it).
    queue_.erase(0, sent_);
    sent_ = 0;
  }
  queue_.append(bytes);
  write_some();
  return true;
}

std::optional<std::size_t> write_now(int fd, std::string_view bytes, bool socket) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const char* data = bytes.data() + taken;
    const std::size_t size = bytes.size() - taken;
    const ssize_t n =
        socket ? ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, data, size);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The reader has gone (EPIPE, a hang-up whose SIGHUP arrives as Break)
    // or the descriptor fails.
    return std::nullopt;
  }
  return taken;
}

void QueuedWriter::write_some() {
  if (!pending()) return;
  const std::optional<std::size_t> taken =
      write_now(fd_, std::string_view(queue_).substr(sent_), socket_);
  if (taken) {
    sent_ += *taken;
    if (pending()) return;
  } else {
    failed_ = true;
  }
  queue_.clear();
  sent_ = 0;
}

}  // namespace zeq
