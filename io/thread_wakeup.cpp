// The eventfd behind ThreadWakeup.
#include "thread_wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace zeq {

ThreadWakeup::ThreadWakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

ThreadWakeup::~ThreadWakeup() {
  ::close(fd_);
}

void ThreadWakeup::notify() {
  std::uint64_t one = 1;
  // A full counter already wakes the waiter, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void ThreadWakeup::drain() {
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
}

}  // namespace zeq
