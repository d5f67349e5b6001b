// The program's one wait. Everything the program waits on is a source: a
// descriptor with the poll(2) events it wants, a deadline, or both, and what
// to do when it is ready. run_until() is the only place that blocks: each
// blocking step of the programs' sequences is one call of it, with the
// condition that ends that step.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>
#include "clock.h"

namespace zeq {

class Source {
 public:
  virtual ~Source() = default;
  // The descriptor to wait on now (-1: none) and its poll(2) events. Asked
  // before every wait, so a source that has nothing to write can leave
  // POLLOUT out. `blocking` is false for a look that must not wait.
  virtual int poll_fd(bool blocking) const = 0;
  virtual short poll_events() const = 0;
  // A source that waits on several descriptors at once (a listener and its
  // clients) lists them here instead; the default lists poll_fd() alone.
  virtual void poll_fds(bool blocking, std::vector<pollfd>& into) const {
    const int fd = poll_fd(blocking);
    into.push_back({fd, static_cast<short>(fd >= 0 ? poll_events() : 0), 0});
  }
  // When the source wants to run whether or not its descriptor is ready;
  // `blocking` as for poll_fd.
  virtual std::optional<Clock::time_point> deadline(bool /*blocking*/) const {
    return std::nullopt;
  }
  // Runs before the loop sleeps (not before a look that does not wait).
  virtual void before_sleep() {}
  // Runs after a wait when the descriptor reported `revents` or the
  // deadline has passed (`revents` 0). Never throws for a peer's fault; may
  // throw ProgramEnd or an Error that ends the program's step.
  virtual void on_ready(short revents, Clock::time_point now) = 0;
  // on_ready for a source of several descriptors: the poll's results for
  // those poll_fds() listed, in its order. The default passes the first on.
  virtual void on_ready(std::span<const pollfd> ready, Clock::time_point now) {
    on_ready(ready.empty() ? short{0} : ready.front().revents, now);
  }
};

class EventLoop {
 public:
  // A source joins the wait until it is removed; it must outlive that.
  void add(Source& source);
  // Safe from within any source's on_ready.
  void remove(Source& source);
  bool holds(const Source& source) const;

  // One wait of at most until `deadline` (now: a look that does not block),
  // then each source that is ready or due runs.
  void run_once(Clock::time_point deadline);
  // Runs the sources until `done()` holds or `deadline` has passed; `done`
  // is asked before every wait. True when `done()` held.
  bool run_until(const std::function<bool()>& done,
                 Clock::time_point deadline = Clock::time_point::max());
  // True while a turn runs (a source's calls, a run_until's condition).
  bool turning() const { return turning_; }

  // The loop is entered from the top only: a source, a condition or a
  // handler that called run_once or run_until would run the other sources
  // (and itself) in the middle of their own work. Such a call is a fault of
  // the program, told on standard error, and ends it (abort), whether or
  // not assertions are compiled in.
 private:
  class Entry;
  void turn(Clock::time_point deadline);

  std::vector<Source*> sources_;
  bool turning_ = false;
  // The poll's table and what each source's part of it is, kept from turn
  // to turn so that a turn allocates nothing once they have grown.
  struct Polled {
    Source* source;
    std::size_t first, end;
    std::optional<Clock::time_point> due;
  };
  std::vector<Polled> polled_;
  std::vector<pollfd> fds_;
};

}  // namespace zeq
