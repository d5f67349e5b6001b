// A TNC on a loopback TCP port for end-to-end tests, played on a thread of
// the test. It takes every connection the monitor makes; on the n-th it
// waits until it has received `start_after` (at once when empty), sends
// `traffic`, and then closes, resets or holds the connection as the n-th
// script says. Later connections beyond the scripts are held silent. What
// each connection received is kept for the test.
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

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace zeq::e2e {

// How a script ends its connection once its traffic is sent: closed (a
// FIN), reset (an RST), or held open until the monitor or the test ends it.
enum class Ending { close, reset, hold };

// One connection's part: what to wait for, what to send, how to end.
struct Script {
  std::string start_after;
  std::string traffic;
  Ending ending = Ending::hold;
};

// The TNC: listens at once on a port of 127.0.0.1 the kernel picks (backlog
// 4); throws std::runtime_error when it cannot.
class ScriptedTnc {
 public:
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
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

 private:
  struct Connection {
    int fd = -1;
    std::string received;
    bool started = false;
    bool closed = false;  // by the monitor, or by the script's ending
  };

  void start(std::size_t n) {
    Connection& c = connections_[n];
    c.started = true;
    if (n >= scripts_.size()) return;
    const Script& s = scripts_[n];
    std::string_view rest = s.traffic;
    while (!rest.empty()) {
      const ssize_t sent = ::send(c.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    finish(c, s.ending);
  }

  void finish(Connection& c, Ending ending) {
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

  void serve() {
    for (;;) {
      std::vector<pollfd> fds = {{stop_, POLLIN, 0}, {listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      std::vector<std::size_t> which;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < connections_.size(); ++i) {
          if (connections_[i].fd >= 0) {
            fds.push_back({connections_[i].fd, POLLIN, 0});
            which.push_back(i);
          }
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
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
          connections_.push_back({fd, {}, false, false});
          const std::size_t n = connections_.size() - 1;
          if (n >= scripts_.size() || scripts_[n].start_after.empty()) start(n);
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
          continue;
        }
        c.received.append(chunk, static_cast<std::size_t>(n));
        const std::size_t index = which[k];
        if (!c.started && index < scripts_.size() &&
            c.received.ends_with(scripts_[index].start_after)) {
          start(index);
        }
      }
      cv_.notify_all();
    }
  }

  std::vector<Script> scripts_;
  int listener_ = -1;
  int stop_ = -1;
  int wake_ = -1;  // the test ended a connection
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Connection> connections_;
};

}  // namespace zeq::e2e
