// How the device code waits: a link's handshake and writes, a connect, a
// FIFO's open, reads and writes. Each wait is an await: the step suspends,
// with the program's sequence that awaits it, and the one loop at the top
// resumes it when its descriptor is ready or its time has come, running
// every other source meanwhile. Break ends any of them (ProgramEnd). The
// wait knows no key: a step that the operator may cut short (F10 ends a
// handshake's pause and a connect, not a write) passes that as its own
// `stop` condition, given by the step's caller.
#pragma once

#include <chrono>
#include <functional>

#include "clock.h"
#include "task.h"

namespace zeq {

class StepWait {
 public:
  virtual ~StepWait() = default;
  // Awaits until `fd` (-1: none) is ready for `events` (poll(2) flags; a
  // hang-up or an error counts), `deadline` passes or `stop()` holds. True
  // when the descriptor is ready. Throws ProgramEnd when Break arrives.
  // `stop` must outlive the await (it is the caller's).
  virtual Task<bool> wait(int fd, short events, Clock::time_point deadline,
                          const std::function<bool()>& stop) = 0;
};

// Awaits until `fd` is ready for `events`; nothing ends it but Break.
inline Task<> wait_ready(StepWait& wait, int fd, short events) {
  const std::function<bool()> never;
  for (;;) {
    const bool ready = co_await wait.wait(fd, events, Clock::time_point::max(), never);
    if (ready) co_return;
  }
}

// Awaits `deadline`, or until `stop()` holds.
inline Task<> pause_until(StepWait& wait, Clock::time_point deadline,
                          const std::function<bool()>& stop) {
  co_await wait.wait(-1, 0, deadline, stop);
}

}  // namespace zeq
