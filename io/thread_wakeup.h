// A wake-up file descriptor (eventfd) that the tone player's thread signals
// so that the program's one poll(2) wait sees a finished note or a bell to
// ring without any timer.
#pragma once

namespace zeq {

class ThreadWakeup {
 public:
  ThreadWakeup();
  ~ThreadWakeup();
  ThreadWakeup(const ThreadWakeup&) = delete;
  ThreadWakeup& operator=(const ThreadWakeup&) = delete;
  // Safe from any thread.
  void notify();
  // Clears the signal; called by the waiting thread after poll(2) reports it.
  void drain();
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace zeq
