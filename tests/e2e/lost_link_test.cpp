// End-to-end tests of a TNC that goes away while the monitor runs and comes
// back: a text TNC on TCP that closes, resets, or is silently black-holed
// (the loopback of a network namespace of the test's own taken down, so only
// a keepalive probe can tell); a KISS TNC on TCP that closes; a device path
// that is a symlink to a pseudo-terminal whose master closes and is then
// pointed at a new one. The monitor shows the loss line and waits, reopens
// the same address, shows the port line and initialises the TNC again, and
// goes on with its logs, its screen and its repeat memory. F10 and SIGTERM
// end it at once while it waits, and it wakes only for its tries. At start a
// TNC that cannot be opened still ends it, unless the start is one that waits
// (the unattended start, played by tests/e2e/programs/waiting_monitor).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"
#include "monitor_run.h"
#include "scripted_tnc.h"
#include "traffic_model.h"

namespace {

using namespace zeq::e2e;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLost = "TNC link lost; waiting for it to return";
constexpr std::string_view kPortLine = "TNC is on COM1:9600,n,8,1";
constexpr std::string_view kTaprInit = "\x03\x03\x03HEADERLN ON\rMON ON\rMCOM OFF\r";
constexpr std::string_view kDedInit = "\x1bMIU\r";

// What the TNC sends before its loss: two spots, then the start of a spot
// line that the loss cuts off.
const std::string kBefore =
    "N0CALL>CQ: hello, world\r\n" + cluster_spot("Q2AB", "14025.0", "Q9XYZ", "599 in Q1", "1200Z") +
    "\r\n" + cluster_spot("Q3CD", "7012.5", "Q8KL", "QSX up 2, pse QRX", "1201Z") + "\r\n" +
    "DX de Q7CUT:   28000.0  Q1CUT";
// What the TNC cut off (the item reader drops the blanks before an item).
const std::string kCut = "DX de Q7CUT:   28000.0  Q1CUT";
// After the return: a repeat of the last whole spot, which the repeat memory
// drops, then two new spots.
const std::string kAfter = "N0CALL>CQ:\r\n" +
                           cluster_spot("Q3CD", "7012.5", "Q8KL", "QSX up 2, pse QRX", "1201Z") +
                           "\r\n" + cluster_spot("Q4EF", "21074.0", "Q7MN", "FT8", "1202Z") +
                           "\r\n" + cluster_spot("Q5GH", "3525.0", "Q6OP", "cw", "1203Z") + "\r\n";

// The items of both sides, with the cut item between them as the all-data
// log holds it.
std::vector<std::string> logged_items(std::string_view before, std::string_view cut,
                                      std::string_view after) {
  std::vector<std::string> items = serial_items(before);
  if (!cut.empty()) items.emplace_back(cut);
  for (std::string& item : serial_items(after)) items.push_back(std::move(item));
  return items;
}

// The spot lines of both sides: the cut item is never handed on.
std::vector<std::string> shown_spots(std::string_view before, std::string_view after) {
  std::vector<std::string> items = serial_items(before);
  for (std::string& item : serial_items(after)) items.push_back(std::move(item));
  return spot_lines(items);
}

// The first 24 rows: the spots before, the loss line, the port line, the spots after.
std::vector<std::string> expected_window(std::string_view before, std::string_view after) {
  const std::vector<std::string> spots = shown_spots(before, after);
  const std::size_t first = spot_lines(serial_items(before)).size();
  std::vector<std::string> lines(spots.begin(), spots.begin() + static_cast<long>(first));
  lines.emplace_back(kLost);
  lines.emplace_back(kPortLine);
  lines.insert(lines.end(), spots.begin() + static_cast<long>(first), spots.end());
  return screen_rows(lines);
}

bool window_is(const Terminal& t, const std::vector<std::string>& rows) {
  for (std::size_t r = 0; r < rows.size() && r < 24; ++r) {
    if (t.row(static_cast<int>(r) + 1) != rows[r]) return false;
  }
  return true;
}

// The run of these tests: ZEQ-MON.CFG for a TNC of `type` on COM1 at 9600
// baud, the TNC the test's own (start_on() names it), standard error on the
// terminal.
MonitorRun::Setup own_tnc_setup(char type) {
  MonitorRun::Setup setup = MonitorRun::Setup()
                                .with_config(canonical_config("1", "9600", std::string(1, type)))
                                .without_tnc()
                                .deferred();
  setup.stderr_on_terminal = true;
  return setup;
}

// Both logs on (ALL.TXT, DX.TXT), sound off; the first question may wait
// for the TNC's commands to be sent.
Answers both_logs() {
  Answers a = logs_to("ALL.TXT", "DX.TXT");
  a.first_question = 20s;
  return a;
}

// Lets the terminal take the program's output for `span` without waiting
// for any state: the program is meant to stay still meanwhile.
void idle(Terminal& term, Millis span) {
  term.wait_for([](const Terminal&) { return false; }, span);
}

// Checks both logs against the model of both sides and the cut item.
void expect_logs(const TempDir& dir, std::string_view before, std::string_view cut,
                 std::string_view after) {
  const std::string want_all = as_log(logged_items(before, cut, after));
  const std::string want_spots = as_log(shown_spots(before, after));
  EXPECT_TRUE(wait_file(dir / "ALL.TXT", [&](const std::string& s) { return s == want_all; }))
      << read_file(dir / "ALL.TXT");
  EXPECT_TRUE(wait_file(dir / "DX.TXT", [&](const std::string& s) { return s == want_spots; }))
      << read_file(dir / "DX.TXT");
}

// ---------------------------------------------------------------------------
// A text TNC on TCP whose peer closes or resets

struct PeerEnd {
  const char* name;
  Ending ending;
};

class TextTncGoesAway : public ::testing::TestWithParam<PeerEnd> {};

TEST_P(TextTncGoesAway, MonitorWaitsReconnectsAndInitialisesItAgain) {
  MonitorRun run(own_tnc_setup('A'));
  const TempDir& dir = run.dir;
  const std::string init(kTaprInit);
  ScriptedTnc tnc({{init, kBefore, GetParam().ending}, {init, kAfter, Ending::hold}});
  run.start_on("tcp:127.0.0.1:" + std::to_string(tnc.port()));
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows(kPortLine));
  // The TNC sends once it has its commands, which the monitor sends before
  // its dialog, and goes away at once: the loss waits in the receive buffer.
  ASSERT_TRUE(answer_dialog(term, both_logs()));
  const std::vector<std::string> rows = expected_window(kBefore, kAfter);
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) { return window_is(t, rows); }, 30s))
      << term.screen_text();
  expect_logs(dir, kBefore, kCut, kAfter);
  EXPECT_EQ(rtrim(term.row(25)), "ALL to ALL.TXT  DX to DX.TXT  ZEQ-MON v0.20; F10 to exit.");
  EXPECT_EQ(tnc.connections(), 2u);

  term.press("F10");
  EXPECT_EQ(term.wait_exit(5s), 0) << term.screen_text();
  // The returned TNC got the whole initialisation again, byte for byte.
  EXPECT_EQ(tnc.received_all(0), init);
  EXPECT_EQ(tnc.received_all(1), init);
  // Neither log holds any text of the loss.
  EXPECT_EQ(read_file(dir / "ALL.TXT").find("lost"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ends, TextTncGoesAway,
                         ::testing::Values(PeerEnd{"Closes", Ending::close},
                                           PeerEnd{"Resets", Ending::reset}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A KISS TNC on TCP that closes and comes back: never sent a byte.

TEST(KissTncGoesAway, MonitorReconnectsAndSendsItNothing) {
  MonitorRun run(own_tnc_setup('A'));
  const TempDir& dir = run.dir;
  const std::vector<std::string> before = {cluster_spot("Q2AB", "14025.0", "Q9XYZ", "599", "1200Z"),
                                           cluster_spot("Q3CD", "7012.5", "Q8KL", "cw", "1201Z")};
  const std::vector<std::string> after = {cluster_spot("Q3CD", "7012.5", "Q8KL", "cw", "1201Z"),
                                          cluster_spot("Q4EF", "21074.0", "Q7MN", "FT8", "1202Z")};
  // A KISS TNC is sent nothing, so it sends at once.
  ScriptedTnc tnc({{"", kiss_frames(before), Ending::hold}, {"", kiss_frames(after)}});
  run.start_on("kiss-tcp:127.0.0.1:" + std::to_string(tnc.port()));
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, both_logs()));
  const std::string last_before = spot_lines(serial_items(kiss_text(before))).back();
  ASSERT_TRUE(term.wait_text(last_before.substr(0, 40), 20s)) << term.screen_text();
  tnc.end(0, Ending::close);
  const std::vector<std::string> rows = expected_window(kiss_text(before), kiss_text(after));
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) { return window_is(t, rows); }, 30s))
      << term.screen_text();
  expect_logs(dir, kiss_text(before), "", kiss_text(after));
  term.press("F10");
  EXPECT_EQ(term.wait_exit(5s), 0) << term.screen_text();
  EXPECT_EQ(tnc.received_all(0), "");
  EXPECT_EQ(tnc.received_all(1), "");
}

// ---------------------------------------------------------------------------
// A peer that goes silent without a word: only keepalive can tell.

TEST(SilentPeer, KeepaliveFindsItDeadAndTheMonitorReconnectsWhenItIsBack) {
  if (const std::string reason = enter_private_network(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  ASSERT_EQ(set_loopback(true), "");
  MonitorRun run(own_tnc_setup('A'));
  const TempDir& dir = run.dir;
  const std::string init(kTaprInit);
  // The first connection stays open on the TNC's side: it never closes.
  ScriptedTnc tnc({{init, kBefore, Ending::hold}, {init, kAfter, Ending::hold}});
  run.setup.env = {"ZEQ_KEEPALIVE=1,1,2"};
  run.start_on("tcp:127.0.0.1:" + std::to_string(tnc.port()));
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, both_logs()));
  const std::string last_before = spot_lines(serial_items(kBefore)).back();
  ASSERT_TRUE(term.wait_text(last_before.substr(0, 40), 20s)) << term.screen_text();
  // A quiet channel is not a loss: with the peer there, its probes are answered.
  idle(term, 4s);
  EXPECT_FALSE(term.locate(kLost)) << term.screen_text();

  // Packets are now dropped: neither side sees a FIN or a reset.
  ASSERT_EQ(set_loopback(false), "");
  const auto dropped = Clock::now();
  const bool lost = term.wait_text(kLost, 20s);
  const auto noticed = Clock::now() - dropped;
  ASSERT_EQ(set_loopback(true), "");
  ASSERT_TRUE(lost) << term.screen_text();
  std::cout << "silent peer noticed after " << std::chrono::duration_cast<Millis>(noticed).count()
            << " ms\n";

  const std::vector<std::string> rows = expected_window(kBefore, kAfter);
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) { return window_is(t, rows); }, 60s))
      << term.screen_text();
  expect_logs(dir, kBefore, kCut, kAfter);
  term.press("F10");
  EXPECT_EQ(term.wait_exit(5s), 0) << term.screen_text();
  EXPECT_EQ(tnc.received(1, init.size()), init);
}

// F10 while a try to reach the TNC gets no answer (its packets dropped, so
// the connect would run to its 10 s limit): the monitor ends at once.
TEST(SilentPeer, F10EndsATryThatGetsNoAnswer) {
  if (const std::string reason = enter_private_network(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  ASSERT_EQ(set_loopback(true), "");
  MonitorRun run(own_tnc_setup('B'));
  ScriptedTnc tnc({{"\x1bMIU\r", kBefore, Ending::hold}});
  run.setup.env = {"ZEQ_KEEPALIVE=1,1,2"};
  run.start_on("tcp:127.0.0.1:" + std::to_string(tnc.port()));
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, both_logs()));
  const std::string last_before = spot_lines(serial_items(kBefore)).back();
  ASSERT_TRUE(term.wait_text(last_before.substr(0, 40), 20s)) << term.screen_text();
  ASSERT_EQ(set_loopback(false), "");
  const bool lost = term.wait_text(kLost, 20s);
  const auto noticed = Clock::now();
  if (!lost) {
    EXPECT_EQ(set_loopback(true), "");
    FAIL() << term.screen_text();
  }
  // The first try comes 1 s after the loss; its connect is then under way.
  idle(term, 1500ms - std::chrono::duration_cast<Millis>(Clock::now() - noticed));
  term.press("F10");
  const auto pressed = Clock::now();
  const std::optional<int> status = term.wait_exit(5s);
  const auto took = Clock::now() - pressed;
  ASSERT_EQ(set_loopback(true), "");
  ASSERT_TRUE(status.has_value()) << term.screen_text();
  EXPECT_EQ(*status, 0);
  EXPECT_LE(took, 1s) << std::chrono::duration_cast<Millis>(took).count() << " ms";
}

// ---------------------------------------------------------------------------
// A device that vanishes: a symlink to a pseudo-terminal whose master closes.

// A pseudo-terminal master played by the test, its slave's path reached
// through a symlink the monitor is given.
class Pty {
 public:
  Pty() {
    master_ = open_pty_master(0, slave_);
    if (master_ < 0) throw std::runtime_error("no pseudo-terminal");
  }
  ~Pty() { close(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& slave() const { return slave_; }
  // Hangs up: the slave's reads fail from now on.
  void close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("pty write failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // What the monitor sent, once `bytes` of it have come or the time-out passed.
  std::string read(std::size_t bytes, Millis timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (received_.size() < bytes && Clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) break;
      char chunk[512];
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      received_.append(chunk, static_cast<std::size_t>(n));
    }
    return received_;
  }

 private:
  int master_ = -1;
  std::string slave_;
  std::string received_;
};

// Points `link` at `target`, replacing what it pointed at in one step.
void point(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
    throw std::runtime_error("cannot point " + link + " at " + target);
  }
}

enum class WhileAway { returns, f10, sigterm };

struct Away {
  const char* name;
  WhileAway then;
};

class DeviceVanishes : public ::testing::TestWithParam<Away> {};

TEST_P(DeviceVanishes, MonitorWaitsWakingOnlyToTryAndThenReadsTheNewDevice) {
  MonitorRun run(own_tnc_setup('B'));
  const TempDir& dir = run.dir;
  const std::string device = dir / "tnc";
  auto first = std::make_unique<Pty>();
  point(device, first->slave());
  run.start_on(device);
  Terminal& term = *run.mon;
  ASSERT_EQ(first->read(kDedInit.size()), kDedInit);
  ASSERT_TRUE(answer_dialog(term, both_logs()));
  first->send(kBefore);
  const std::string last_before = spot_lines(serial_items(kBefore)).back();
  ASSERT_TRUE(term.wait_text(last_before.substr(0, 40))) << term.screen_text();
  // The name goes first, as an unplugged adapter's /dev/serial/by-id/ name
  // does; then the hang-up. (A pseudo-terminal's number is soon reused by
  // another, which must not be taken for this device's return.)
  point(device, dir / "unplugged");
  first->close();
  ASSERT_TRUE(term.shows(kLost)) << term.screen_text();
  const auto lost = Clock::now();

  // The symlink points at nothing now. Tries come after 1, 3 and 7 s; over
  // the 7.5 s from the loss the monitor wakes for those and nothing else.
  idle(term, 300ms);
  const Switches switches_before = context_switches(term.pid());
  idle(term, 7500ms - std::chrono::duration_cast<Millis>(Clock::now() - lost));
  const Switches switches_after = context_switches(term.pid());
  const long wakeups = switches_after.voluntary - switches_before.voluntary;
  std::cout << "while the device was away for 7.2 s (3 tries): " << wakeups << " wake-ups, "
            << switches_after.preempted - switches_before.preempted << " preemptions\n";
  EXPECT_LE(wakeups, 3 + 1) << "woke more often than once per try";
  EXPECT_EQ(rtrim(term.row(25)), "ALL to ALL.TXT  DX to DX.TXT  ZEQ-MON v0.20; F10 to exit.");

  switch (GetParam().then) {
    case WhileAway::f10:
    case WhileAway::sigterm: {
      // The next try is 8 s away; the end does not wait for it.
      const auto asked = Clock::now();
      if (GetParam().then == WhileAway::f10) {
        term.press("F10");
      } else {
        term.signal(SIGTERM);
      }
      EXPECT_EQ(term.wait_exit(2s), 0) << term.screen_text();
      // Well before that try, though a loaded machine may take a moment.
      EXPECT_LT(Clock::now() - asked, 2s);
      if (GetParam().then == WhileAway::f10) {
        EXPECT_TRUE(term.shows_or_scrolled_off("Exiting Zequel Monitor Mode"));
      }
      expect_logs(dir, kBefore, kCut, "");
      return;
    }
    case WhileAway::returns:
      break;
  }
  Pty second;
  point(device, second.slave());
  // The next try (15 s after the loss) opens the path again and finds the new device.
  ASSERT_EQ(second.read(kDedInit.size(), 15s), kDedInit);
  second.send(kAfter);
  const std::vector<std::string> rows = expected_window(kBefore, kAfter);
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) { return window_is(t, rows); }))
      << term.screen_text();
  expect_logs(dir, kBefore, kCut, kAfter);
  term.press("F10");
  EXPECT_EQ(term.wait_exit(5s), 0) << term.screen_text();
  EXPECT_EQ(second.read(kDedInit.size() + 1, 1s), kDedInit) << "sent more than the commands";
}

INSTANTIATE_TEST_SUITE_P(Then, DeviceVanishes,
                         ::testing::Values(Away{"Returns", WhileAway::returns},
                                           Away{"F10", WhileAway::f10},
                                           Away{"Sigterm", WhileAway::sigterm}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// At start, a TNC that cannot be opened still ends the monitor with its code.

TEST(StartWithoutTnc, ATncThatGoesAwayDuringTheStartEndsItWith57) {
  MonitorRun run(own_tnc_setup('A'));
  // Accepted, then closed at once: the monitor is still sending its commands.
  ScriptedTnc tnc({{"", "", Ending::close}});
  run.start_on("tcp:127.0.0.1:" + std::to_string(tnc.port()));
  Terminal& term = *run.mon;
  EXPECT_EQ(term.wait_exit(15s), 57) << term.screen_text();
  EXPECT_TRUE(term.shows_or_scrolled_off("Error number  57  at program counter "))
      << term.screen_text();
  EXPECT_FALSE(term.shows_or_scrolled_off(kLost)) << term.screen_text();
}

TEST(StartWithoutTnc, EndsWithTheOpenCodeAsBefore) {
  MonitorRun run(own_tnc_setup('B'));
  const TempDir& dir = run.dir;
  run.start_on(dir / "no-such-device");
  Terminal& term = *run.mon;
  EXPECT_EQ(term.wait_exit(10s), 68) << term.screen_text();
  EXPECT_FALSE(term.locate(kLost)) << term.screen_text();
}

// The pty multiplexer makes a fresh pseudo-terminal at each open, with no
// TNC on it: by its name or through a symlink, text or KISS, it is a wrong
// device (68), told at once rather than taken for a TNC that is on.
TEST(StartWithoutTnc, ThePtyMultiplexerIsAWrongDevice) {
  MonitorRun run(own_tnc_setup('B'));
  const std::string link = run.dir / "tnc";
  ASSERT_EQ(::symlink("/dev/ptmx", link.c_str()), 0);
  for (const std::string& address : {std::string("/dev/ptmx"), link, "kiss:" + link}) {
    SCOPED_TRACE(address);
    run.start_on(address);
    Terminal& term = *run.mon;
    EXPECT_EQ(term.wait_exit(10s), 68) << term.screen_text();
    EXPECT_TRUE(term.shows_or_scrolled_off("Error number  68  at program counter "))
        << term.screen_text();
    EXPECT_FALSE(term.locate("setup mode")) << term.screen_text();
  }
}

// A virtual console, the system console or the program's own terminal is a
// wrong device (68) too, told by its device number before anything opens it
// (an open would take the console's modes and read its keyboard as the
// TNC's data), by its name, through a symlink, text or KISS. Under strace
// (where it is installed) no open of the name is seen at all.
TEST(StartWithoutTnc, AConsoleIsAWrongDeviceThatIsNeverOpened) {
  MonitorRun run(own_tnc_setup('B'));
  run.setup.stderr_on_terminal = false;  // its line on a pipe of its own
  const std::string link = run.dir / "tnc";
  ASSERT_EQ(::symlink("/dev/tty0", link.c_str()), 0);
  struct DeviceCase {
    std::string address;
    std::string path;      // what is opened
    std::string device;    // the node it leads to
    unsigned int numbers;  // its major and minor, as 0xMMmm
    const char* what;
  };
  const DeviceCase cases[] = {
      {"/dev/tty0", "/dev/tty0", "/dev/tty0", 0x0400, "a virtual console"},
      {link, link, "/dev/tty0", 0x0400, "a virtual console"},
      {"kiss:" + link, link, "/dev/tty0", 0x0400, "a virtual console"},
      {"/dev/console", "/dev/console", "/dev/console", 0x0501, "the system console"},
      {"/dev/tty", "/dev/tty", "/dev/tty", 0x0500, "the program's own terminal"},
  };
  const bool traced = ::access("/usr/bin/strace", X_OK) == 0;
  const std::string opens = run.dir / "opens.log";
  int tried = 0;
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.address);
    struct stat st {};
    if (::stat(c.device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
        (major(st.st_rdev) << 8 | minor(st.st_rdev)) != c.numbers) {
      continue;  // not on this machine
    }
    ++tried;
    if (traced) {
      // The leak checker of a sanitizer build cannot run under ptrace and
      // would abort the traced monitor at its end.
      const char* asan = std::getenv("ASAN_OPTIONS");
      run.setup.wrapper = {"/usr/bin/env",
                           std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
                           "/usr/bin/strace",
                           "-f",
                           "-qq",
                           "-e",
                           "trace=open,openat",
                           "-o",
                           opens};
    }
    run.start_on(c.address);
    Terminal& term = *run.mon;
    EXPECT_EQ(term.wait_exit(10s), 68) << term.screen_text();
    EXPECT_TRUE(term.shows_or_scrolled_off("Error number  68  at program counter "))
        << term.screen_text();
    EXPECT_NE(term.error_output().find(c.address + " is " + c.what + ", not a serial port"),
              std::string::npos)
        << term.error_output();
    if (traced) {
      const std::string log = read_file(opens);
      EXPECT_EQ(log.find("\"" + c.path + "\""), std::string::npos) << log;
      EXPECT_NE(log.find("ZEQ-MON.CFG"), std::string::npos) << "strace saw no open at all";
    }
  }
  if (tried == 0) GTEST_SKIP() << "no console device on this machine";
}

// ---------------------------------------------------------------------------
// An unattended start waits for its TNC by the same rules.

// Starts the waiting monitor on `device` and sees it wait without a word
// through the tries after 1 and 3 s; then points the path at a TNC: the try
// 7 s after the start opens it, the TNC gets its commands, the setup dialog
// begins and the TNC's first spot is shown.
void expect_waits_then_takes(MonitorRun& run, const std::string& device) {
  run.setup.program = "tests/waiting_monitor";
  run.start_on(device);
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows(kPortLine)) << term.screen_text();
  idle(term, 3500ms);
  EXPECT_FALSE(term.exit_status().has_value()) << term.screen_text();
  EXPECT_FALSE(term.locate("Error")) << term.screen_text();
  EXPECT_FALSE(term.locate("setup mode")) << term.screen_text();
  Pty tnc;
  point(device, tnc.slave());
  EXPECT_EQ(tnc.read(kDedInit.size(), 10s), kDedInit);
  ASSERT_TRUE(answer_dialog(term, both_logs()));
  tnc.send(kAfter);
  const std::string first = spot_lines(serial_items(kAfter)).front();
  EXPECT_TRUE(term.shows(first.substr(0, 40))) << term.screen_text();
  term.press("F10");
  EXPECT_EQ(term.wait_exit(5s), 0) << term.screen_text();
}

TEST(WaitingStart, WaitsForATncThatIsNotThereYet) {
  MonitorRun run(own_tnc_setup('B'));
  expect_waits_then_takes(run, run.dir / "tnc");
}

// An unattended start whose path leads to the multiplexer waits on: each
// try there fails, and the TNC is found once the path leads to it.
TEST(WaitingStart, ThePtyMultiplexerIsAFailedTry) {
  MonitorRun run(own_tnc_setup('B'));
  const std::string device = run.dir / "tnc";
  point(device, "/dev/ptmx");
  expect_waits_then_takes(run, device);
}

TEST(WaitingStart, ABadAddressStillEndsIt) {
  MonitorRun run(own_tnc_setup('B'));
  run.setup.program = "tests/waiting_monitor";
  run.start_on("tcp:127.0.0.1:0");
  Terminal& term = *run.mon;
  EXPECT_EQ(term.wait_exit(10s), 64) << term.screen_text();
}

}  // namespace
