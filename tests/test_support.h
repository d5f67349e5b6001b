// Helpers that the unit tests of the serial port and the links share: the
// error code a call raises, an environment variable set for one test, and
// the port read as the program's loop reads it. The test data every kind of
// test builds (escaped bytes, KISS frames, the configuration's text) is in
// test_data.h, included here.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "error.h"
#include "serial.h"
#include "test_data.h"
#include "waker.h"

namespace zeq::test {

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
inline void pump_port(SerialPort& port, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point until = deadline;
  if (auto end = port.gather_end()) until = std::min(until, *end);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  pollfd p{port.poll_fd(), POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
  const auto now = Clock::now();
  const auto end = port.gather_end();
  if ((ready > 0 && p.revents != 0) || (end && now >= *end)) port.receive(now);
}

// The next item of `port`, reading it as the loop does, for up to `limit`;
// nothing on time-out. Raises what the port raises.
inline std::optional<std::string> next_item(
    SerialPort& port, std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto item = port.try_read_item()) return item;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pump_port(port, deadline);
  }
}

// Waits on the waker's descriptor (as the program's loop does), draining it
// at each wake-up, until done() holds; false when `limit` passes first.
inline bool wait_on_waker(Waker& waker, const std::function<bool()>& done,
                          std::chrono::steady_clock::duration limit) {
  using Clock = std::chrono::steady_clock;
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
