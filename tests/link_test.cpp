// Tests of the links behind the serial port: a TCP text TNC and a KISS TNC
// over a socket pair and over a loopback listener (bytes both ways, peer
// close, nothing ever written to a KISS TNC), a KISS TNC on a pseudo-terminal
// (raw line, decoding, no writes, in use), and the connect failures: refused,
// unknown host, bad forms, Break and the time-out of a connect that hangs.
#include "link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "test_support.h"

#include "net.h"
#include "tnc_link.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;
using e2e::FullLoopbackPort;
using e2e::LoopbackPort;
using test::EnvVar;
using test::error_of;
using test::run_now;

// Really waits, with poll(2), as the program's loop would.
class PollingWait : public StepWait {
 public:
  Task<bool> wait(int fd, short events, Clock::time_point deadline,
                  const std::function<bool()>&) override {
    if (fd >= 0) {
      ++fd_waits;
      if (on_fd_wait) on_fd_wait();
    }
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      timeout = static_cast<int>(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    }
    pollfd p{fd, events, 0};
    co_return ::poll(&p, 1, timeout) > 0 ? true : false;
  }
  int fd_waits = 0;
  std::function<void()> on_fd_wait;
};

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the peer sends until it closes (or 10 s pass).
std::string read_to_end(int fd) {
  std::string got;
  char chunk[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return got + "<time-out>";
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

// Exactly `size` bytes from `fd`, or fewer after 10 s.
std::string read_some(int fd, std::size_t size) {
  std::string got;
  char chunk[4096];
  while (got.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) break;
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - got.size()));
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

using test::kiss_ui;

const std::string kSpot =
    "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2                       1200Z";

using test::next_item;

// ---------------------------------------------------------------- the socket link

TEST(SocketLink, TextTncGetsEveryByteAndGivesItsBytesUnchanged) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  PollingWait waiter;
  auto link = socket_link(pair[0], false, waiter);
  const std::string init = "\x03\x03\x03HEADERLN ON\rMON ON\rMCOM OFF\r\x1bMIU\r";
  run_now(link->write(init, Where::current()));
  EXPECT_EQ(read_some(pair[1], init.size()), init);
  const std::string any(std::string("\0\377\xC0,\"\r\n", 7) + kSpot);
  const Received r = link->decode(any);
  EXPECT_EQ(r.text, any);
  EXPECT_FALSE(r.fault);
  link.reset();
  EXPECT_EQ(read_to_end(pair[1]), "");  // closed with the link
  ::close(pair[1]);
}

TEST(SocketLink, KissTncIsNeverWrittenAndItsFramesBecomeMonitorText) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  PollingWait waiter;
  auto link = socket_link(pair[0], true, waiter);
  run_now(link->write("\x03\x03\x03HEADERLN ON\r", Where::current()));
  run_now(link->write("\x1bMIU\r", Where::current()));
  // Split anywhere, the frames decode alike.
  const std::string stream = kiss_ui(kSpot + "\r") + kiss_ui("a\xC0\xDB");
  std::string text;
  for (char c : stream) text += link->decode(std::string_view(&c, 1)).text;
  EXPECT_EQ(text, "Q1DXC-1>DX:\r" + kSpot + "\rQ1DXC-1>DX:\ra\xC0\xDB\r");
  link.reset();
  EXPECT_EQ(read_to_end(pair[1]), "");
  ::close(pair[1]);
}

// ---------------------------------------------------------------- the port over TCP

class TcpPort : public ::testing::Test {
 protected:
  std::unique_ptr<TncLink> open_port(const std::string& mapping) {
    EnvVar com1("ZEQ_COM1", mapping);
    return run_now(TncLink::open(parse_port_string("COM1:9600,N,8,1"), waiter_));
  }
  LoopbackPort listener_;
  PollingWait waiter_;
};

TEST_F(TcpPort, TextTncItemsWritesAndPeerCloseIsALostLinkAfterItsBytes) {
  auto port = open_port(listener_.address("tcp:"));
  const int peer = listener_.accept();
  ASSERT_GE(peer, 0);
  run_now(port->write("\x03\x03\x03HEADERLN ON\r"));
  run_now(port->write("\r"));
  const std::string sent = "\x03\x03\x03HEADERLN ON\r\r";
  EXPECT_EQ(read_some(peer, sent.size()), sent);
  ASSERT_TRUE(send_all(peer, "N0CALL>CQ:\r\n" + kSpot.substr(0, 20)));
  ASSERT_TRUE(send_all(peer, kSpot.substr(20) + "\r\nlast,cut"));
  ::close(peer);
  std::vector<std::string> got;
  int code = -1;
  for (;;) {
    code = error_of([&] {
      if (auto item = next_item(*port)) got.push_back(*item);
    });
    if (code != -1 || got.size() > 10) break;
  }
  // Every item before the close is used first; the cut one is handed over
  // apart, once, as it stands.
  EXPECT_EQ(got, (std::vector<std::string>{"N0CALL>CQ:", "", kSpot, "", "last"}));
  EXPECT_EQ(code, err::link_gone);
  EXPECT_EQ(error_of([&] { port->try_read_item(); }), err::link_gone);
  EXPECT_EQ(error_of([&] { run_now(port->write("X")); }), err::link_gone);
  EXPECT_EQ(port->release(), "cut");
  EXPECT_EQ(port->release(), std::nullopt);
  port->close();
}

// Keeping the received lines may be asked for after the link has opened:
// the line of a spot shown from then on is passed on whole.
TEST_F(TcpPort, LinesKeptFromAfterTheOpenOnArePassedOnWhole) {
  auto port = open_port(listener_.address("tcp:"));
  const int peer = listener_.accept();
  ASSERT_GE(peer, 0);
  port->keep_lines(true);
  ASSERT_TRUE(send_all(peer, kSpot + "\r\n"));
  std::optional<std::string> item;
  while (!item || item->empty()) {
    item = next_item(*port);
    ASSERT_TRUE(item.has_value());
  }
  ASSERT_EQ(*item, kSpot);
  port->shown(*item);
  std::vector<TncLink::PassedLine> passed = port->take_passed_lines();
  for (int k = 0; passed.empty() && k < 100; ++k) {
    next_item(*port);
    passed = port->take_passed_lines();
  }
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].text, kSpot);  // the whole line, without its line end
  EXPECT_FALSE(passed[0].notice);
  ::close(peer);
  port->close();
}

// The keepalive settings of a connected socket.
KeepaliveTimes socket_keepalive(int fd, bool& on) {
  int value = 0;
  socklen_t size = sizeof value;
  on = ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &size) == 0 && value != 0;
  KeepaliveTimes times{0, 0, 0};
  size = sizeof times.idle;
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &times.idle, &size);
  size = sizeof times.interval;
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &times.interval, &size);
  size = sizeof times.count;
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &times.count, &size);
  return times;
}

TEST_F(TcpPort, EveryConnectionProbesItsPeerAtTheKeepaliveTimes) {
  struct Case {
    const char* env;  // nullptr: unset
    KeepaliveTimes want;
  };
  for (const Case& c : {Case{nullptr, {60, 10, 6}}, Case{"1,1,2", {1, 1, 2}},
                        Case{"30,5,3", {30, 5, 3}}, Case{"1,1", {60, 10, 6}}}) {
    EnvVar keepalive("ZEQ_KEEPALIVE", c.env);
    const int fd = run_now(connect_tcp("127.0.0.1", listener_.port(), waiter_));
    const int peer = listener_.accept();
    bool on = false;
    EXPECT_EQ(socket_keepalive(fd, on), c.want) << (c.env ? c.env : "unset");
    EXPECT_TRUE(on);
    unsigned int user_timeout = 0;
    socklen_t size = sizeof user_timeout;
    ::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &size);
    EXPECT_EQ(user_timeout,
              1000u * static_cast<unsigned>(c.want.idle + c.want.interval * c.want.count));
    ::close(fd);
    ::close(peer);
  }
}

TEST(KeepaliveTimes, ThreeWholeNumbersOrTheDefaults) {
  const KeepaliveTimes defaults;
  // A dead peer is noticed within about two minutes by default.
  EXPECT_LE(defaults.idle + defaults.interval * defaults.count, 120);
  struct Case {
    const char* text;
    KeepaliveTimes want;
  };
  for (const Case& c : {
           Case{nullptr, defaults},
           Case{"", defaults},
           Case{"1,1,1", {1, 1, 1}},
           Case{"75,15,9", {75, 15, 9}},
           Case{"32767,32767,127", {32767, 32767, 127}},
           Case{"32768,1,1", defaults},
           Case{"1,1,128", defaults},
           Case{"0,1,1", defaults},
           Case{"1,1,1,", defaults},
           Case{" 1,1,1", defaults},
           Case{"1,,1", defaults},
           Case{"-1,1,1", defaults},
           Case{"a,b,c", defaults},
       }) {
    EXPECT_EQ(keepalive_times(c.text), c.want) << (c.text ? c.text : "nullptr");
  }
}

// A TNC on TCP that sends faster than the program reads is held back by
// TCP itself once the buffer is full: no 69, and no byte is lost.
TEST_F(TcpPort, AFullBufferHoldsTheSenderBackAndLosesNothing) {
  auto port = open_port(listener_.address("tcp:"));
  const int peer = listener_.accept();
  ASSERT_GE(peer, 0);
  std::string data;
  for (int i = 0; data.size() < 3 * receive_buffer_size; ++i) {
    char item[16];
    std::snprintf(item, sizeof item, "i%07d,", i);
    data += item;
  }
  // Small socket buffers (no autotuning), so that what the kernel holds is
  // far less than what is sent beyond the port's buffer.
  const int small = 65536;
  ASSERT_EQ(::setsockopt(port->poll_fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::atomic<bool> sent{false};
  std::thread tnc([&] {
    send_all(peer, data);
    sent = true;
  });
  // Read as the loop reads, taking no item, until the loop stops reading.
  const auto deadline = Clock::now() + 20s;
  while ((port->poll_fd() >= 0 || port->gather_end()) && Clock::now() < deadline) {
    test::pump_port(*port, Clock::now() + 100ms);
  }
  EXPECT_EQ(port->poll_fd(), -1) << "the buffer never filled";
  EXPECT_FALSE(sent) << "the sender was not held back";
  std::string got;
  while (got.size() < data.size()) {
    std::optional<std::string> item;
    ASSERT_EQ(error_of([&] { item = next_item(*port); }), -1) << "after " << got.size();
    ASSERT_TRUE(item) << "after " << got.size() << " bytes";
    got += *item + ",";
  }
  tnc.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(got == data);
  ::close(peer);
}

TEST_F(TcpPort, KissTncFramesBecomeItemsAndNoByteIsSent) {
  auto port = open_port(listener_.address("kiss-tcp:"));
  const int peer = listener_.accept();
  ASSERT_GE(peer, 0);
  run_now(port->write("\x03\x03\x03"));
  run_now(port->write("HEADERLN ON"));
  run_now(port->write("\r"));
  const std::string stream = "noise" + kiss_ui(kSpot + "\r") + kiss_ui("one,two");
  for (char c : stream) ASSERT_TRUE(send_all(peer, std::string_view(&c, 1)));
  std::vector<std::string> got;
  while (got.size() < 5) {
    auto item = next_item(*port);
    ASSERT_TRUE(item) << got.size();
    got.push_back(*item);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Q1DXC-1>DX:", kSpot, "Q1DXC-1>DX:", "one", "two"}));
  port->close();
  EXPECT_EQ(read_to_end(peer), "");
  ::close(peer);
}

TEST_F(TcpPort, ConnectFailuresAre68AndBadFormsAre64) {
  LoopbackPort closed(false);  // bound, never listening: connections are refused
  struct Case {
    std::string mapping;
    int code;
  };
  const Case cases[] = {
      {closed.address("tcp:"), err::no_device},
      {closed.address("kiss-tcp:"), err::no_device},
      {"tcp:[::1]:" + std::to_string(closed.port()), err::no_device},
      {"tcp:no-such-tnc.invalid:4001", err::no_device},
      {"kiss-tcp:no-such-tnc.invalid:8001", err::no_device},
      {"tcp:127.0.0.1:0", err::bad_name},
      {"tcp:127.0.0.1", err::bad_name},
      {"kiss-tcp::8001", err::bad_name},
      {"kiss:", err::bad_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapping);
    EXPECT_EQ(error_of([&] { open_port(c.mapping); }), c.code);
  }
}

TEST(TcpConnect, BreakEndsAConnectThatHangs) {
  FullLoopbackPort full;
  PollingWait waiter;
  waiter.on_fd_wait = [] { throw ProgramEnd{0}; };
  EXPECT_THROW(run_now(connect_tcp("127.0.0.1", full.listener.port(), waiter)), ProgramEnd);
}

TEST(TcpConnect, AConnectThatHangsIs68AtTheTimeOut) {
  FullLoopbackPort full;
  PollingWait waiter;
  const auto start = Clock::now();
  EXPECT_EQ(error_of([&] { run_now(connect_tcp("127.0.0.1", full.listener.port(), waiter)); }),
            err::no_device);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, connect_timeout);
  EXPECT_LT(took, connect_timeout + 3s);
  // Every wait went through the waiter, with the deadline.
  EXPECT_GE(waiter.fd_waits, 1);
}

// The cause an Error out of `step` carries, or unknown when none is raised.
Cause::Kind cause_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const Error& error) {
    return error.cause().kind;
  }
  return Cause::Kind::unknown;
}

// 68 says why: a refusal, a name that does not resolve, no answer in time.
TEST_F(TcpPort, ConnectFailuresCarryTheirCause) {
  LoopbackPort closed(false);
  EXPECT_EQ(cause_of([&] { open_port(closed.address("kiss-tcp:")); }), Cause::Kind::refused);
  EXPECT_EQ(cause_of([&] { open_port(closed.address("tcp:")); }), Cause::Kind::refused);
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo("no-such-tnc.invalid", "8001", nullptr, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  if (status == EAI_NONAME) {
    EXPECT_EQ(cause_of([&] { open_port("kiss-tcp:no-such-tnc.invalid:8001"); }),
              Cause::Kind::host_not_found);
  }
  FullLoopbackPort full;
  PollingWait waiter;
  EXPECT_EQ(cause_of([&] { run_now(connect_tcp("127.0.0.1", full.listener.port(), waiter)); }),
            Cause::Kind::timed_out);
}

// ---------------------------------------------------------------- KISS on a device

TEST(MakeKissTermios, RawEightNoneOneAtThePortRate) {
  termios base{};
  base.c_iflag = ICRNL | IXON | ISTRIP | PARMRK | INPCK;
  base.c_lflag = ICANON | ECHO | ISIG;
  base.c_cflag = CS7 | PARENB | CRTSCTS;
  const termios t = make_kiss_termios(parse_port_string("COM1:4800,E,7,2"), base);
  EXPECT_EQ(cfgetispeed(&t), B4800);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP | PARMRK | INPCK), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
}

class KissPty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = e2e::open_pty_master(O_NONBLOCK, slave_);
    ASSERT_GE(master_, 0);
  }
  void TearDown() override { ::close(master_); }
  std::unique_ptr<TncLink> open_port(const std::string& mapping) {
    EnvVar com2("ZEQ_COM2", mapping);
    return run_now(TncLink::open(parse_port_string("COM2:1200,N,8,1"), waiter_));
  }
  int master_ = -1;
  std::string slave_;
  PollingWait waiter_;
};

TEST_F(KissPty, FramesBecomeItemsAndNothingIsWritten) {
  auto port = open_port("kiss:" + slave_);
  run_now(port->write("\x03\x03\x03HEADERLN ON\rMON ON\rMCOM OFF\r"));
  // Every byte value, 0xFF and 0x00 too, is frame data on a KISS line.
  const std::string info = std::string("\xFF\x00", 2) + "," + kSpot;
  const std::string stream = kiss_ui(info + "\r");
  for (std::size_t at = 0; at < stream.size(); at += 3) {
    ASSERT_EQ(::write(master_, stream.data() + at, std::min<std::size_t>(3, stream.size() - at)),
              static_cast<ssize_t>(std::min<std::size_t>(3, stream.size() - at)));
  }
  EXPECT_EQ(next_item(*port), "Q1DXC-1>DX:");
  EXPECT_EQ(next_item(*port), std::string("\xFF\x00", 2));
  EXPECT_EQ(next_item(*port), kSpot);
  char byte;
  EXPECT_EQ(::read(master_, &byte, 1), -1);  // nothing reached the TNC
  EXPECT_EQ(errno, EAGAIN);
  port->close();
}

TEST_F(KissPty, DeviceErrorsAreThoseOfASerialPort) {
  auto first = open_port("kiss:" + slave_);
  EXPECT_EQ(error_of([&] { open_port("kiss:" + slave_); }), err::already_open);
  EXPECT_EQ(error_of([&] { open_port(slave_); }), err::already_open);
  first->close();
  EXPECT_EQ(error_of([&] { open_port("kiss:/nonexistent/ttyACM9"); }), err::no_device);
  EXPECT_EQ(error_of([&] { open_port("kiss:/dev/null"); }), err::no_device);  // no terminal
}

}  // namespace
}  // namespace zeq
