// A TNC on a loopback TCP port, played on a thread of the test, and the KISS
// frames a KISS TNC sends for text lines. The TNC takes every connection the
// monitor makes; on the n-th it waits until it has received `start_after`
// (at once when empty), sends `traffic`, and then, `end_after` later, closes,
// resets or holds the connection as the n-th script says. Connections beyond
// the scripts, or after stop_scripts(), are held silent. What each
// connection received is kept for the test.
//
//   ScriptedTnc tnc({{"\x1bMIU\r", traffic, Ending::close}});  // one script
//   run.start_on("tcp:127.0.0.1:" + std::to_string(tnc.port()));
//   EXPECT_EQ(tnc.received_all(0), init);        // once the monitor closed it
//
// Every wait has a deadline; the destructor stops the thread and closes
// every descriptor.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"
#include "test_data.h"

namespace zeq::e2e {

enum class Ending { close, reset, hold };

struct Script {
  std::string start_after;
  std::string traffic;
  Ending ending = Ending::hold;
  Millis end_after{0};  // from the traffic's sending to the ending
};

class ScriptedTnc {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ScriptedTnc(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    const LoopbackListener listener = listen_on_loopback(4);
    listener_ = listener.fd;
    port_ = listener.port;
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedTnc() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
    thread_.join();
    for (Connection& c : connections_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    ::close(stop_);
    ::close(wake_);
    ::close(listener_);
  }
  ScriptedTnc(const ScriptedTnc&) = delete;
  ScriptedTnc& operator=(const ScriptedTnc&) = delete;
  int port() const { return port_; }

  // What the n-th connection has received once it has `bytes` of it (or the
  // monitor closed it); nullopt when it never came within the time-out.
  std::optional<std::string> received(std::size_t n, std::size_t bytes, Millis timeout = 20s) {
    std::unique_lock lock(mutex_);
    const bool ok = cv_.wait_for(lock, timeout, [&] {
      return n < connections_.size() &&
             (connections_[n].received.size() >= bytes || connections_[n].closed);
    });
    if (!ok) return std::nullopt;
    return connections_[n].received;
  }
  // Everything the n-th connection received, once the monitor closed it.
  std::optional<std::string> received_all(std::size_t n, Millis timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout,
                      [&] { return n < connections_.size() && connections_[n].closed; })) {
      return std::nullopt;
    }
    return connections_[n].received;
  }
  // Ends the n-th connection as `ending` says, once it has come.
  void end(std::size_t n, Ending ending, Millis timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return n < connections_.size(); })) return;
    finish(connections_[n], ending);
  }
  // Sends `bytes` on the n-th connection now, once it has come.
  void send(std::size_t n, std::string_view bytes, Millis timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return n < connections_.size(); })) return;
    Connection& c = connections_[n];
    while (!bytes.empty() && c.fd >= 0) {
      const ssize_t sent = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      c.sent.append(bytes.substr(0, static_cast<std::size_t>(sent)));
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  // From now on a new connection is held silent, whatever the scripts say.
  void stop_scripts() {
    std::lock_guard lock(mutex_);
    scripts_stopped_ = connections_.size();
  }
  // The traffic sent so far, connection by connection, in order.
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> traffic;
    for (const Connection& c : connections_) traffic.push_back(c.sent);
    return traffic;
  }

 private:
  struct Connection {
    int fd = -1;
    std::string received;
    bool started = false;
    bool closed = false;  // by the monitor, or by the script's ending
    std::string sent;
    std::optional<Clock::time_point> end_at;
  };

  bool scripted(std::size_t n) const { return n < scripts_.size() && n < scripts_stopped_; }

  void start(std::size_t n) {
    Connection& c = connections_[n];
    c.started = true;
    if (!scripted(n)) return;
    const Script& s = scripts_[n];
    std::string_view rest = s.traffic;
    while (!rest.empty()) {
      const ssize_t sent = ::send(c.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      c.sent.append(rest.substr(0, static_cast<std::size_t>(sent)));
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    if (s.end_after > Millis(0)) {
      c.end_at = Clock::now() + s.end_after;
    } else {
      finish(c, s.ending);
    }
  }

  void finish(Connection& c, Ending ending) {
    c.end_at.reset();
    if (ending == Ending::hold || c.fd < 0) return;
    if (ending == Ending::reset) {
      // Lingering for no time makes the close a reset.
      linger off{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }
    ::close(c.fd);
    c.fd = -1;
    c.closed = true;
    // The serving thread may be polling the descriptor: it is told to look again.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  // Ends the connections whose time has come; the wait in ms until the next.
  int end_due() {
    int timeout = -1;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      Connection& c = connections_[i];
      if (!c.end_at) continue;
      if (now >= *c.end_at) {
        finish(c, scripts_[i].ending);
        continue;
      }
      const auto left = std::chrono::ceil<Millis>(*c.end_at - now).count();
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    return timeout;
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> fds = {{stop_, POLLIN, 0}, {listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      std::vector<std::size_t> which;
      int timeout = -1;
      {
        std::lock_guard lock(mutex_);
        timeout = end_due();
        for (std::size_t i = 0; i < connections_.size(); ++i) {
          if (connections_[i].fd >= 0) {
            fds.push_back({connections_[i].fd, POLLIN, 0});
            which.push_back(i);
          }
        }
        cv_.notify_all();
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if (fds[2].revents != 0) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
      }
      std::lock_guard lock(mutex_);
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          connections_.push_back({fd, {}, false, false, {}, {}});
          const std::size_t n = connections_.size() - 1;
          if (!scripted(n) || scripts_[n].start_after.empty()) start(n);
        }
      }
      for (std::size_t k = 0; k < which.size(); ++k) {
        Connection& c = connections_[which[k]];
        // A connection the test ended while this thread polled it is gone.
        if (fds[k + 3].revents == 0 || c.fd < 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(c.fd, chunk, sizeof chunk);
        if (n <= 0) {
          ::close(c.fd);
          c.fd = -1;
          c.closed = true;
          c.end_at.reset();
          continue;
        }
        c.received.append(chunk, static_cast<std::size_t>(n));
        const std::size_t index = which[k];
        if (!c.started && scripted(index) && c.received.ends_with(scripts_[index].start_after)) {
          start(index);
        }
      }
      cv_.notify_all();
    }
  }

  std::vector<Script> scripts_;
  std::size_t scripts_stopped_ = static_cast<std::size_t>(-1);
  int listener_ = -1;
  int stop_ = -1;
  int wake_ = -1;  // the test ended a connection
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Connection> connections_;
};

// A TNC on a loopback TCP port that the test plays by hand, on its own
// thread: it takes the monitor's connection when the test asks, and sends
// what the test gives, when it gives it.
//
//   HandPlayedTnc tnc;
//   run.start_on("kiss-tcp:127.0.0.1:" + std::to_string(tnc.port()));
//   ASSERT_TRUE(tnc.take());
//   tnc.send(kiss_frames(lines));
class HandPlayedTnc {
 public:
  HandPlayedTnc() : listener_(listen_on_loopback(1)) {}
  ~HandPlayedTnc() {
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_.fd);
  }
  HandPlayedTnc(const HandPlayedTnc&) = delete;
  HandPlayedTnc& operator=(const HandPlayedTnc&) = delete;
  int port() const { return listener_.port; }
  // Takes the monitor's connection; false when none came within `timeout`.
  bool take(Millis timeout = 20s) {
    pollfd p{listener_.fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    connection_ = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }
  // Sends all of `bytes` on the connection taken; false when it failed.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  LoopbackListener listener_;
  int connection_ = -1;
};

// Each line as the info of a UI frame from Q1DXC-1 to DX, one KISS data
// frame each.
inline std::string kiss_frames(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += zeq::test::kiss_ui(line);
  return out;
}

// The text a TAPR TNC shows for those frames.
inline std::string kiss_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "Q1DXC-1>DX:\r" + line + "\r";
  return out;
}

}  // namespace zeq::e2e
