// Tests of the serial port layer: the port string, the termios it yields, the
// CTS/DSR handshake against fake modem lines, the undoing of the driver's
// error marks, and the whole port over a real pseudo-terminal whose master
// plays the TNC, read as the program's loop reads it.
#include "tnc_link.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "line_marks.h"
#include "test_support.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;
using test::EnvVar;
using test::error_of;
using test::numbered_items;
using test::pump_port;
using test::run_now;

// ---------------------------------------------------------------- port string

struct PortCase {
  const char* text;
  PortSettings want;
};

TEST(ParsePortString, AcceptsEveryOfferedSetting) {
  const PortCase cases[] = {
      {"COM1:9600,N,8,1", {1, 9600, 'N', 8, 1}}, {"com1:9600,N,8,1", {1, 9600, 'N', 8, 1}},
      {"cOm2:75,e,5,2", {2, 75, 'E', 5, 2}},     {"COM2:110,o,6,1", {2, 110, 'O', 6, 1}},
      {"COM1:150,m,7,2", {1, 150, 'M', 7, 2}},   {"COM1:300,s,8,1", {1, 300, 'S', 8, 1}},
      {"COM1:600,N,8,1", {1, 600, 'N', 8, 1}},   {"COM1:1200,N,8,1", {1, 1200, 'N', 8, 1}},
      {"COM1:1800,N,8,1", {1, 1800, 'N', 8, 1}}, {"COM1:2400,n,8,1", {1, 2400, 'N', 8, 1}},
      {"COM1:4800,n,8,1", {1, 4800, 'N', 8, 1}},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_port_string(c.text), c.want);
  }
}

TEST(ParsePortString, RejectsAnythingElseWith64) {
  const char* cases[] = {
      "COM1:38400,n,8,1",  // a rate the port does not offer
      "COM1:200,n,8,1",
      "COM1:09600,n,8,1",
      "COM1:,n,8,1",
      "COM3:9600,n,8,1",  // no such port
      "COM0:9600,n,8,1",
      "COM:9600,n,8,1",
      "COM1 9600,n,8,1",
      "LPT1:9600,n,8,1",
      "COM1:9600,x,8,1",  // parity
      "COM1:9600,,8,1",
      "COM1:9600,nn,8,1",
      "COM1:9600,n,4,1",  // data bits
      "COM1:9600,n,9,1",
      "COM1:9600,n,,1",
      "COM1:9600,n,8,0",  // stop bits
      "COM1:9600,n,8,3",
      "COM1:9600,n,8,",
      "COM1:9600,n,8",  // missing fields
      "COM1:9600",
      "COM1:",
      "COM1",
      "",
      "COM1:9600,n,8,1,",  // stray text
      "COM1:9600,n,8,1,rs",
      "COM1:9600,n,8,1x",
      "xCOM1:9600,n,8,1",
      " COM1:9600,n,8,1",  // blanks
      "COM1: 9600,n,8,1",
      "COM1:9600, n,8,1",
      "COM1:9600,n,8,1 ",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    EXPECT_EQ(error_of([&] { parse_port_string(text); }), err::bad_name);
  }
}

TEST(ParsePortString, ReportsTheCallersLine) {
  unsigned line = __LINE__ + 2;
  try {
    parse_port_string("COM1:38400,n,8,1");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.location(), line);
  }
}

// ---------------------------------------------------------------- termios

struct TermiosCase {
  PortSettings settings;
  speed_t speed;
  tcflag_t size;
  tcflag_t parity;  // of PARENB | PARODD | CMSPAR
  bool two_stop;
};

TEST(MakeTermios, SetsRateFrameAndParity) {
  const TermiosCase cases[] = {
      {{1, 75, 'N', 5, 1}, B75, CS5, 0, false},
      {{1, 110, 'E', 6, 2}, B110, CS6, PARENB, true},
      {{1, 150, 'O', 7, 1}, B150, CS7, PARENB | PARODD, false},
      {{1, 300, 'M', 8, 2}, B300, CS8, PARENB | PARODD | CMSPAR, true},
      {{1, 600, 'S', 8, 1}, B600, CS8, PARENB | CMSPAR, false},
      {{1, 1200, 'N', 8, 1}, B1200, CS8, 0, false},
      {{1, 1800, 'N', 8, 1}, B1800, CS8, 0, false},
      {{1, 2400, 'N', 8, 1}, B2400, CS8, 0, false},
      {{1, 4800, 'N', 8, 1}, B4800, CS8, 0, false},
      {{1, 9600, 'N', 8, 1}, B9600, CS8, 0, false},
  };
  // A base with every flag set shows that the old settings are cleared.
  termios full{};
  full.c_iflag = full.c_oflag = full.c_cflag = full.c_lflag = ~tcflag_t{0};
  termios empty{};
  for (const termios& base : {full, empty}) {
    for (const TermiosCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.settings.baud) + c.settings.parity);
      termios t = make_termios(c.settings, base);
      EXPECT_EQ(cfgetospeed(&t), c.speed);
      EXPECT_EQ(cfgetispeed(&t), c.speed);
      EXPECT_EQ(t.c_cflag & CSIZE, c.size);
      EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
      EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    }
  }
}

TEST(MakeTermios, IsRawWithMarkedLineErrorsAndNoFlowControl) {
  termios cooked{};
  cooked.c_iflag = ~tcflag_t{0};
  cooked.c_oflag = ~tcflag_t{0};
  cooked.c_cflag = ~tcflag_t{0};
  cooked.c_lflag = ~tcflag_t{0};
  cooked.c_cc[VMIN] = 0;
  cooked.c_cc[VTIME] = 5;
  termios t = make_termios({1, 9600, 'N', 8, 1}, cooked);
  EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP), 0u);
  EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | IGNPAR), 0u);
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), INPCK | PARMRK);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

// ---------------------------------------------------------------- device map

TEST(DeviceForPort, UsesTheEnvironmentElseTheStandardPorts) {
  {
    EnvVar com1("ZEQ_COM1", nullptr);
    EnvVar com2("ZEQ_COM2", nullptr);
    EXPECT_EQ(device_for_port(1), "/dev/ttyS0");
    EXPECT_EQ(device_for_port(2), "/dev/ttyS1");
  }
  {
    EnvVar com1("ZEQ_COM1", "/dev/ttyUSB0");
    EnvVar com2("ZEQ_COM2", "/dev/serial/by-id/usb-x-if00-port0");
    EXPECT_EQ(device_for_port(1), "/dev/ttyUSB0");
    EXPECT_EQ(device_for_port(2), "/dev/serial/by-id/usb-x-if00-port0");
  }
  {
    EnvVar com1("ZEQ_COM1", "");
    EXPECT_EQ(device_for_port(1), "/dev/ttyS0");
  }
}

// ---------------------------------------------------------------- handshake

// Lines that come on after a number of samples (never when negative).
class FakeLines : public ModemLines {
 public:
  explicit FakeLines(int on_after) : on_after_(on_after) {}
  void set_dtr_rts(bool on) override {
    raised = on;
    ++raises;
  }
  bool cts_and_dsr() override {
    EXPECT_TRUE(raised) << "sampled before DTR and RTS were raised";
    ++samples;
    return on_after_ >= 0 && samples > on_after_;
  }
  bool raised = false;
  int raises = 0;
  int samples = 0;

 private:
  int on_after_;
};

// Counts the waits and returns at once: the handshake is measured in waits.
class CountingWait : public StepWait {
 public:
  Task<bool> wait(int fd, short, Clock::time_point deadline,
                  const std::function<bool()>&) override {
    if (fd < 0) {
      deadlines.push_back(deadline);
      co_return false;
    }
    ++fd_waits;
    co_return true;
  }
  std::vector<Clock::time_point> deadlines;
  int fd_waits = 0;
};

struct HandshakeCase {
  int on_after;  // samples before the lines come on; -1 never
  int code;      // -1 when the handshake succeeds
  std::size_t waits;
};

TEST(AwaitHandshake, SamplesOncePerTickUpTo21Ticks) {
  const HandshakeCase cases[] = {
      {0, -1, 0},
      {1, -1, 1},
      {4, -1, 4},
      {21, -1, 21},
      {22, err::handshake_timeout, 21},
      {-1, err::handshake_timeout, 21},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.on_after);
    FakeLines lines(c.on_after);
    CountingWait waiter;
    EXPECT_EQ(error_of([&] { run_now(await_handshake(lines, waiter)); }), c.code);
    EXPECT_EQ(waiter.deadlines.size(), c.waits);
    EXPECT_EQ(lines.raises, 1);
    EXPECT_TRUE(lines.raised);
    // One tick (1/18.2065 s) between successive deadlines.
    for (std::size_t i = 1; i < waiter.deadlines.size(); ++i) {
      auto step = waiter.deadlines[i] - waiter.deadlines[i - 1];
      EXPECT_GT(step, 54ms);
      EXPECT_LT(step, 55ms);
    }
  }
}

TEST(AwaitHandshake, TimeoutReportsTheCallersLine) {
  FakeLines lines(-1);
  CountingWait waiter;
  unsigned line = __LINE__ + 2;
  try {
    run_now(await_handshake(lines, waiter));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), err::handshake_timeout);
    EXPECT_EQ(e.location(), line);
  }
}

// ---------------------------------------------------------------- error marks

using namespace std::string_literals;

struct Read {
  std::string bytes;
  std::optional<LineCounts> counts;
  std::string data;
  bool fault;
};

struct DecodeCase {
  const char* name;
  bool parity_checked;
  std::optional<LineCounts> counts;
  std::vector<Read> reads;
};

TEST(LineMarkDecoder, UndoesMarksAndTellsFaultsFromParityErrors) {
  const LineCounts zero{};
  const LineCounts framed{1, 0, 0, 0};
  const LineCounts broke{0, 1, 0, 0};
  const LineCounts overrun{0, 0, 1, 0};
  const LineCounts flip_overrun{0, 0, 0, 1};
  const DecodeCase cases[] = {
      {"plain bytes", false, zero, {{"AB\0C\r\n"s, zero, "AB\0C\r\n"s, false}}},
      {"doubled 377", false, zero, {{"a\377\377b", zero, "a\377b", false}}},
      {"doubled 377 split across reads",
       false,
       zero,
       {{"a\377", zero, "a", false}, {"\377b", zero, "\377b", false}}},
      {"parity error keeps its byte",
       true,
       zero,
       {{"a\377\0Xb"s, zero, "aXb", false}, {"c", zero, "c", false}}},
      {"framing error drops its byte", true, zero, {{"a\377\0Xb"s, framed, "ab", true}}},
      {"break", false, zero, {{"a\377\0\0b"s, broke, "ab", true}}},
      {"overrun has no mark", false, zero, {{"ab", overrun, "ab", true}}},
      {"flip buffer overrun", false, zero, {{"ab", flip_overrun, "ab", true}}},
      {"a fault counts once", false, zero, {{"a", framed, "a", true}, {"b", framed, "b", false}}},
      {"mark split across reads",
       true,
       zero,
       {{"a\377"s, zero, "a", false}, {"\0"s, zero, "", false}, {"Xb", framed, "b", true}}},
      {"no counters, no parity: any mark is a fault",
       false,
       std::nullopt,
       {{"a\377\0Xb"s, std::nullopt, "ab", true}}},
      {"no counters, parity: a mark is a parity error",
       true,
       std::nullopt,
       {{"a\377\0Xb"s, std::nullopt, "aXb", false}}},
      {"no counters, parity: a zero byte is a break",
       true,
       std::nullopt,
       {{"a\377\0\0b"s, std::nullopt, "ab", true}}},
      {"no counters, a doubled 377 is data",
       false,
       std::nullopt,
       {{"\377\377", std::nullopt, "\377", false}}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineMarkDecoder decoder(c.parity_checked, c.counts);
    for (const Read& read : c.reads) {
      LineMarkDecoder::Result r = decoder.decode(read.bytes, read.counts);
      EXPECT_EQ(r.data, read.data);
      EXPECT_EQ(r.fault, read.fault);
    }
  }
}

// ---------------------------------------------------------------- pseudo-terminal

// Really waits, with poll(2), as the program's loop would.
class PollingWait : public StepWait {
 public:
  Task<bool> wait(int fd, short events, Clock::time_point deadline,
                  const std::function<bool()>&) override {
    if (fd < 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() > 0) ::poll(nullptr, 0, static_cast<int>(left.count()));
      ++time_waits;
      co_return false;
    }
    if (on_fd_wait) on_fd_wait();
    pollfd p{fd, events, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1) << "transmitter never had room";
    ++fd_waits;
    co_return true;
  }
  int time_waits = 0;
  int fd_waits = 0;
  std::function<void()> on_fd_wait;
};

// A pseudo-terminal whose slave is COM1; the test plays the TNC on the master.
// An observer descriptor on the slave keeps its settings alive between opens.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = e2e::open_pty_master(O_NONBLOCK, slave_);
    ASSERT_GE(master_, 0);
    observer_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(observer_, 0);
    // Settings unlike the port's, so a missing restore shows.
    termios t{};
    ASSERT_EQ(tcgetattr(observer_, &t), 0);
    t.c_lflag |= ICANON | ECHO;
    cfsetospeed(&t, B1200);
    cfsetispeed(&t, B1200);
    ASSERT_EQ(tcsetattr(observer_, TCSANOW, &t), 0);
    ASSERT_EQ(tcgetattr(observer_, &before_), 0);
    com1_.emplace("ZEQ_COM1", slave_.c_str());
  }

  void TearDown() override {
    if (observer_ >= 0) ::close(observer_);
    close_master();
    com1_.reset();
  }

  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  std::unique_ptr<TncLink> open_port(const char* text = "COM1:9600,N,8,1") {
    return run_now(TncLink::open(parse_port_string(text), waiter_));
  }

  // Writes all of `data` to the master, waiting for room; false on time-out.
  bool send(std::string_view data, std::chrono::seconds limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (!data.empty()) {
      ssize_t n = ::write(master_, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
  }

  // Sends `data` from a thread that plays the TNC while this one reads the
  // port as the loop does, taking no item; false when the send failed.
  bool send_while_reading(TncLink& port, std::string_view data, std::chrono::seconds limit = 20s) {
    std::atomic<bool> done{false};
    bool sent = false;
    std::thread tnc([&] {
      sent = send(data, limit);
      done = true;
    });
    while (!done) pump_port(port, Clock::now() + 50ms);
    tnc.join();
    return sent;
  }

  // Reads `size` bytes from the master, waiting up to `limit`.
  std::string receive(std::size_t size, std::chrono::seconds limit = 10s) {
    std::string got;
    auto deadline = Clock::now() + limit;
    char chunk[4096];
    while (got.size() < size) {
      ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, size - got.size()));
      if (n > 0) {
        got.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return got;
  }

  // The next item, the port read as the loop reads it up to `limit`;
  // nothing on time-out.
  std::optional<std::string> next_item(TncLink& port, std::chrono::seconds limit = 10s) {
    return test::next_item(port, limit);
  }

  // The error that waiting for the next item raises; -1 for none in `limit`.
  int next_error(TncLink& port, std::chrono::seconds limit = 10s) {
    return error_of([&] { next_item(port, limit); });
  }

  // Reads the port as the loop does until nothing has come for `quiet`.
  void read_until_quiet(TncLink& port, std::chrono::milliseconds quiet = 200ms) {
    for (;;) {
      pump_port(port, Clock::now() + quiet);
      if (!port.gather_end()) {
        pollfd p{port.poll_fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return;
      }
    }
  }

  int master_ = -1;
  int observer_ = -1;
  std::string slave_;
  termios before_{};
  std::optional<EnvVar> com1_;
  PollingWait waiter_;
};

TEST_F(PtyPort, PseudoTerminalCountsAsLinesOn) {
  auto lines = device_modem_lines(observer_);
  lines->set_dtr_rts(true);
  EXPECT_TRUE(lines->cts_and_dsr());
}

TEST_F(PtyPort, WritesEveryByteUnchanged) {
  auto port = open_port();
  EXPECT_EQ(waiter_.time_waits, 0);  // a pseudo-terminal is ready at once
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "HEADERLN ON\rMON ON\r\n";
  run_now(port->write(bytes));
  EXPECT_EQ(receive(bytes.size()), bytes);
}

TEST_F(PtyPort, WriteWaitsForTheTransmitterWhenItIsFull) {
  auto port = open_port();
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  // The TNC reads nothing until the port has had to wait for room.
  std::promise<void> full;
  waiter_.on_fd_wait = [&, once = true]() mutable {
    if (once) full.set_value();
    once = false;
  };
  std::string got;
  std::thread tnc([&] {
    if (full.get_future().wait_for(20s) == std::future_status::ready) {
      got = receive(bytes.size(), 30s);
    }
  });
  run_now(port->write(bytes));
  tnc.join();
  EXPECT_GT(waiter_.fd_waits, 0);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

TEST_F(PtyPort, ReadsItemsBySerialRules) {
  auto port = open_port();
  EXPECT_EQ(port->try_read_item(), std::nullopt);
  ASSERT_TRUE(send("A,B\r\nC\r\n"));
  for (const char* want : {"A", "B", "", "C", ""}) {
    EXPECT_EQ(next_item(*port), want);
  }
  EXPECT_EQ(port->try_read_item(), std::nullopt);
}

TEST_F(PtyPort, ItemsSplitAcrossWritesAndEveryByteValue) {
  auto port = open_port();
  // \377 is doubled by the line discipline's error marking and must come out
  // single; \0 and \t are data; an open quote runs across commas and writes.
  struct Piece {
    std::string bytes;
    bool completes;  // an item ends within these bytes
  };
  const Piece pieces[] = {
      {"  DX de K1A", false}, {"BC:  14025.0 ", false},  {" JA1XYZ\r", true}, {"\"x,", false},
      {"y\r\n\",", true},     {"\377\0\t\377z"s, false}, {"\n", true}};
  std::vector<std::string> got;
  for (const Piece& piece : pieces) {
    ASSERT_TRUE(send(piece.bytes));
    // The reader must keep the part of the next item that has arrived for
    // the next call, and give nothing before an item is complete.
    read_until_quiet(*port);
    const std::size_t before = got.size();
    while (auto item = port->try_read_item()) got.push_back(*item);
    if (!piece.completes) {
      EXPECT_EQ(got.size(), before) << piece.bytes;
    }
  }
  while (got.size() < 3) {
    auto item = next_item(*port);
    ASSERT_TRUE(item) << "after " << got.size() << " items";
    got.push_back(*item);
  }
  EXPECT_THAT(got, ::testing::ElementsAre("DX de K1ABC:  14025.0  JA1XYZ", "x,y\r\n",
                                          std::string("\377\0\t\377z", 5)));
  EXPECT_EQ(port->try_read_item(), std::nullopt);
}

TEST_F(PtyPort, ALineSentInPiecesIsOneItemOnceItsEndArrives) {
  auto port = open_port();
  // Many small writes of a line, as a TNC sends it, then its line end.
  std::string line;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(send("abc"));
    line += "abc";
  }
  read_until_quiet(*port);
  EXPECT_EQ(port->try_read_item(), std::nullopt);
  ASSERT_TRUE(send("\r"));
  EXPECT_EQ(next_item(*port), line);
  // An item cut at its length cap is complete with no delimiter at all.
  ASSERT_TRUE(send(std::string(max_item, 'x')));
  EXPECT_EQ(next_item(*port), std::string(max_item, 'x'));
}

TEST_F(PtyPort, TheByteAfterAClosingQuoteCompletesTheQuotedItem) {
  auto port = open_port();
  // The quoted item is complete only once the byte after its closing quote
  // is in; that byte is no delimiter, and nothing follows it.
  ASSERT_TRUE(send("\"a,b\""));
  read_until_quiet(*port);
  EXPECT_EQ(port->try_read_item(), std::nullopt);
  ASSERT_TRUE(send(" \tz"));
  EXPECT_EQ(next_item(*port), "a,b");
}

TEST_F(PtyPort, ReadingGathersATrickleButNotAQuietSpellsFirstReadNorALinesEnd) {
  auto port = open_port();
  // After a quiet spell the first read is taken at once and nothing is
  // gathered: a whole line is an item without delay.
  ASSERT_TRUE(send("first\r"));
  pump_port(*port, Clock::now() + 10s);
  EXPECT_EQ(port->try_read_item(), "first");
  EXPECT_FALSE(port->gather_end());
  EXPECT_GE(port->poll_fd(), 0);
  // A trickle right after it is gathered: the descriptor is left out of the
  // poll until the gather ends, and the bytes that came meanwhile are read
  // then, in one read.
  ::poll(nullptr, 0, 5);  // a byte a few milliseconds on, as a line comes at 9600 baud
  ASSERT_TRUE(send("a"));
  pump_port(*port, Clock::now() + 10s);
  const auto end = port->gather_end();
  ASSERT_TRUE(end);
  EXPECT_LE(*end - Clock::now(), receive_gather);
  EXPECT_EQ(port->poll_fd(), -1);
  ASSERT_TRUE(send("bc\r"));
  pump_port(*port, Clock::now() + 10s);
  EXPECT_GE(Clock::now(), *end);
  EXPECT_EQ(next_item(*port), "abc");
  // A read that ends with its line starts no gather, however soon it came:
  // the line is likely the last of its burst.
  EXPECT_FALSE(port->gather_end());
  ASSERT_TRUE(send("d\r"));
  pump_port(*port, Clock::now() + 10s);
  EXPECT_FALSE(port->gather_end());
  EXPECT_GE(port->poll_fd(), 0);
  EXPECT_EQ(port->try_read_item(), "d");
}

TEST_F(PtyPort, BufferHoldsWhatArrivesBeforeTheFirstRead) {
  auto port = open_port();
  // Far more than the pseudo-terminal itself holds, so the write completes
  // only because the loop keeps taking the bytes into the port's buffer
  // while no item is read.
  std::string data = numbered_items(900000 - 900000 % 9);
  ASSERT_TRUE(send_while_reading(*port, data));
  std::string got;
  while (got.size() < data.size()) {
    auto item = next_item(*port);
    ASSERT_TRUE(item) << "after " << got.size() << " bytes";
    got += *item + ",";
  }
  EXPECT_TRUE(got == data);
  EXPECT_EQ(port->try_read_item(), std::nullopt);
}

TEST_F(PtyPort, OverflowPosts69AndKeepsTheBufferedBytes) {
  auto port = open_port();
  // The tail is larger than the pseudo-terminal holds, so by the time the
  // write completes the loop has met a full buffer.
  std::string data = numbered_items(receive_buffer_size + 300000);
  ASSERT_TRUE(send_while_reading(*port, data, 60s));
  EXPECT_EQ(error_of([&] { port->try_read_item(); }), err::buffer_overflow);
  // The items wholly inside the first receive_buffer_size bytes come out
  // intact; the bytes that found the buffer full are lost.
  std::size_t whole = receive_buffer_size / 9;
  for (std::size_t i = 0; i < whole; ++i) {
    std::optional<std::string> item;
    // Bytes still on their way when the buffer was full post 69 again.
    int code;
    do {
      code = error_of([&] { item = next_item(*port); });
    } while (code == err::buffer_overflow);
    ASSERT_EQ(code, -1);
    ASSERT_TRUE(item);
    ASSERT_EQ(*item + ",", data.substr(i * 9, 9)) << "item " << i;
  }
}

TEST_F(PtyPort, HangupIsALostLinkAndReadingNeverHangs) {
  auto port = open_port();
  ASSERT_TRUE(send("A,B"));
  EXPECT_EQ(next_item(*port), "A");
  close_master();
  // Told apart from a line fault (57), which a device that is still there posts.
  EXPECT_EQ(next_error(*port), err::link_gone);
  // Nothing more can arrive; each later read says so instead of waiting.
  EXPECT_EQ(error_of([&] { port->try_read_item(); }), err::link_gone);
  EXPECT_EQ(error_of([&] { run_now(port->write("X")); }), err::link_gone);
  EXPECT_EQ(port->release(), "B");
  port->close();
}

TEST_F(PtyPort, SecondOpenIsInUse) {
  auto port = open_port();
  EXPECT_EQ(error_of([&] { open_port(); }), err::already_open);
  // The refused open leaves the first one working.
  run_now(port->write("ok"));
  EXPECT_EQ(receive(2), "ok");
  port->close();
  auto again = open_port();
  run_now(again->write("re"));
  EXPECT_EQ(receive(2), "re");
}

// A pseudo-terminal that a session has made its controlling terminal (a
// login on a path a modem's pty once had) is in use, for a text or a KISS
// link; once the session has gone, the same pty is a link like any other.
TEST_F(PtyPort, TheTerminalOfASessionIsInUse) {
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t session = ::fork();
  ASSERT_GE(session, 0);
  if (session == 0) {
    ::close(hold[1]);
    const int tty = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    const bool taken = tty >= 0 && ::setsid() >= 0 && ::ioctl(tty, TIOCSCTTY, 0) == 0;
    const char answer = taken ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) _exit(1);
    char end;
    while (::read(hold[0], &end, 1) > 0) {
    }
    _exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'y') << "the child could not take the pty as its terminal";
  EXPECT_EQ(error_of([&] { open_port(); }), err::already_open);
  {
    EnvVar kiss("ZEQ_COM1", ("kiss:" + slave_).c_str());
    EXPECT_EQ(error_of([&] { open_port(); }), err::already_open);
  }
  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(session, &status, 0), session);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto port = open_port();
  run_now(port->write("ok"));
  EXPECT_EQ(receive(2), "ok");
  ASSERT_TRUE(send("free,"));
  EXPECT_EQ(next_item(*port), "free");
  port->close();
}

TEST_F(PtyPort, CloseRestoresSettingsAndIsIdempotent) {
  auto port = open_port("COM1:4800,E,7,2");
  termios during{};
  ASSERT_EQ(tcgetattr(observer_, &during), 0);
  EXPECT_EQ(cfgetospeed(&during), B4800);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  ASSERT_TRUE(send("lost,"));
  port->close();
  port->close();
  termios after{};
  ASSERT_EQ(tcgetattr(observer_, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), B1200);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_cflag, before_.c_cflag);
  EXPECT_EQ(error_of([&] { port->try_read_item(); }), err::not_open);
}

TEST_F(PtyPort, OpenDiscardsBytesThatCameBefore) {
  ASSERT_TRUE(send("stale,"));
  auto port = open_port();
  ASSERT_TRUE(send("fresh,"));
  EXPECT_EQ(next_item(*port), "fresh");
}

TEST(SerialOpen, DevicesThatAreNoSerialPort) {
  const e2e::TempDir scratch;
  const std::string dir = scratch.path();
  std::string plain = dir + "/plain";
  int fd = ::open(plain.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    std::string device;
    int code;
  };
  const Case cases[] = {
      {dir + "/missing", err::no_device},
      {dir + "/missing/deeper", err::no_device},
      {plain, err::no_device},  // opens, but is no terminal
  };
  CountingWait waiter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EnvVar com2("ZEQ_COM2", c.device.c_str());
    EXPECT_EQ(error_of([&] { run_now(TncLink::open({2, 9600, 'N', 8, 1}, waiter)); }), c.code);
  }
}

TEST(SerialOpen, DeviceWithoutPermissionIs75) {
  char path[] = "/tmp/serial-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(chmod(path, 0), 0);
  EnvVar com1("ZEQ_COM1", path);
  // Root may open anything, so the open runs in a child without privileges;
  // it reports the code as its exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    CountingWait waiter;
    _exit(error_of([&] { run_now(TncLink::open({1, 9600, 'N', 8, 1}, waiter)); }) & 0xff);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ::unlink(path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), err::access_denied);
}

}  // namespace
}  // namespace zeq
