// A client of the monitor's spot feed for end-to-end tests: a telnet
// client on a loopback address, and a model of what the feed sends for the
// bytes a TNC sends, worked out without the production code.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "traffic_model.h"

namespace zeq::e2e {

// A spot line as the feed sends it: BEL left out, other controls but TAB
// blank, bytes from 127 up "?", CR LF after it.
inline std::string on_the_wire(std::string_view line) {
  std::string out;
  for (char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 7) continue;
    out += (b < 32 && b != 9) ? ' ' : b >= 127 ? '?' : c;
  }
  return out + "\r\n";
}

// The repeat rule of the spot handler: the five fields by column against the
// spot before.
class RepeatModel {
 public:
  bool shows(const std::string& item) {
    if (auto c = item.find(':'); c != std::string::npos) colon_ = c + 1;
    const std::string spotter = colon_ > 7 ? cut(item, 7, colon_ - 7) : std::string();
    std::vector<std::string> fields = {spotter, cut(item, 17, 8), cut(item, 27, 8),
                                       cut(item, 40, 29), cut(item, 70, 8)};
    if (fields == previous_) return false;
    previous_ = std::move(fields);
    return true;
  }

 private:
  std::size_t colon_ = 0;
  std::vector<std::string> previous_ = std::vector<std::string>(5);
};

// Everything the feed sends for `stream` after the greeting: for each spot
// shown, its received line from "DX de" to the line end. Lines are cut at CR
// and LF; the items of each line are those of the serial rules (the streams
// here hold no quotes).
inline std::string feed_bytes(std::string_view stream) {
  std::string out;
  RepeatModel model;
  std::size_t start = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != '\r' && stream[i] != '\n') continue;
    const std::string line(stream.substr(start, i - start));
    start = i + 1;
    for (const std::string& item : serial_items(line + "\r")) {
      if (item.starts_with("DX de") && model.shows(item)) {
        out += on_the_wire(line.substr(line.find(item)));
      }
    }
  }
  return out;
}

inline std::string greeting(std::string_view call) {
  return "Hello " + std::string(call) + ", this is ZEQ-MON: DX spots heard on the air.\r\n";
}

// The loopback address of either family with `port`.
struct Loopback {
  sockaddr_storage storage{};
  socklen_t length = 0;
  Loopback(bool ipv6, int port) {
    if (ipv6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      in6->sin6_port = htons(static_cast<std::uint16_t>(port));
      length = sizeof(sockaddr_in6);
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
      in4->sin_family = AF_INET;
      in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in4->sin_port = htons(static_cast<std::uint16_t>(port));
      length = sizeof(sockaddr_in);
    }
  }
  sockaddr* address() { return reinterpret_cast<sockaddr*>(&storage); }
};

inline int free_port(bool ipv6 = false) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  Loopback where(ipv6, 0);
  socklen_t length = where.length;
  if (::bind(fd, where.address(), where.length) != 0 ||
      ::getsockname(fd, where.address(), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  ::close(fd);
  return ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&where.storage)->sin6_port)
              : ntohs(reinterpret_cast<sockaddr_in*>(&where.storage)->sin_port);
}

// A telnet client of the feed on the loopback address (127.0.0.1, or ::1
// with `ipv6`). Every read polls with a deadline; sends never raise SIGPIPE.
//
//   Client client(run.port);                       // the feed listens already
//   Client late(port, Client::keep_trying);        // the monitor is starting
//   ASSERT_TRUE(client.login("N0CALL"));           // prompt, call, greeting
//   EXPECT_TRUE(client.read_until([&](const std::string&) { return client.spots() == want; }));
class Client {
 public:
  // With keep_trying: connects once the feed listens, trying every 50 ms for
  // up to 10 s (a monitor starting meanwhile opens its socket a little later).
  static constexpr struct KeepTrying {
  } keep_trying{};

  // Connects; a receive buffer as small as the kernel allows when `tiny_buffer`
  // (a client that stops reading then fills up soon). Throws on failure.
  explicit Client(int port, bool tiny_buffer = false, bool ipv6 = false) {
    if (!try_connect(port, tiny_buffer, ipv6))
      throw std::runtime_error("connect to the feed failed");
  }
  // Connects as keep_trying says; throws when the feed never listens.
  Client(int port, KeepTrying, Millis timeout = 10s, bool ipv6 = false) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!try_connect(port, false, ipv6)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        throw std::runtime_error("the feed never listened on port " + std::to_string(port));
      }
      ::poll(nullptr, 0, 50);
    }
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send to the feed failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Bytes to send a little at a time from read_some(), without blocking:
  // a test that blocked sending could not read the monitor's screen, and a
  // monitor that cannot write its screen reads no client.
  void send_later(std::string bytes) { outgoing_ += bytes; }
  bool sent_all() const { return outgoing_.empty(); }

  // Sends some of what send_later() holds, then reads what is there (waiting
  // up to `timeout` for the first byte); false once the connection has ended.
  bool read_some(Millis timeout) {
    if (ended_) return false;
    if (!outgoing_.empty()) {
      const ssize_t n =
          ::send(fd_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) outgoing_.erase(0, static_cast<std::size_t>(n));
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
    char bytes[65536];
    const ssize_t n = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) {
      received_.append(bytes, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EAGAIN) return true;
    ended_ = true;  // end of file, or a reset
    return false;
  }
  // Reads until `bytes` have arrived in all; false on time-out or end.
  bool read_until_size(std::size_t bytes, Millis timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received_.size() < bytes) {
      if (std::chrono::steady_clock::now() >= deadline || !read_some(50ms))
        return received_.size() >= bytes;
    }
    return true;
  }
  bool read_until_text(std::string_view text, Millis timeout = 20s) {
    return read_until([&](const std::string& r) { return r.find(text) != npos; }, timeout);
  }
  // Reads until done(everything received) holds; false on time-out or end
  // (unless it holds by then).
  bool read_until(const std::function<bool(const std::string&)>& done, Millis timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(received_)) {
      if (std::chrono::steady_clock::now() >= deadline || !read_some(50ms)) return done(received_);
    }
    return true;
  }
  // Takes what has arrived, without waiting; false once the connection has ended.
  bool read_ready() { return read_some(0ms); }
  // Reads until the feed closes the connection; false on time-out.
  bool read_until_closed(Millis timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_some(50ms)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
  }
  // Logs in and waits for the greeting.
  ::testing::AssertionResult login(std::string_view call) {
    if (!read_until_text("login: ")) return ::testing::AssertionFailure() << "no login prompt";
    send(std::string(call) + "\r\n");
    std::string upper(call);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!read_until_text(greeting(upper))) {
      return ::testing::AssertionFailure() << "no greeting: " << received_;
    }
    return ::testing::AssertionSuccess();
  }
  // What came after the greeting.
  std::string spots() const {
    const auto at = received_.find(".\r\n");
    return at == std::string::npos ? std::string() : received_.substr(at + 3);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  const std::string& received() const { return received_; }
  bool ended() const { return ended_; }

 private:
  static constexpr auto npos = std::string::npos;
  // One connection attempt; false (and no descriptor) when it is refused.
  bool try_connect(int port, bool tiny_buffer, bool ipv6) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    if (tiny_buffer) {
      const int size = 1024;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    Loopback where(ipv6, port);
    if (::connect(fd_, where.address(), where.length) == 0) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
  std::string outgoing_;
};

}  // namespace zeq::e2e
