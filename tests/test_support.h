// Helpers that the unit tests of the TNC link and the links share: the
// error code a call raises, an environment variable set for one test, and
// the port read as the program's loop reads it. The test data every kind of
// test builds (escaped bytes, KISS frames, the configuration's text) is in
// test_data.h, included here.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "error.h"
#include "event_loop.h"
#include "task.h"
#include "test_data.h"
#include "thread_wakeup.h"
#include "tnc_link.h"

namespace zeq::test {

// What a test's sequence waits for: a suspension that the test resumes by
// hand, as the loop at the top does.
struct Gate {
  std::coroutine_handle<> waiting;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> sequence) noexcept { waiting = sequence; }
  void await_resume() const noexcept {}
  void open() { std::exchange(waiting, {}).resume(); }
};

// Runs a step whose waits are a test's own (they poll for real, or answer
// at once), so it never suspends: its result, or its exception.
template <class T>
T run_now(Task<T> step) {
  step.start();
  if (!step.done()) throw std::logic_error("a step of the test suspended");
  return step.result();
}

// The code of the Error that `f` raises, or -1 when it raises none.
inline int error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.code();
  }
  return -1;
}

// Sets (or, given nullptr, clears) an environment variable for one test and
// puts it back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  EnvVar(const char* name, const std::string& value) : EnvVar(name, value.c_str()) {}
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// One turn of the program's loop for `port` alone: waits for its descriptor
// or the end of its gather, no later than `deadline`, then reads it.
inline void pump_port(TncLink& port, Clock::time_point deadline) {
  EventLoop loop;
  loop.add(port);
  loop.run_once(std::max(deadline, Clock::now() + std::chrono::milliseconds(1)));
}

// The next item of `port`, reading it as the loop does, for up to `limit`;
// nothing on time-out. Raises what the port raises.
inline std::optional<std::string> next_item(TncLink& port,
                                            Clock::duration limit = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto item = port.try_read_item()) return item;
    if (Clock::now() >= deadline) return std::nullopt;
    pump_port(port, deadline);
  }
}

// Waits on the wake-up's descriptor (as the program's loop does), draining it
// at each wake-up, until done() holds; false when `limit` passes first.
inline bool wait_on_waker(ThreadWakeup& waker, const std::function<bool()>& done,
                          Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    pollfd p{waker.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) waker.drain();
  }
  return true;
}

}  // namespace zeq::test
