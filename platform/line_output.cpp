// Non-blocking line output on Linux. The flags of a descriptor belong to its
// open file, which the parent or a shell may share, so O_NONBLOCK is never
// set on standard output itself: a pipe or a device is opened again through
// /proc/self/fd, a socket is written with MSG_DONTWAIT, and a regular file,
// which never holds a write up, is written as it is.
#include "line_output.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zeq {

LineOutput::LineOutput(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    gone_ = true;
    return;
  }
  socket_ = S_ISSOCK(st.st_mode);
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    own_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own_ >= 0) fd_ = own_;
  }
}

LineOutput::~LineOutput() {
  if (own_ >= 0) ::close(own_);
}

void LineOutput::push() {
  while (!queued_.empty() && !gone_) {
    const ssize_t n = socket_
                          ? ::send(fd_, queued_.data(), queued_.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                          : ::write(fd_, queued_.data(), queued_.size());
    if (n > 0) {
      queued_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      // The reader has gone (EPIPE) or the descriptor fails: nothing more
      // can reach it, and the program goes on without it.
      gone_ = true;
      queued_.clear();
    }
  }
}

void LineOutput::write(std::string_view line) {
  if (gone_) return;
  if (queued_.size() + line.size() > max_queued) {
    ++dropped_;
    return;
  }
  queued_.append(line);
  push();
}

pollfd LineOutput::poll_entry() const {
  return pollfd{queued_.empty() || gone_ ? -1 : fd_, POLLOUT, 0};
}

void LineOutput::service(short revents) {
  if (revents != 0) push();
}

}  // namespace zeq
