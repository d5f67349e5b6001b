// End-to-end tests of the spot feed (ZEQ_FEED): zeq-mon against tnc-sim,
// with loopback telnet clients in the test. A client logs in and gets every
// shown spot as the whole line the TNC sent, in order, made safe, repeats
// left out; a client that logs in late gets the last spots it asks for with
// sh/dx, each request answered whole, long lines and two big answers in a
// row too, and clients that log in and ask during a flood get the stream in
// order with each answer at its place; 16 clients keep up with a flood and a
// 17th is refused; clients that stop reading, vanish, send junk or never log
// in change nothing for the others, nor for the monitor's screen and logs;
// a client that sends no call is closed at the login time; a bad setting
// ends the monitor before it takes the terminal; and without the setting
// nothing listens.
//
// A flood that clients in this test's one thread must keep up with is paced
// (tnc-sim --cps, --batch), far above any radio channel: unpaced, the monitor can
// publish more than a client's queue and socket buffers hold while this
// thread is busy with the terminal or not scheduled, and the feed rightly
// drops a client that falls that far behind.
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
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "feed_peer.h"
#include "harness.h"
#include "hostile_spots.h"
#include "monitor_run.h"
#include "traffic_model.h"

namespace zeq::e2e {
namespace {

// The one line a client gets for a command the feed does not know.
const std::string kUnknown =
    "Sorry, this feed knows only sh/dx [N] [on BAND] [CALL], sh/dxcc PREFIX-OR-CALL, bye and "
    "quit.\r\n";

using Clock = std::chrono::steady_clock;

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

// The lines of `text`, each with its CR LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  return lines;
}

// The lines `from` up to before `to` of `lines`, joined.
std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) out += lines[i];
  return out;
}

// Where each line of `got` is in `sent` (whose lines all differ), after
// checking that every line of `got` is one of them and, unless `repeats`,
// none came twice.
::testing::AssertionResult positions(const std::vector<std::string>& sent,
                                     const std::vector<std::string>& got,
                                     std::vector<std::size_t>& at, bool repeats = false) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < sent.size(); ++i) index[sent[i]] = i;
  std::set<std::size_t> seen;
  at.clear();
  for (const std::string& line : got) {
    const auto found = index.find(line);
    if (found == index.end()) return ::testing::AssertionFailure() << "not sent: " << line;
    if (!seen.insert(found->second).second && !repeats) {
      return ::testing::AssertionFailure() << "got twice: " << line;
    }
    at.push_back(found->second);
  }
  return ::testing::AssertionSuccess();
}

// True when `at` counts up by one from at[from] to at[to - 1].
bool consecutive(const std::vector<std::size_t>& at, std::size_t from, std::size_t to) {
  for (std::size_t i = from + 1; i < to; ++i) {
    if (at[i] != at[i - 1] + 1) return false;
  }
  return true;
}

// A client that logged in while the spots of `sent` flowed and asked for
// `count` of them later got: the stream from its login up to its request,
// the answer (the last `count` spots at the request, oldest first, whether
// the stream had sent them or not), then the rest of the stream to the end.
// As the answer ends with the spot before the request, answer and stream
// after it are one run. Returns how many lines the answer held (0 when the
// request came at the login, so that all is one run).
::testing::AssertionResult stream_reply_stream(const std::vector<std::string>& sent,
                                               const std::vector<std::string>& got,
                                               std::size_t count, std::size_t& reply) {
  std::vector<std::size_t> at;
  if (auto r = positions(sent, got, at, true); !r) return r;
  if (at.empty() || at.back() + 1 != sent.size()) {
    return ::testing::AssertionFailure() << "the stream did not reach the last spot";
  }
  std::size_t gap = 1;
  while (gap < at.size() && at[gap] == at[gap - 1] + 1) ++gap;
  reply = 0;
  if (gap == at.size()) return ::testing::AssertionSuccess();
  // Stream [at[0], request), answer [first, request), stream [request, end).
  const std::size_t request = at[gap - 1] + 1;
  const std::size_t first = request >= count ? request - count : 0;
  if (at[gap] != first) {
    return ::testing::AssertionFailure()
           << "the answer began at spot " << at[gap] << ", not at " << first
           << " (the request came after spot " << request - 1 << ")";
  }
  if (!consecutive(at, gap, at.size())) {
    return ::testing::AssertionFailure() << "the answer and the stream after it are not one run";
  }
  reply = request - first;
  return ::testing::AssertionSuccess();
}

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

// The monitor with its feed on a free loopback port, against a simulated
// WA8DED TNC, started up to the first question of the dialog (by then the
// feed is listening).
class FeedRig : public MonitorRun {
 public:
  explicit FeedRig(std::vector<std::string> sim_args, bool ipv6 = false, std::string host = {},
                   std::vector<std::string> env = {})
      : MonitorRun(Setup()
                       .with_sim(ded_sim(std::move(sim_args)))
                       .with_feed(ipv6, std::move(host))
                       .with_env(std::move(env))) {}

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

  // With `early` logged in before the first spot, starts monitoring `texts`
  // and reads until it has every one: `lines` gets the feed's lines, one a
  // spot.
  ::testing::AssertionResult feed_every_spot(Client& early, const std::vector<std::string>& texts,
                                             std::vector<std::string>& lines) {
    if (!early.login("Q1EARLY")) return ::testing::AssertionFailure() << "no login";
    if (!start_monitoring()) return ::testing::AssertionFailure() << "no monitoring";
    const std::string expected = feed_bytes(ded_stream(texts));
    lines = lines_of(expected);
    if (lines.size() != texts.size()) {
      return ::testing::AssertionFailure() << lines.size() << " lines for " << texts.size();
    }
    if (!pump({&early}, [&] { return early.spots().size() >= expected.size(); })) {
      return ::testing::AssertionFailure() << "the early client got " << early.spots().size()
                                           << " of " << expected.size() << " bytes";
    }
    return ::testing::AssertionSuccess();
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

  // A backlog request is answered whole although this client had every spot
  // (fewer than ten were shown); another command gets one line saying so;
  // bye ends the session.
  client.send("sh/dx\r\nSHOW/DX 100\r\nset/nobeep\r\n");
  client.send("bye\r\n");
  ASSERT_TRUE(client.read_until_closed());
  ASSERT_LT(lines_of(expected).size(), 10u);
  EXPECT_TRUE(
      client.received().ends_with(expected + expected + expected + kUnknown + "73 de ZEQ-MON\r\n"));

  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
}

TEST(SpotFeed, SixteenClientsKeepUpWithAFloodAndASeventeenthIsRefused) {
  // Paced as the flood of the next test (see the top of this file).
  const std::vector<std::string> texts = flood(3000);
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt", "--cps", "120000", "--batch", "1"});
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
  // Up to 120 KB a second on the link, a packet a millisecond at most (see
  // the top of this file).
  const std::vector<std::string> texts = flood(4000);
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt", "--cps", "120000", "--batch", "1"});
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
      120s))
      << "got " << reader_a.spots().size() << " and " << reader_b.spots().size()
      << " bytes (ended: " << reader_a.ended() << reader_b.ended() << "), the junk client "
      << junk.spots().size() << " (ended: " << junk.ended() << ") of " << expected.size();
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

TEST(SpotFeed, ALateClientGetsTheLastSpotsItAsksForOldestFirstEachTime) {
  std::vector<std::string> texts;
  for (int i = 0; i < 130; ++i) {
    const std::string n = std::to_string(i);
    texts.push_back(spot("Q" + std::to_string(i % 10) + "BL", std::to_string(14000 + i) + ".0",
                         "Q9B" + n, i % 3 == 0 ? "up " + n + ", pse QRX" : "cq\a " + n));
  }
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt", "--fast"});
  Client early(rig.port);
  std::vector<std::string> lines;
  ASSERT_TRUE(rig.feed_every_spot(early, texts, lines));
  ASSERT_EQ(early.spots(), feed_bytes(ded_stream(texts)));

  // Logged in after the last spot: each request is answered whole, as a
  // cluster node answers, whatever came before.
  Client late(rig.port);
  ASSERT_TRUE(late.login("q2late"));
  const std::size_t n = lines.size();
  // Requests that send nothing go with one that does, or with bye, so that
  // nothing is waited for blindly.
  struct Ask {
    const char* request;
    std::string reply;
  };
  std::string all;
  for (const Ask& ask :
       {Ask{"sh/dx\r\n", joined(lines, n - 10, n)}, Ask{"sh/dx 25\r\n", joined(lines, n - 25, n)},
        Ask{"sh/dx 4\r\nShow/Dx 25\r\n", joined(lines, n - 4, n) + joined(lines, n - 25, n)},
        Ask{"sh/dx bogus\r\nsh/dx25\r\nsh/wwv\r\nSH/DX 500\r\n",
            kUnknown + kUnknown + joined(lines, n - 100, n)},
        Ask{"sh/dx 0\r\nsh/dx 100\r\nbye\r\n", joined(lines, n - 100, n) + "73 de ZEQ-MON\r\n"}}) {
    const std::size_t before = late.spots().size();
    late.send(ask.request);
    ASSERT_TRUE(late.read_until_size(late.received().size() + ask.reply.size())) << ask.request;
    EXPECT_EQ(late.spots().substr(before), ask.reply) << ask.request;
    all += ask.reply;
  }
  EXPECT_TRUE(late.read_until_closed());
  EXPECT_EQ(late.spots(), all);
  // Whole lines as the stream sent them: commas and all, BEL left out.
  EXPECT_NE(late.spots().find(on_the_wire(texts[n - 1])), std::string::npos);
  EXPECT_NE(late.spots().find(on_the_wire(texts[n - 2])), std::string::npos);

  // A client that logs in and asks at once, as a logger does at its login.
  Client at_once(rig.port);
  ASSERT_TRUE(at_once.read_until_text("login: "));
  at_once.send("Q3NOW\r\nsh/dx 7\r\n");
  ASSERT_TRUE(at_once.read_until_text(greeting("Q3NOW")));
  ASSERT_TRUE(at_once.read_until_size(at_once.received().find(".\r\n") + 3 +
                                      joined(lines, n - 7, n).size()));
  EXPECT_EQ(at_once.spots(), joined(lines, n - 7, n));
  rig.expect_logs_and_screen(ded_stream(texts));
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
}

// Anyone on the air can send a spot with 900 bytes of notes: a hundred of
// them are more than a client's queue holds, and a client that asks for
// them and reads gets them all, twice for two requests in a row.
// The feed answers as a node does: sh/dx by the whole call (a pattern),
// by band, with a count, together; sh/dxcc by the entity of the country file
// (hamradio-files' cty.dat, read by default); a command it does not know
// gets one line.
TEST(SpotFeed, AnswersShDxByCallBandAndCountShDxccAndSaysSoForAnUnknownCommand) {
  const std::vector<std::string> texts = {
      spot("Q1AB", "14025.0", "PJ7/W1ABCD", "CW, up 2"),  // 0
      spot("Q2AB", "50110.0", "VP8LDX", "FT8"),           // 1
      spot("Q3AB", "14026.0", "PJ7/W1ABXY", "CW"),        // 2: the same cut as 0
      spot("Q4AB", "14260.0", "DL1ABC/MM", "SSB"),        // 3
      spot("Q5AB", "50313.0", "DL1ABC/MM", "FT8, -12"),   // 4
      spot("Q6AB", "7010.0", "PJ7/W1ABCD", "CW"),         // 5
  };
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt", "--fast"});
  Client early(rig.port);
  std::vector<std::string> lines;
  ASSERT_TRUE(rig.feed_every_spot(early, texts, lines));
  const auto of = [&](std::initializer_list<std::size_t> numbers) {
    std::string out;
    for (std::size_t n : numbers) out += lines[n];
    return out;
  };
  Client late(rig.port);
  ASSERT_TRUE(late.login("Q2LATE"));
  struct Ask {
    const char* request;
    std::string reply;
  };
  // A query that matches nothing sends nothing, so it goes with one that does.
  for (const Ask& ask :
       {Ask{"sh/dx PJ7/W1ABCD\r\n", of({0, 5})}, Ask{"sh/dx pj7/w1ab*\r\n", of({0, 2, 5})},
        Ask{"sh/dx on 6m\r\n", of({1, 4})}, Ask{"SH/DX 1 */MM\r\n", of({4})},
        Ask{"sh/dx */mm on 20m 5\r\n", of({3})}, Ask{"sh/dx on 2m\r\nsh/dx 2\r\n", of({4, 5})},
        // The backlog's spots of one entity of the country file, named by
        // its prefix or by a call in it.
        Ask{"sh/dxcc VP8\r\n", of({1})}, Ask{"sh/dxcc pj7/w1xyz 2\r\n", of({2, 5})},
        Ask{"sh/dxcc QQ9\r\n", "Sorry, that is in no entity of the country file.\r\n"},
        Ask{"set/page 0\r\n", kUnknown},
        Ask{"sh/dx on 11m\r\nbye\r\n", kUnknown + "73 de ZEQ-MON\r\n"}}) {
    const std::size_t before = late.spots().size();
    late.send(ask.request);
    ASSERT_TRUE(late.read_until_size(late.received().size() + ask.reply.size()))
        << ask.request << test::shown(late.received());
    EXPECT_EQ(late.spots().substr(before), ask.reply) << ask.request;
  }
  EXPECT_TRUE(late.read_until_closed());
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
}

TEST(SpotFeed, AClientThatReadsGetsBigAnswersWholeTwoInARow) {
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    texts.push_back(spot("Q" + std::to_string(i % 10) + "LN", std::to_string(14000 + i) + ".0",
                         "Q9L" + n, "long " + n) +
                    " " + std::string(900, static_cast<char>('a' + i % 26)));
  }
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt", "--fast"});
  ASSERT_TRUE(rig.start_monitoring());
  const std::string expected = feed_bytes(ded_stream(texts));
  ASSERT_EQ(lines_of(expected).size(), 100u);
  ASSERT_GT(expected.size(), 90000u);
  ASSERT_TRUE(rig.mon->shows("Q9L99"));
  ASSERT_TRUE(wait_file(
      rig.dir / "DX.LOG",
      [&](const std::string& log) { return log.find("Q9L99") != std::string::npos; }, 20s));
  Client client(rig.port);
  ASSERT_TRUE(client.login("Q1BIG"));
  client.send("sh/dx 100\r\nsh/dx 100\r\n");
  ASSERT_TRUE(rig.pump(
      {&client}, [&] { return client.ended() || client.spots().size() >= 2 * expected.size(); }));
  EXPECT_FALSE(client.ended()) << "dropped after " << client.spots().size() << " bytes";
  EXPECT_TRUE(client.spots() == expected + expected) << "the answers differ";
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
}

TEST(SpotFeed, ClientsThatLogInAndAskDuringAFloodGetTheStreamInOrderAndEachAnswerAtItsPlace) {
  // About 40 KiB a second of distinct spots, some with commas, for some seconds.
  const std::vector<std::string> texts = flood(2000);
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(texts));
  FeedRig rig({"--traffic", files / "traffic.txt", "--cps", "40000"});
  Client early(rig.port);
  ASSERT_TRUE(early.login("Q1EARLY"));
  ASSERT_TRUE(rig.start_monitoring());
  const std::string expected = feed_bytes(ded_stream(texts));
  const std::vector<std::string> lines = lines_of(expected);
  ASSERT_TRUE(rig.pump({&early}, [&] { return lines_of(early.spots()).size() >= 400; }));

  // Mid-flood: one logs in and asks in one write (a logger at its login),
  // one asks a little after its login, others only log in, one by one.
  Client at_once(rig.port), asks_later(rig.port);
  at_once.send_later("Q2NOW\r\nsh/dx 50\r\n");
  asks_later.send_later("Q3LATER\r\n");
  std::vector<std::unique_ptr<Client>> joiners;
  std::vector<Client*> all = {&early, &at_once, &asks_later};
  ASSERT_TRUE(rig.pump(all, [&] { return lines_of(asks_later.spots()).size() >= 3; }));
  asks_later.send_later("sh/dx 100\r\n");
  for (int i = 0; i < 4; ++i) {
    joiners.push_back(std::make_unique<Client>(rig.port));
    joiners.back()->send_later("Q4J" + std::to_string(i) + "\r\n");
    all.push_back(joiners.back().get());
    const std::size_t now = lines_of(early.spots()).size();
    ASSERT_TRUE(rig.pump(all, [&] { return lines_of(early.spots()).size() >= now + 150; }));
  }
  const auto everyone_has_the_last = [&] {
    for (Client* c : all) {
      if (!c->spots().ends_with(lines.back())) return false;
    }
    return true;
  };
  ASSERT_TRUE(rig.pump(all, everyone_has_the_last, 120s));
  EXPECT_TRUE(early.spots() == expected);

  // Logged in and asked at once: the 50 before its login, then the stream
  // (should the request have been read after a spot or two, those come
  // with the stream and again in the answer).
  std::vector<std::size_t> at;
  const std::vector<std::string> got = lines_of(at_once.spots());
  std::size_t reply = 0;
  EXPECT_TRUE(stream_reply_stream(lines, got, 50, reply));
  ASSERT_TRUE(positions(lines, got, at, true));
  const std::size_t first_at_once = at.front();
  EXPECT_GT(first_at_once, 0u);
  EXPECT_GT(got.size(), 50u) << "logged in after the flood";
  EXPECT_TRUE(stream_reply_stream(lines, lines_of(asks_later.spots()), 100, reply));
  for (const auto& joiner : joiners) {
    const std::vector<std::string> joined_lines = lines_of(joiner->spots());
    ASSERT_TRUE(positions(lines, joined_lines, at));
    EXPECT_TRUE(consecutive(at, 0, at.size()));
    EXPECT_LT(joined_lines.size(), lines.size()) << "logged in before the flood";
    EXPECT_FALSE(joiner->ended());
  }
  std::cout << "[ figures  ] " << lines.size()
            << " spots; logged in and asked at once: " << got.size() << " lines from spot "
            << first_at_once << "; asked later: " << reply << " lines in the reply\n";
  rig.expect_logs_and_screen(ded_stream(texts));
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
}

TEST(SpotFeed, AClientThatNeverLogsInIsClosedAtTheLoginTime) {
  // The monitor sleeps in its wait and wakes for the feed's deadline; the
  // login time is set short (60 s unless set).
  FeedRig rig({}, false, {}, {"ZEQ_FEED_LOGIN=3"});
  Client logged_in(rig.port);
  ASSERT_TRUE(logged_in.login("Q1IN"));
  const auto connected = Clock::now();
  Client silent(rig.port);
  ASSERT_TRUE(silent.read_until_text("login: "));
  ASSERT_TRUE(rig.start_monitoring());
  ASSERT_TRUE(silent.read_until_closed(15s));
  const auto waited = Clock::now() - connected;
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 8s);
  EXPECT_EQ(silent.received(), "login: No call sign within 3 seconds; bye.\r\n");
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

// An address that this computer does not have yet (a LAN address that DHCP
// brings after a boot) is listened on without error, and a client reaches
// the feed on it once the address comes. In a network of its own, where the
// test may add the address.
TEST(SpotFeed, ListensOnAnAddressThatComesLater) {
  if (const std::string reason = enter_private_network(); !reason.empty()) GTEST_SKIP() << reason;
  struct Case {
    const char* label;
    std::string feed_host;  // as ZEQ_FEED writes it, with its colon
    std::string host;       // as the client connects to it
    std::vector<std::string> add;
    int family;
  };
  const Case cases[] = {
      {"Ipv4", "192.0.2.1:", "192.0.2.1", {"192.0.2.1/32", "dev", "lo"}, AF_INET},
      {"Ipv6",
       "[2001:db8::1]:",
       "2001:db8::1",
       {"2001:db8::1/128", "dev", "lo", "nodad"},
       AF_INET6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // MonitorRun throws when the monitor ends (status 2) instead of asking.
    MonitorRun run(MonitorRun::Setup().with_feed(c.family == AF_INET6, c.feed_host));
    ASSERT_TRUE(run.mon->shows(kAllQuestion)) << run.mon->screen_text();
    std::vector<std::string> argv = {"/usr/sbin/ip", "address", "add"};
    argv.insert(argv.end(), c.add.begin(), c.add.end());
    Process ip(argv);
    ASSERT_EQ(ip.wait_exit(), 0) << "ip address add failed";
    sockaddr_storage where{};
    socklen_t length = 0;
    if (c.family == AF_INET) {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&where);
      in4->sin_family = AF_INET;
      in4->sin_port = htons(static_cast<std::uint16_t>(run.port));
      ::inet_pton(AF_INET, c.host.c_str(), &in4->sin_addr);
      length = sizeof *in4;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(static_cast<std::uint16_t>(run.port));
      ::inet_pton(AF_INET6, c.host.c_str(), &in6->sin6_addr);
      length = sizeof *in6;
    }
    // The kernel may take a moment to route to an address just added (IPv6
    // on a loopback brought up just before): until it does, the connect is
    // unreachable, so it is tried again for a while.
    int fd = -1;
    int error = 0;
    for (const auto until = std::chrono::steady_clock::now() + 5s;;) {
      fd = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&where), length) == 0) break;
      error = errno;
      ::close(fd);
      fd = -1;
      if (error != ENETUNREACH || std::chrono::steady_clock::now() >= until) break;
      ::poll(nullptr, 0, 50);
    }
    ASSERT_GE(fd, 0) << strerror(error);
    std::string got;
    for (int i = 0; i < 100 && got.find("login: ") == std::string::npos; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_NE(got.find("login: "), std::string::npos) << got;
    Process del({"/usr/sbin/ip", "address", "del", c.add[0], "dev", "lo"});
    del.wait_exit();
  }
}

TEST(SpotFeed, WithoutTheSettingNothingListens) {
  MonitorRun run(MonitorRun::Setup().with_env({"ZEQ_FEED"}));
  ASSERT_TRUE(run.mon->shows(kAllQuestion));
  EXPECT_TRUE(tcp_inodes(run.mon->pid()).empty());
  EXPECT_TRUE(socket_inodes(run.mon->pid()).empty());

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
  // No configuration and no TNC: the setting is refused before either.
  MonitorRun::Setup setup = MonitorRun::Setup()
                                .with_config(std::nullopt)
                                .without_tnc()
                                .with_env({"ZEQ_COM1", "ZEQ_FEED=" + value});
  setup.stderr_on_terminal = true;
  MonitorRun run(setup);
  Terminal& mon = *run.mon;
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
        BadSetting{"HostName", "example.org:7300",
                   "\"example.org\" is not a numeric IPv4 address (write an IPv6 address as "
                   "[::1]:PORT)"},
        BadSetting{"BareIpv6", "::1:7300",
                   "an IPv6 address must be written in brackets, as [::1]:PORT"},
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
