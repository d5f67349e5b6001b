// End-to-end tests of the spot feed (ZEQ_FEED): zeq-mon against tnc-sim,
// with loopback telnet clients in the test. A client logs in and gets every
// shown spot as the whole line the TNC sent, in order, made safe, repeats
// left out; 16 clients keep up with a flood and a 17th is refused; clients
// that stop reading, vanish, send junk or never log in change nothing for the
// others, nor for the monitor's screen and logs; a bad setting ends the
// monitor before it takes the terminal; and without the setting nothing
// listens.
//
// The feed's port is named by the setting, so each test picks a free one by
// binding port 0 and closing it, and starts the monitor again on another
// port in the rare case that someone took it meanwhile.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ded_tnc.h"
#include "harness.h"
#include "hostile_spots.h"
#include "traffic_model.h"

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// What a feed client should get, worked out here without the production code

// A spot line as the feed sends it: BEL left out, other controls but TAB
// blank, bytes from 127 up "?", CR LF after it.
std::string on_the_wire(std::string_view line) {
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
std::string feed_bytes(std::string_view stream) {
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

std::string greeting(std::string_view call) {
  return "Hello " + std::string(call) + ", this is ZEQ-MON: DX spots heard on the air.\r\n";
}

// What a WA8DED TNC sends for these packet texts.
std::string ded_stream(const std::vector<std::string>& texts) {
  std::string stream = "\r\n";
  for (const std::string& text : texts) {
    stream += "fm Q0NODE-1 to Q1USR ctl UI^ pid F0\r\n" + text + "\r\n";
  }
  return stream;
}

std::string traffic_file(const std::vector<std::string>& texts) {
  std::string file;
  for (const std::string& text : texts) file += "Q0NODE-1>Q1USR: " + text + "\n";
  return file;
}

// A flood of distinct spots, every fifth with commas in its comment.
std::vector<std::string> flood(int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    texts.push_back(spot("Q" + std::to_string(i % 10) + "AB",
                         std::to_string(7000 + i % 20000) + ".0", "Q9F" + n,
                         i % 5 == 0 ? "up " + n + ", pse QRX, tnx" : "CQ " + n));
    if (i % 7 == 0) texts.push_back("Q0NODE beacon " + n);
  }
  return texts;
}

// ---------------------------------------------------------------------------
// Loopback clients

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

int free_port(bool ipv6 = false) {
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

// A telnet client of the feed on 127.0.0.1.
class Client {
 public:
  // Connects; a receive buffer as small as the kernel allows when `tiny_buffer`
  // (a client that stops reading then fills up soon). Throws on failure.
  explicit Client(int port, bool tiny_buffer = false, bool ipv6 = false) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    if (tiny_buffer) {
      const int size = 1024;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    Loopback where(ipv6, port);
    if (::connect(fd_, where.address(), where.length) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect to the feed failed");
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
    const auto deadline = Clock::now() + timeout;
    while (received_.size() < bytes) {
      if (Clock::now() >= deadline || !read_some(50ms)) return received_.size() >= bytes;
    }
    return true;
  }
  bool read_until_text(std::string_view text, Millis timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (received_.find(text) == std::string::npos) {
      if (Clock::now() >= deadline || !read_some(50ms)) return received_.find(text) != npos;
    }
    return true;
  }
  // Reads until the feed closes the connection; false on time-out.
  bool read_until_closed(Millis timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (read_some(50ms)) {
      if (Clock::now() >= deadline) return false;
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
  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
  std::string outgoing_;
};

// ---------------------------------------------------------------------------
// The monitor with its feed, against a simulated WA8DED TNC

std::string proc_field(pid_t pid, std::string_view file, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + std::string(file));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return line.substr(field.size());
  }
  return {};
}

long proc_number(pid_t pid, std::string_view file, std::string_view field) {
  const std::string text = proc_field(pid, file, field);
  return text.empty() ? -1 : std::stol(text);
}

// The socket inodes among the process's open descriptors.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return inodes;
  while (dirent* e = ::readdir(d)) {
    char target[256];
    const std::string link = dir + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, static_cast<std::size_t>(n));
    if (t.starts_with("socket:[")) inodes.insert(t.substr(8, t.size() - 9));
  }
  ::closedir(d);
  return inodes;
}

// The inodes of the process's TCP sockets, IPv4 and IPv6, from its network
// namespace's tables.
std::set<std::string> tcp_inodes(pid_t pid) {
  const std::set<std::string> mine = socket_inodes(pid);
  std::set<std::string> tcp;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int k = 0; k < 10 && fields >> field; ++k) {
      }
      if (mine.count(field)) tcp.insert(field);
    }
  }
  return tcp;
}

class FeedRig {
 public:
  // Starts tnc-sim with `sim_args` and the monitor with ZEQ_FEED on a free
  // port (of ::1 when `ipv6`, or of `host` when given), up to the first
  // question of the dialog (so the feed is listening).
  explicit FeedRig(std::vector<std::string> sim_args, bool ipv6 = false, std::string host = {}) {
    DedTnc tnc = start_ded_tnc(dir, sim_args);
    sim = std::move(tnc.sim);
    slave = std::move(tnc.slave);
    if (host.empty()) host = ipv6 ? "[::1]:" : "127.0.0.1:";
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = free_port(ipv6);
      Options options;
      options.argv = {build_path("zeq-mon")};
      options.env = {"ZEQ_COM1=" + slave, "ZEQ_FEED=" + host + std::to_string(port)};
      options.cwd = dir.path();
      mon = std::make_unique<Terminal>(options);
      if (mon->wait_text("log all incoming data from the TNC? (N/y)")) return;
      // Exit status 2 and "cannot listen": the port was taken meanwhile.
      if (mon->exit_status() != 2) break;
    }
    throw std::runtime_error("the monitor did not start its feed\n" + mon->screen_text());
  }

  // The rest of the dialog: both logs on, sound off, up to the status line.
  ::testing::AssertionResult start_monitoring() {
    mon->send("y");
    for (auto [prompt, answer] : {std::pair{"File to log all incoming data to:", "ALL.LOG\r"},
                                  {"log incoming DX spots? (N/y)", "y"},
                                  {"File to log DX spots to:", "DX.LOG\r"},
                                  {"Do you want sound?", "n"}}) {
      if (auto r = mon->shows(prompt); !r) return r;
      mon->send(answer);
    }
    if (!mon->wait_for([](const Terminal& t) { return shows_status_line(t); })) {
      return ::testing::AssertionFailure() << "no status line on row 25\n" << mon->screen_text();
    }
    status_row = mon->row(25);
    return ::testing::AssertionSuccess();
  }

  // Reads every client and the monitor's screen in turn (so that neither a
  // full socket nor a full pty holds the monitor up) until done() or the
  // time-out; false on time-out.
  bool pump(const std::vector<Client*>& clients, const std::function<bool()>& done,
            Millis timeout = 60s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::vector<pollfd> fds;
      for (Client* c : clients) {
        if (!c->ended()) fds.push_back({c->fd(), POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), 5);
      for (Client* c : clients) c->read_some(0ms);
      mon->wait_for([](const Terminal&) { return false; }, 2ms);
    }
    return true;
  }

  // The logs hold exactly what the independent model says for `stream`, and
  // the screen and status row were not touched by anything from outside.
  void expect_logs_and_screen(const std::string& stream) {
    const std::vector<std::string> items = serial_items(stream);
    const std::string all = as_log(items);
    const std::string spots = as_log(spot_lines(items));
    ASSERT_TRUE(wait_file(
        dir / "DX.LOG", [&](const std::string& log) { return log.size() >= spots.size(); }, 60s));
    ASSERT_TRUE(wait_file(
        dir / "ALL.LOG", [&](const std::string& log) { return log.size() >= all.size(); }, 60s));
    EXPECT_EQ(read_file(dir / "DX.LOG"), spots);
    EXPECT_EQ(read_file(dir / "ALL.LOG"), all);
    EXPECT_EQ(mon->row(25), status_row);
    for (const std::string& event : mon->events()) ADD_FAILURE() << "the terminal saw: " << event;
    EXPECT_EQ(mon->bells(), 0);
  }

  TempDir dir;
  std::unique_ptr<Process> sim;
  std::string slave;
  int port = 0;
  std::unique_ptr<Terminal> mon;
  std::string status_row;
};

void expect_terminal_restored(const Terminal& t) {
  const termios modes = t.slave_termios();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(t.cursor_visible());
}

// ---------------------------------------------------------------------------

TEST(SpotFeed, AClientGetsEveryShownSpotWholeInOrderMadeSafeAndLeavesWithBye) {
  const std::vector<std::string> texts = {
      spot("N0CALL", "1800.0", "Q9XYZ", "QSX up 2"),
      spot("Q1AB", "14025.0", "Q9COMMA", "QSX up 2, pse QRX, tnx"),
      spot("Q1AB", "14025.0", "Q9COMMA", "QSX up 2, pse QRX, tnx"),  // a repeat: not sent
      spot("Q2CD", "7012.3", "Q3ZZ", "cq"),
      spot("Q1AB", "14025.0", "Q9COMMA", "QSX up 2, pse QRX, tnx"),  // again after another
      spot("Q2CD", "7012.3", "Q3ZZ", "cq", "1413Z"),                 // only the time differs
      "dx de Q5LOW:  3525.0  Q5LOW  not a spot",
      "chat about 20m,DX de Q6MID:   21295.0  Q6MID        mid-line spot",
      spot("Q7CTL", "28450.0", "Q7\x1b[2J", "esc \x1b]0;PWNED\x07 bel\a\a nul"),
      spot("Q8HI", "50313.0", "Q8\xe9\xff",
           "c1 \x9b"
           "31m del \x7f tab\there"),
      spot("Q9END", "144300.0", "Q2MS", "last"),
  };
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt"});
  Client client(rig.port);
  ASSERT_TRUE(client.login("n0call"));  // greeted as N0CALL
  ASSERT_TRUE(rig.start_monitoring());

  const std::string stream = ded_stream(texts);
  const std::string expected = feed_bytes(stream);
  ASSERT_TRUE(rig.pump({&client}, [&] { return client.spots().size() >= expected.size(); }));
  EXPECT_EQ(client.spots(), expected);
  // In words: the comma spot whole, once, then once more after another spot.
  EXPECT_NE(expected.find(on_the_wire(texts[1]) + on_the_wire(texts[3]) + on_the_wire(texts[4])),
            std::string::npos);
  EXPECT_NE(expected.find("DX de Q6MID:   21295.0  Q6MID        mid-line spot\r\n"),
            std::string::npos);
  for (char c : client.received()) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == 9 || b == 10 || b == 13 || (b >= 32 && b < 127)) << int(b);
  }
  rig.expect_logs_and_screen(stream);
  ASSERT_TRUE(rig.mon->shows("Q2MS     on 144300.0KHz at1412Z by Q9END"));

  // Idle with a client logged in: the monitor sleeps in its wait.
  const pid_t pid = rig.mon->pid();
  const long before = proc_number(pid, "status", "voluntary_ctxt_switches:");
  rig.mon->wait_for([](const Terminal&) { return false; }, 1500ms);
  EXPECT_EQ(proc_number(pid, "status", "voluntary_ctxt_switches:"), before);

  // Commands are read and ignored; bye ends the session.
  client.send("sh/dx\r\nset/nobeep\r\n");
  client.send("bye\r\n");
  ASSERT_TRUE(client.read_until_closed());
  EXPECT_TRUE(client.received().ends_with(expected + "73 de ZEQ-MON\r\n"));

  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
}

TEST(SpotFeed, SixteenClientsKeepUpWithAFloodAndASeventeenthIsRefused) {
  const std::vector<std::string> texts = flood(3000);
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt", "--fast"});
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Client*> all;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<Client>(rig.port));
    ASSERT_TRUE(clients.back()->login("Q" + std::to_string(i) + "USR"));
    all.push_back(clients.back().get());
  }
  Client seventeenth(rig.port);
  ASSERT_TRUE(seventeenth.read_until_closed());
  EXPECT_EQ(seventeenth.received(),
            "Sorry, this spot feed has 16 clients already; try again later.\r\n");

  ASSERT_TRUE(rig.start_monitoring());
  const std::string stream = ded_stream(texts);
  const std::string expected = feed_bytes(stream);
  const auto everyone_has_all = [&] {
    for (Client* c : all) {
      if (c->spots().size() < expected.size()) return false;
    }
    return true;
  };
  ASSERT_TRUE(rig.pump(all, everyone_has_all, 120s));
  for (Client* c : all) {
    EXPECT_EQ(c->spots().size(), expected.size());
    EXPECT_TRUE(c->spots() == expected) << "a client's spots differ";
    EXPECT_FALSE(c->ended());
  }
  std::cout << "[ figures  ] " << texts.size() << " packets, "
            << spot_lines(serial_items(stream)).size() << " spots shown, " << expected.size()
            << " feed bytes to each of " << all.size() << " clients\n";
  rig.expect_logs_and_screen(stream);
  // F10 ends the monitor at once with all sixteen connected.
  const auto pressed = Clock::now();
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(5s), 0);
  EXPECT_LT(Clock::now() - pressed, 3s);
  EXPECT_TRUE(rig.mon->locate("Exiting Zequel Monitor Mode"));
  for (Client* c : all) EXPECT_TRUE(c->read_until_closed(5s));
  expect_terminal_restored(*rig.mon);
}

TEST(SpotFeed, ClientsThatStopReadingVanishFloodOrNeverLogInChangeNothingForTheRest) {
  const std::vector<std::string> texts = flood(4000);
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt", "--fast"});
  Client reader_a(rig.port), reader_b(rig.port);
  ASSERT_TRUE(reader_a.login("Q1A"));
  ASSERT_TRUE(reader_b.login("Q1B"));
  Client stalled(rig.port, true);
  ASSERT_TRUE(stalled.login("Q1STALL"));  // and then never reads again
  {
    Client vanishing(rig.port);
    vanishing.send("Q1VAN");  // half a line, then gone
  }
  {
    Client vanishing(rig.port);
    ASSERT_TRUE(vanishing.login("Q1GONE"));
    vanishing.send("sh/d");
  }
  Client silent(rig.port);  // never logs in
  Client junk(rig.port);
  ASSERT_TRUE(junk.login("Q1JUNK"));
  const pid_t pid = rig.mon->pid();
  const long rss_before = proc_number(pid, "status", "VmRSS:");

  ASSERT_TRUE(rig.start_monitoring());
  // A megabyte of junk while the flood runs: long lines, control bytes, telnet commands.
  std::string megabyte;
  for (int i = 0; megabyte.size() < (1u << 20); ++i) {
    megabyte += std::string(3000, static_cast<char>('A' + i % 26)) + "\xff\xfb\x01\x1b[2J\x07";
    if (i % 3 == 0) megabyte += "\r\n";
  }
  junk.send_later(megabyte);

  const std::string stream = ded_stream(texts);
  const std::string expected = feed_bytes(stream);
  ASSERT_TRUE(rig.pump(
      {&reader_a, &reader_b, &junk, &silent},
      [&] {
        return reader_a.spots().size() >= expected.size() &&
               reader_b.spots().size() >= expected.size() && junk.sent_all() &&
               junk.spots().size() >= expected.size();
      },
      120s));
  EXPECT_TRUE(reader_a.spots() == expected);
  EXPECT_TRUE(reader_b.spots() == expected);
  EXPECT_TRUE(junk.spots() == expected);
  // The client that never logged in got its prompt and nothing more, and is still there.
  EXPECT_EQ(silent.received(), "login: ");
  EXPECT_FALSE(silent.ended());
  rig.expect_logs_and_screen(stream);

  // The stalled client was dropped: it gets what was under way, then the end.
  ASSERT_TRUE(stalled.read_until_closed());
  EXPECT_LT(stalled.spots().size(), expected.size());
  EXPECT_TRUE(expected.starts_with(stalled.spots()));
  const long rss_after = proc_number(pid, "status", "VmRSS:");
  const long rss_peak = proc_number(pid, "status", "VmHWM:");
  std::cout << "[ figures  ] stalled client got " << stalled.spots().size() << " of "
            << expected.size() << " bytes before it was dropped; monitor RSS " << rss_before
            << " kB before, " << rss_after << " kB after, peak " << rss_peak << " kB\n";
  // Bounded: 16 queues of 64 KiB are 1 MiB; the flood and the junk add no
  // more. (Under AddressSanitizer freed memory is held in quarantine, so
  // there the figure is only shown.)
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(rss_after - rss_before, 4 * 1024);
#endif

  // A stop signal ends the monitor at once with clients connected.
  rig.mon->signal(SIGTERM);
  EXPECT_EQ(rig.mon->wait_exit(5s), 0);
  EXPECT_TRUE(reader_a.read_until_closed(5s));
  expect_terminal_restored(*rig.mon);
}

TEST(SpotFeed, AClientThatNeverLogsInIsClosedAfterSixtySeconds) {
  // The one test that takes the real minute: the monitor sleeps through it,
  // so it costs nothing but time next to the other tests.
  FeedRig rig({});
  Client logged_in(rig.port);
  ASSERT_TRUE(logged_in.login("Q1IN"));
  const auto connected = Clock::now();
  Client silent(rig.port);
  ASSERT_TRUE(silent.read_until_text("login: "));
  ASSERT_TRUE(rig.start_monitoring());
  ASSERT_TRUE(silent.read_until_closed(75s));
  const auto waited = Clock::now() - connected;
  EXPECT_GE(waited, 59s);
  EXPECT_LT(waited, 65s);
  EXPECT_EQ(silent.received(), "login: No call sign within 60 seconds; bye.\r\n");
  EXPECT_TRUE(logged_in.read_some(0ms));  // still connected
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
}

TEST(SpotFeed, ListensOnIpv6LoopbackOnlyWhenNamed) {
  const std::vector<std::string> texts = {spot("Q1V6", "10105.0", "Q9SIX", "over ::1, fine")};
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt"}, true);
  Client client(rig.port, false, true);
  ASSERT_TRUE(client.login("Q1V6"));
  // IPv6 only: the same port on 127.0.0.1 has nobody listening.
  EXPECT_THROW(Client(rig.port, false, false), std::runtime_error);
  ASSERT_TRUE(rig.start_monitoring());
  const std::string expected = feed_bytes(ded_stream(texts));
  ASSERT_TRUE(rig.pump({&client}, [&] { return client.spots().size() >= expected.size(); }));
  EXPECT_EQ(client.spots(), expected);
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
}

// The IPv6 wildcard is dual-stack: a client on 127.0.0.1 gets the same spots
// as one on ::1. It listens on every address, so only in a network of its own.
TEST(SpotFeed, ListensForIpv4ClientsTooOnTheIpv6Wildcard) {
  if (const std::string reason = enter_private_network(); !reason.empty()) GTEST_SKIP() << reason;
  const std::vector<std::string> texts = {spot("Q1V4", "14074.0", "Q9ANY", "both ways")};
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt"}, true, "[::]:");
  Client v4(rig.port);
  Client v6(rig.port, false, true);
  ASSERT_TRUE(v4.login("Q1VF"));
  ASSERT_TRUE(v6.login("Q1VS"));
  ASSERT_TRUE(rig.start_monitoring());
  const std::string expected = feed_bytes(ded_stream(texts));
  ASSERT_TRUE(rig.pump({&v4, &v6}, [&] {
    return v4.spots().size() >= expected.size() && v6.spots().size() >= expected.size();
  }));
  EXPECT_EQ(v4.spots(), expected);
  EXPECT_EQ(v6.spots(), expected);
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
}

TEST(SpotFeed, WithoutTheSettingNothingListens) {
  TempDir dir;
  DedTnc tnc = start_ded_tnc(dir, {});
  Options options;
  options.argv = {build_path("zeq-mon")};
  options.env = {"ZEQ_COM1=" + tnc.slave, "ZEQ_FEED"};
  options.cwd = dir.path();
  Terminal mon(options);
  ASSERT_TRUE(mon.shows("log all incoming data from the TNC? (N/y)"));
  EXPECT_TRUE(tcp_inodes(mon.pid()).empty());
  EXPECT_TRUE(socket_inodes(mon.pid()).empty());

  // The same look finds the feed when it is on: one listening TCP socket.
  FeedRig rig({});
  EXPECT_EQ(tcp_inodes(rig.mon->pid()).size(), 1u);
}

struct BadSetting {
  const char* label;
  // "BUSY": a port this test is listening on; "BROADCAST": the broadcast
  // address of a network this computer is on, port 7300.
  std::string value;
  std::string reason;
};

// The broadcast address of an IPv4 network an interface here is on, if any.
std::optional<std::string> network_broadcast() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (const ifaddrs* i = interfaces; i != nullptr && !found; i = i->ifa_next) {
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr != nullptr &&
        i->ifa_broadaddr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN];
      const auto* in4 = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
      if (in4->sin_addr.s_addr != htonl(INADDR_BROADCAST) &&
          ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text) != nullptr) {
        found = text;
      }
    }
  }
  ::freeifaddrs(interfaces);
  return found;
}

class BadSettingTest : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadSettingTest, EndsWithTheReasonBeforeTakingTheTerminal) {
  const BadSetting& c = GetParam();
  std::string value = c.value;
  int busy = -1;
  if (value == "BUSY") {
    busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&sa), &length), 0);
    value = std::to_string(ntohs(sa.sin_port));
  }
  std::string reason = c.reason;
  if (value == "BROADCAST") {
    const std::optional<std::string> broadcast = network_broadcast();
    if (!broadcast) GTEST_SKIP() << "no interface here is on a broadcast network";
    value = *broadcast + ":7300";
    reason = "cannot listen on " + value + ": Cannot assign requested address";
  }
  TempDir dir;
  Options options;
  options.argv = {build_path("zeq-mon")};
  options.env = {"ZEQ_FEED=" + value};
  options.cwd = dir.path();
  Terminal mon(options);
  EXPECT_EQ(mon.wait_exit(), 2);
  if (busy >= 0) ::close(busy);
  if (busy >= 0) reason = "cannot listen on 127.0.0.1:" + value + ": Address already in use";
  const std::string expected = "zeq-mon: ZEQ_FEED=" + value + ": " + reason;
  EXPECT_TRUE(mon.locate(expected.substr(0, 79))) << mon.screen_text();
  // Only that line: the terminal was never cleared, switched or set raw.
  EXPECT_EQ(mon.output(), expected + "\r\n");
  expect_terminal_restored(mon);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadSettingTest,
    ::testing::Values(
        BadSetting{"NotAPort", "telnet", "the port must be a number from 1 to 65535"},
        BadSetting{"PortZero", "0", "the port must be a number from 1 to 65535"},
        BadSetting{"HostName", "localhost:7300",
                   "\"localhost\" is not a numeric IPv4 address (write an IPv6 address as "
                   "[::1]:PORT)"},
        BadSetting{"BareIpv6", "::1:7300",
                   "an IPv6 address must be written in brackets, as [::1]:PORT"},
        BadSetting{"ForeignAddress", "192.0.2.1:7300",
                   "cannot listen on 192.0.2.1:7300: Cannot assign requested address"},
        BadSetting{"LimitedBroadcast", "255.255.255.255:7300",
                   "cannot listen on 255.255.255.255:7300: Cannot assign requested address"},
        BadSetting{"Ipv4Multicast", "224.0.0.1:7300",
                   "cannot listen on 224.0.0.1:7300: Cannot assign requested address"},
        BadSetting{"Ipv6Multicast", "[ff02::1]:7300",
                   "cannot listen on [ff02::1]:7300: Cannot assign requested address"},
        BadSetting{"NetworkBroadcast", "BROADCAST", ""}, BadSetting{"PortInUse", "BUSY", ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zeq::e2e
