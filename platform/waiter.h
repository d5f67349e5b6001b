// How the platform blocks: every wait of the program is one call of its
// poll(2) loop, which meanwhile reads the TNC's link, serves the spot feed,
// writes to the terminal and notes keys (F10, Break) and signals.
#pragma once

#include <chrono>

namespace zeq {

// Why a wait returned.
enum class Woke {
  ready,     // the descriptor is ready for the events asked for
  deadline,  // the deadline has passed
  f10,       // F10 is pending, and the wait was one that F10 ends
};

// What a wait is for: a descriptor's readiness (fd -1: none), a deadline,
// or both; whichever comes first.
struct WaitFor {
  int fd = -1;
  short events = 0;  // poll(2) flags
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // A delay or the handshake ends once F10 is pending; a step under way (a
  // write, a FIFO's open, a connect) is finished first.
  bool f10_ends = true;
};

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Waits for what `what` says and tells why it returned. Throws ProgramEnd
  // when Break arrives.
  virtual Woke wait(const WaitFor& what) = 0;
};

// Waits until `deadline` (or F10).
inline Woke wait_until(Waiter& waiter, std::chrono::steady_clock::time_point deadline) {
  return waiter.wait({.deadline = deadline});
}

}  // namespace zeq
