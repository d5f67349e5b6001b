// How the device code blocks: a link's handshake and writes, a connect, a
// FIFO's open, reads and writes. Each wait is one run of the program's loop
// (event_loop.h), so the loop's sources run meanwhile and Break ends any of
// them (ProgramEnd). The wait knows no key: a step that the operator may cut
// short (F10 ends a handshake's pause and a connect, not a write) passes
// that as its own `stop` condition, given by the step's caller.
#pragma once

#include <chrono>
#include <functional>
#include "clock.h"

namespace zeq {

class StepWait {
 public:
  virtual ~StepWait() = default;
  // Waits until `fd` (-1: none) is ready for `events` (poll(2) flags; a
  // hang-up or an error counts), `deadline` passes or `stop()` holds. True
  // when the descriptor is ready. Throws ProgramEnd when Break arrives.
  virtual bool wait(int fd, short events, Clock::time_point deadline,
                    const std::function<bool()>& stop) = 0;
};

// Waits until `fd` is ready for `events`; nothing ends it but Break.
inline void wait_ready(StepWait& wait, int fd, short events) {
  while (!wait.wait(fd, events, Clock::time_point::max(), {})) {
  }
}

// Waits until `deadline` or until `stop()` holds.
inline void pause_until(StepWait& wait, Clock::time_point deadline,
                        const std::function<bool()>& stop = {}) {
  wait.wait(-1, 0, deadline, stop);
}

}  // namespace zeq
