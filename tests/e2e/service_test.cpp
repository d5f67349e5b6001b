// End-to-end tests of the monitor as a service runs it (no terminal, the
// setup answers on the command line): a wait for the TNC says on standard
// error why each try failed, once for each new reason (a refused port, a host
// name not found, a missing device, a host that never answers); a link of the
// wrong kind says so once; SIGHUP reopens both logs by their names with
// nothing lost, each reopen told; what is optional does not end it (a full
// log disk, a feed port in use); a wait's end and a silent link are told;
// systemd hears READY, STATUS, RELOADING and the watchdog's beat on a socket
// of the test's own; and the propagation reports and announcements a node
// broadcasts reach the feed's clients whole. The expected lines are made by
// the monitor's own producers of those texts (wait_line, link_kind_words),
// fed the cause the monitor meets.
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "error_words.h"
#include "feed_peer.h"
#include "harness.h"
#include "link_kind.h"
#include "link_state.h"
#include "monitor.h"
#include "monitor_run.h"
#include "scripted_tnc.h"
#include "test_data.h"
#include "traffic_model.h"
#include "wait_report.h"

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using monitor::retry_pause;

constexpr std::string_view kPortLine = "TNC is on COM1:9600,n,8,1";

// Distinct spots, each its own packet text, so every one is shown.
std::vector<std::string> spots(int count, int first = 0) {
  std::vector<std::string> texts;
  for (int i = first; i < first + count; ++i) {
    const std::string n = std::to_string(i);
    texts.push_back(cluster_spot("Q" + std::to_string(i % 10) + "AB",
                                 std::to_string(7000 + i) + ".0", "Q9W" + n, "CQ " + n, "1200Z"));
  }
  return texts;
}

// Standard output's lines for spots a WA8DED TNC sent as `texts`: each
// shown line up to its last non-blank (the spots here are ASCII).
std::vector<std::string> output_lines(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const std::string& line : spot_lines(serial_items(ded_stream(texts)))) {
    lines.push_back(rtrim(line));
  }
  return lines;
}

// A failed try to open the link `address` (COM1), as the link's open raises it.
Error failed_open(int code, Cause::Kind cause, std::string address) {
  Error error(code, 0, Cause{cause});
  error.about(Subject{Subject::Kind::link, std::move(address), 1});
  return error;
}

// Times every occurrence of `needle` in `haystack`.
std::size_t count_of(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// The monitor without a terminal on COM1 = `address`, the spots on
// standard output and in DX.LOG, sound off; started at once.
MonitorRun::Setup service_on(std::string address) {
  return MonitorRun::Setup()
      .without_tnc()
      .with_link(std::move(address))
      .with_args({"--log-spots", "DX.LOG", "--no-sound"})
      .without_terminal();
}

// ---------------------------------------------------------------------------
// A start that waits for its TNC

// What a waiting start shows: its port line, then one line for the failed
// first try (the next try after the first pause), and no other line while
// `quiet` more tries fail the same way; then, once `come_back` has given
// the TNC, the spots on standard output and no line more on standard error.
struct WaitCase {
  Error failure;
  Millis first_line_within;         // the first try's failure takes this long at most
  Millis quiet;                     // a window with at least two more failed tries
  std::function<void()> come_back;  // empty: the TNC never comes
};

void expect_waiting_start(MonitorRun& run, const WaitCase& c,
                          const std::vector<std::string>& shown) {
  Unattended& mon = *run.unattended;
  const std::string want =
      std::string(kPortLine) + "\n" + wait_line(c.failure, retry_pause(0)) + "\n";
  ASSERT_TRUE(mon.wait_for([&] { return mon.err().size() >= want.size(); }, c.first_line_within))
      << "stderr: " << test::shown(mon.err());
  EXPECT_EQ(mon.err(), want);
  // Each later try fails for the same reason, which is not told again.
  EXPECT_FALSE(
      mon.wait_for([&] { return mon.err().size() > want.size() || mon.status(); }, c.quiet))
      << "stderr: " << test::shown(mon.err());
  EXPECT_EQ(mon.err(), want);
  if (!c.come_back) return;
  c.come_back();
  EXPECT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= shown.size(); }, 60s))
      << "stderr: " << test::shown(mon.err());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(lines_of(mon.out()), shown);
  // The wait's end is one line: the port line stood before the wait.
  EXPECT_EQ(mon.err(), want + reached_line(c.failure.subject()) + "\n");
}

// tnc-sim as a WA8DED TNC sending `texts` (traffic.txt of the directory) at
// once, on TCP `port` of 127.0.0.1 or on a pty that `link` leads to.
std::unique_ptr<Process> start_ded_tnc(MonitorRun& run, const std::vector<std::string>& texts,
                                       std::vector<std::string> where) {
  write_file(run / "traffic.txt", traffic_file(texts));
  std::vector<std::string> argv = {build_path("tnc-sim"), "--type", "ded", "--traffic",
                                   run / "traffic.txt",   "--fast"};
  argv.insert(argv.end(), where.begin(), where.end());
  auto sim = std::make_unique<Process>(argv);
  EXPECT_TRUE(sim->read_line().has_value()) << "tnc-sim named no address";
  return sim;
}

TEST(ServiceWait, ARefusedPortIsToldOnceAndTheTncIsTakenWhenItListens) {
  const int port = free_port();
  const std::string address = "tcp:127.0.0.1:" + std::to_string(port);
  MonitorRun run(service_on(address));
  const std::vector<std::string> texts = spots(5);
  std::unique_ptr<Process> tnc;
  // Tries at 0, 1, 3 and 7 s: the window after the first holds two more.
  expect_waiting_start(run,
                       {failed_open(err::no_device, Cause::Kind::refused, address), 5s, 4s,
                        [&] {
                          tnc = start_ded_tnc(run, texts, {"--tcp", std::to_string(port)});
                        }},
                       output_lines(texts));
}

TEST(ServiceWait, AHostNameThatIsNotFoundIsToldOnce) {
  // .invalid never resolves (RFC 6761); the test runs only where the
  // resolver says so ("not found", not "no answer").
  const std::string host = "locahost.invalid";
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), "8001", nullptr, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  if (status != EAI_NONAME) GTEST_SKIP() << "the resolver does not say " << host << " is not found";
  const std::string address = "kiss-tcp:" + host + ":8001";
  MonitorRun run(service_on(address));
  expect_waiting_start(
      run, {failed_open(err::no_device, Cause::Kind::host_not_found, address), 15s, 4s, {}}, {});
}

TEST(ServiceWait, AMissingDeviceIsToldOnceAndTheDeviceIsTakenWhenItIsThere) {
  TempDir devices;
  const std::string path = devices / "ttyUSB9";
  MonitorRun run(service_on(path));
  const std::vector<std::string> texts = spots(5);
  std::unique_ptr<Process> tnc;
  expect_waiting_start(run,
                       {failed_open(err::no_device, Cause::Kind::unknown, path), 5s, 4s,
                        [&] {
                          tnc = start_ded_tnc(run, texts, {"--link", path});
                        }},
                       output_lines(texts));
}

// A path that leads to a console or to the pty multiplexer: each try fails
// (no console is ever opened), and the reason says what the device is.
TEST(ServiceWait, AConsoleOrThePtyMultiplexerIsAFailedTryThatSaysWhatItIs) {
  int tried = 0;
  for (const auto& [target, kind] : {std::pair{"/dev/tty0", Cause::Kind::virtual_console},
                                     std::pair{"/dev/ptmx", Cause::Kind::pty_multiplexer}}) {
    SCOPED_TRACE(target);
    if (!std::filesystem::is_character_file(target)) continue;
    ++tried;
    TempDir devices;
    const std::string path = devices / "ttyUSB9";
    ASSERT_EQ(::symlink(target, path.c_str()), 0);
    MonitorRun run(service_on(path));
    // Tries at 0, 1 and 3 s: the window after the first holds two more.
    expect_waiting_start(run, {failed_open(err::no_device, kind, path), 5s, 3500ms, {}}, {});
  }
  if (tried == 0) GTEST_SKIP() << "neither device is on this machine";
}

TEST(ServiceWait, AHostThatNeverAnswersIsToldOnceAndTakenWhenItAnswers) {
  if (const std::string reason = enter_private_network(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  ASSERT_EQ(set_loopback(true), "");
  const std::vector<std::string> texts = spots(5);
  ScriptedTnc tnc({{"\x1bMIU\r", ded_stream(texts), Ending::hold}});
  const std::string address = "tcp:127.0.0.1:" + std::to_string(tnc.port());
  // Every packet is dropped: each connect runs to its 10 s time-out.
  ASSERT_EQ(set_loopback(false), "");
  MonitorRun run(service_on(address));
  // Tries at 0 and 11 s, each failing 10 s later; the next comes at 23 s.
  expect_waiting_start(run,
                       {failed_open(err::no_device, Cause::Kind::timed_out, address), 15s, 11500ms,
                        [&] { ASSERT_EQ(set_loopback(true), ""); }},
                       output_lines(texts));
  EXPECT_EQ(set_loopback(true), "");
}

// After a loss the same lines come, between the loss line and the port
// line of the TNC's return, which stay as they are.
TEST(ServiceWaitAfterALoss, TheRefusedTriesAreToldOnceBetweenTheLossAndTheReturn) {
  const int port = free_port();
  const std::string address = "kiss-tcp:127.0.0.1:" + std::to_string(port);
  MonitorRun run(service_on(address).deferred());
  const std::vector<std::string> before = spots(5), after = spots(5, 5);
  write_file(run / "before.txt", traffic_file(before));
  write_file(run / "after.txt", traffic_file(after));
  const auto kiss_tnc = [&](const std::string& traffic) {
    return std::make_unique<Process>(
        std::vector<std::string>{build_path("tnc-sim"), "--kiss", "--tcp", std::to_string(port),
                                 "--traffic", run / traffic, "--fast"});
  };
  std::unique_ptr<Process> tnc = kiss_tnc("before.txt");
  ASSERT_TRUE(tnc->read_line().has_value());
  run.start();
  Unattended& mon = *run.unattended;
  ASSERT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= before.size(); }))
      << test::shown(mon.err());
  tnc.reset();  // the TNC goes away; nothing listens on its port
  // The first try comes 1 s after the loss and is refused; the next after 2 s.
  const std::string lost =
      std::string(kPortLine) + "\n" + std::string(monitor::lost_link_line) + "\n" +
      wait_line(failed_open(err::no_device, Cause::Kind::refused, address), retry_pause(1)) + "\n";
  ASSERT_TRUE(mon.wait_for([&] { return mon.err().size() >= lost.size(); }, 10s))
      << test::shown(mon.err());
  EXPECT_EQ(mon.err(), lost);
  // Tries at 3 and 7 s after the first are refused as well, and not told.
  EXPECT_FALSE(mon.wait_for([&] { return mon.err().size() > lost.size(); }, 5s))
      << test::shown(mon.err());
  tnc = kiss_tnc("after.txt");
  ASSERT_TRUE(tnc->read_line().has_value());
  std::vector<std::string> shown;
  for (const std::vector<std::string>* texts : {&before, &after}) {
    std::string stream;
    for (const std::string& text : *texts) stream += text + "\r";
    for (const std::string& line : spot_lines(serial_items(stream))) shown.push_back(rtrim(line));
  }
  EXPECT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= shown.size(); }, 60s))
      << test::shown(mon.err());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(lines_of(mon.out()), shown);
  EXPECT_EQ(mon.err(),
            lost + "zeq-mon: TNC reached at " + address + "\n" + std::string(kPortLine) + "\n");
}

// With a terminal the window keeps its one loss line; the refused tries
// write nothing on standard error, which would land on the screen.
TEST(ServiceWaitAfterALoss, OnATerminalTheWindowHasItsOneLineAndStandardErrorNothing) {
  const int port = free_port();
  const std::string address = "kiss-tcp:127.0.0.1:" + std::to_string(port);
  MonitorRun run(MonitorRun::Setup().without_tnc().with_link(address).deferred());
  write_file(run / "before.txt", traffic_file(spots(3)));
  const auto kiss_tnc = [&] {
    return std::make_unique<Process>(
        std::vector<std::string>{build_path("tnc-sim"), "--kiss", "--tcp", std::to_string(port),
                                 "--traffic", run / "before.txt", "--fast"});
  };
  std::unique_ptr<Process> tnc = kiss_tnc();
  ASSERT_TRUE(tnc->read_line().has_value());
  ASSERT_TRUE(run.start_monitoring(logs_to("", "DX.LOG")));
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows("Q9W2"));
  tnc.reset();
  ASSERT_TRUE(term.shows(monitor::lost_link_line));
  // Tries 1, 3 and 7 s after the loss are refused.
  EXPECT_FALSE(term.wait_for([](const Terminal& t) { return t.exit_status().has_value(); }, 8s));
  std::string window;
  for (int r = 1; r <= 24; ++r) window += term.row(r);
  EXPECT_EQ(count_of(window, monitor::lost_link_line), 1u) << term.screen_text();
  EXPECT_EQ(term.error_output(), "");
  term.press("F10");
  EXPECT_EQ(term.wait_exit(5s), 0);
}

// ---------------------------------------------------------------------------
// A link of the wrong kind

// The bytes are handled as they always were: the all-data log holds the
// items a text link cuts from them, and nothing is a spot.
TEST(LinkKind, ATextLinkThatReceivesKissFramesSaysOnceThatItLooksLikeAKissTnc) {
  std::string stream;
  for (const std::string& text : spots(6)) stream += test::kiss_ui(text + "\r");
  ScriptedTnc tnc({{"", stream, Ending::hold}});
  const std::string address = "tcp:127.0.0.1:" + std::to_string(tnc.port());
  MonitorRun run(service_on(address).with_args({"--log-all", "ALL.LOG", "--no-sound"}));
  Unattended& mon = *run.unattended;
  const std::string want_log = as_log(serial_items(stream));
  ASSERT_TRUE(wait_file(run / "ALL.LOG", [&](const std::string& log) {
    return log.size() >= want_log.size();
  })) << test::shown(mon.err());
  const std::string hint =
      "zeq-mon: " + link_kind_words(Subject{Subject::Kind::link, address, 1}, false) + "\n";
  EXPECT_TRUE(mon.wait_for([&] { return mon.err().find(hint) != std::string::npos; }, 5s))
      << test::shown(mon.err());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(mon.err(), std::string(kPortLine) + "\n" + hint);
  EXPECT_EQ(read_file(run / "ALL.LOG"), want_log) << test::shown(read_file(run / "ALL.LOG"));
  EXPECT_EQ(mon.out(), "");
}

TEST(LinkKind, AKissLinkThatReceivesOnlyTextLinesSaysOnceThatItLooksLikeATextTnc) {
  const std::vector<std::string> texts = spots(10);
  ScriptedTnc tnc({{"", ded_stream(texts), Ending::hold}});
  const std::string address = "kiss-tcp:127.0.0.1:" + std::to_string(tnc.port());
  MonitorRun run(service_on(address).with_args({"--log-all", "ALL.LOG", "--no-sound"}));
  Unattended& mon = *run.unattended;
  const std::string hint =
      "zeq-mon: " + link_kind_words(Subject{Subject::Kind::link, address, 1}, true) + "\n";
  EXPECT_TRUE(mon.wait_for([&] { return mon.err().find(hint) != std::string::npos; }, 10s))
      << test::shown(mon.err());
  // All 21 lines have arrived by now (they came in one write); no more is said.
  EXPECT_FALSE(
      mon.wait_for([&] { return mon.err().size() > kPortLine.size() + 1 + hint.size(); }, 2s));
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(mon.err(), std::string(kPortLine) + "\n" + hint);
  // Text on a KISS link is no frame: nothing is logged or shown, as ever.
  EXPECT_EQ(read_file(run / "ALL.LOG"), "");
  EXPECT_EQ(mon.out(), "");
}

// A station sends spots with KISS framing inside their notes (frames, one
// after another, far more than the check needs): a working text link shows
// them as spots and gives no advice.
TEST(LinkKind, SpotLinesWithKissFramesInsideThemGiveNoAdvice) {
  std::string frames;
  for (int i = 0; i < 6; ++i) frames += test::kiss_ui("CQ " + std::to_string(i));
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) {
    texts.push_back("DX de Q" + std::to_string(i) + "AB:     " + std::to_string(7001 + i) +
                    ".0  Q9W" + std::to_string(i) + "   " + frames + " 1200Z");
  }
  const std::string stream = ded_stream(texts);
  ScriptedTnc tnc({{"", stream, Ending::hold}});
  const std::string address = "tcp:127.0.0.1:" + std::to_string(tnc.port());
  MonitorRun run(service_on(address).with_args({"--log-all", "ALL.LOG", "--no-sound"}));
  Unattended& mon = *run.unattended;
  const std::vector<std::string> items = serial_items(stream);
  std::vector<std::string> shown;
  for (const std::string& line : spot_lines(items)) shown.push_back(rtrim(line));
  ASSERT_EQ(shown.size(), texts.size());
  ASSERT_TRUE(wait_file(run / "ALL.LOG", [&](const std::string& log) {
    return log.size() >= as_log(items).size();
  })) << test::shown(mon.err());
  EXPECT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= shown.size(); }))
      << test::shown(mon.err());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(mon.err(), std::string(kPortLine) + "\n");
  EXPECT_EQ(lines_of(mon.out()).size(), shown.size());
}

// With a terminal the window says it once, as its own text; standard error
// gets nothing.
TEST(LinkKind, OnATerminalTheWindowSaysItOnce) {
  std::string stream;
  for (const std::string& text : spots(6)) stream += test::kiss_ui(text + "\r");
  ScriptedTnc tnc({{"", stream, Ending::hold}});
  const std::string address = "tcp:127.0.0.1:" + std::to_string(tnc.port());
  MonitorRun run(MonitorRun::Setup().without_tnc().with_link(address));
  ASSERT_TRUE(run.start_monitoring(logs_to("ALL.LOG", "")));
  Terminal& term = *run.mon;
  const std::string words = link_kind_words(Subject{Subject::Kind::link, address, 1}, false);
  // The line wraps at column 80: the window's rows joined hold it.
  const auto window = [](const Terminal& t) {
    std::string joined;
    for (int r = 1; r <= 24; ++r) joined += t.row(r);
    return joined;
  };
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) {
    return window(t).find(words) != std::string::npos;
  })) << term.screen_text();
  EXPECT_EQ(count_of(window(term), words), 1u) << term.screen_text();
  term.press("F10");
  EXPECT_EQ(term.wait_exit(5s), 0);
  EXPECT_EQ(term.error_output(), "");
}

// ---------------------------------------------------------------------------
// Started with standard input and output closed (`<&- >&-`, as a careless
// init script does): they are /dev/null, and no descriptor the monitor opens
// takes their numbers; every spot reaches the log and nothing else is said.

TEST(ClosedDescriptors, StandardInputAndOutputAreDevNullAndTheSpotsAllReachTheLog) {
  const std::vector<std::string> texts = spots(20);
  ScriptedTnc tnc({{"", ded_stream(texts), Ending::hold}});
  MonitorRun run(service_on("tcp:127.0.0.1:" + std::to_string(tnc.port()))
                     .under({"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&-"}));
  Unattended& mon = *run.unattended;
  const std::string want_log = as_log(spot_lines(serial_items(ded_stream(texts))));
  ASSERT_TRUE(wait_file(run / "DX.LOG", [&](const std::string& log) {
    return log.size() >= want_log.size();
  })) << test::shown(mon.err());
  for (int fd : {0, 1}) {
    EXPECT_EQ(descriptor_target(mon.pid(), fd).value_or("closed"), "/dev/null") << "fd " << fd;
  }
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(read_file(run / "DX.LOG"), want_log);
  EXPECT_EQ(mon.err(), std::string(kPortLine) + "\n");
}

// ---------------------------------------------------------------------------
// SIGHUP: the logs reopened by their names

TEST(LogRotation, SighupReopensBothLogsByTheirNamesAndNothingIsLost) {
  const std::vector<std::string> texts = spots(100);
  MonitorRun run(MonitorRun::Setup()
                     .with_traffic(traffic_file(texts))
                     .with_sim(ded_sim({"--lps", "25"}))
                     .with_args({"--log-all", "ALL.LOG", "--log-spots", "DX.LOG", "--no-sound"})
                     .without_terminal());
  Unattended& mon = *run.unattended;
  const std::vector<std::string> items = serial_items(ded_stream(texts));
  const std::vector<std::string> shown = spot_lines(items);
  ASSERT_EQ(shown.size(), 100u);
  // A tenth of the spots are in, most are still to come.
  ASSERT_TRUE(wait_file(run / "DX.LOG", [&](const std::string& log) {
    return log.size() >= as_log({shown.begin(), shown.begin() + 10}).size();
  })) << test::shown(mon.err());
  std::filesystem::rename(run / "DX.LOG", run / "DX.LOG.1");
  std::filesystem::rename(run / "ALL.LOG", run / "ALL.LOG.1");
  mon.signal(SIGHUP);
  EXPECT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= shown.size(); }, 30s))
      << "status " << mon.status().value_or(-1) << ", stderr: " << test::shown(mon.err());
  ASSERT_FALSE(mon.status().has_value()) << "SIGHUP ended the monitor";
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  for (const auto& [name, want] : {std::pair{std::string("DX.LOG"), as_log(shown)},
                                   std::pair{std::string("ALL.LOG"), as_log(items)}}) {
    ASSERT_TRUE(std::filesystem::exists(run / name)) << name << " was not made again";
    const std::string old_part = read_file(run / (name + ".1"));
    const std::string new_part = read_file(run / name);
    EXPECT_FALSE(old_part.empty()) << name;
    EXPECT_FALSE(new_part.empty()) << name << ": the spots after the reopen went to the old file";
    EXPECT_EQ(old_part + new_part, want) << name;
  }
  // Each reopen is told in a line of its own.
  EXPECT_EQ(
      lines_of(mon.err()),
      (std::vector<std::string>{std::string(kPortLine),
                                "zeq-mon: SIGHUP: the log " + (run / "ALL.LOG") + " reopened",
                                "zeq-mon: SIGHUP: the log " + (run / "DX.LOG") + " reopened"}));
}

// A name that cannot be opened again (a directory stands there now) leaves
// the log where it was: one line on standard error says so, and the spots
// go on into the renamed file; each later line tries the name again, and
// once the directory has gone the log is at its name again, nothing lost.
TEST(LogRotation, ALogThatCannotBeReopenedGoesOnInItsFileUntilItsNameOpens) {
  const std::vector<std::string> texts = spots(100);
  MonitorRun run(MonitorRun::Setup()
                     .with_traffic(traffic_file(texts))
                     .with_sim(ded_sim({"--lps", "25"}))
                     .with_args({"--log-spots", "DX.LOG", "--no-sound"})
                     .without_terminal());
  Unattended& mon = *run.unattended;
  const std::vector<std::string> shown = spot_lines(serial_items(ded_stream(texts)));
  ASSERT_TRUE(wait_file(run / "DX.LOG", [&](const std::string& log) {
    return log.size() >= as_log({shown.begin(), shown.begin() + 10}).size();
  })) << test::shown(mon.err());
  std::filesystem::rename(run / "DX.LOG", run / "DX.LOG.1");
  std::filesystem::create_directory(run / "DX.LOG");
  mon.signal(SIGHUP);
  const auto said_with = [&](std::string_view tail) {
    return mon.wait_for([&] {
      for (const std::string& line : lines_of(mon.err())) {
        if (line.ends_with(tail)) return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(said_with("; the log goes on in the file it had")) << test::shown(mon.err());
  const std::size_t before = lines_of(mon.out()).size();
  ASSERT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= before + 5; }));
  std::filesystem::remove(run / "DX.LOG");
  ASSERT_TRUE(said_with("reopened, later than its SIGHUP")) << test::shown(mon.err());
  EXPECT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= shown.size(); }, 30s))
      << test::shown(mon.err());
  ASSERT_FALSE(mon.status().has_value()) << "SIGHUP ended the monitor";
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  const std::string old_part = read_file(run / "DX.LOG.1"), new_part = read_file(run / "DX.LOG");
  EXPECT_FALSE(new_part.empty());
  EXPECT_EQ(old_part + new_part, as_log(shown));
  const std::vector<std::string> said = lines_of(mon.err());
  ASSERT_EQ(said.size(), 3u) << test::shown(mon.err());
  EXPECT_EQ(said[0], kPortLine);
  // Named by its whole path, as the journal needs.
  EXPECT_NE(said[1].find(std::string(run / "DX.LOG")), std::string::npos) << said[1];
  EXPECT_TRUE(said[1].ends_with("; the log goes on in the file it had")) << said[1];
  EXPECT_EQ(said[2], "zeq-mon: the log " + (run / "DX.LOG") + " reopened, later than its SIGHUP");
}

// ---------------------------------------------------------------------------
// What is optional: a log that cannot be written

// KISS frames for these texts, and the lines standard output shows for them.
std::string kiss_stream(const std::vector<std::string>& texts) {
  std::string frames;
  for (const std::string& text : texts) frames += test::kiss_ui(text + "\r");
  return frames;
}

std::vector<std::string> kiss_shown(const std::vector<std::string>& texts) {
  std::string stream;
  for (const std::string& text : texts) stream += text + "\r";
  std::vector<std::string> shown;
  for (const std::string& line : spot_lines(serial_items(stream))) shown.push_back(rtrim(line));
  return shown;
}

// The monitor under a shell that first mounts a tmpfs of 16 KiB on logs/ in
// a mount namespace of its own, and fills it up but for an empty DX.LOG.
MonitorRun::Setup on_a_full_disk(const std::string& address) {
  const std::string script =
      "mkdir -p logs && mount -t tmpfs -o size=16k zeq-logs logs && : > logs/DX.LOG || exit 99; "
      "cat /dev/zero > logs/fill 2>/dev/null; exec \"$0\" \"$@\"";
  return service_on(address)
      .with_args({"--log-spots", "logs/DX.LOG", "--no-sound"})
      .under({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script})
      .deferred();
}

TEST(OptionalLog, AFullDiskLeavesTheLogOutUntilThereIsRoomAndTheLineCountsWhatWasLost) {
  HandPlayedTnc tnc;
  MonitorRun run(on_a_full_disk("kiss-tcp:127.0.0.1:" + std::to_string(tnc.port())));
  run.start();
  Unattended& mon = *run.unattended;
  if (!tnc.take(5s)) {
    mon.wait_exit(5s);
    GTEST_SKIP() << "no mount namespace here: " << test::shown(mon.err());
  }
  // The files as the monitor's mount namespace has them.
  const std::string logs = "/proc/" + std::to_string(mon.pid()) + "/root" + (run / "logs");
  const std::string log = run / "logs/DX.LOG";
  const std::vector<std::string> first = spots(4), then = spots(6, 4);
  ASSERT_TRUE(tnc.send(kiss_stream(first)));
  const std::vector<std::string> shown_first = kiss_shown(first);
  ASSERT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= shown_first.size(); }))
      << test::shown(mon.err());
  EXPECT_EQ(read_file(logs + "/DX.LOG"), "");
  // Room again: every spot from now on is in the log.
  ASSERT_TRUE(std::filesystem::remove(logs + "/fill"));
  ASSERT_TRUE(tnc.send(kiss_stream(then)));
  std::vector<std::string> shown = shown_first;
  for (const std::string& line : kiss_shown(then)) shown.push_back(line);
  const std::string back =
      "zeq-mon: the log " + log + " is written again; 4 lines were lost meanwhile";
  ASSERT_TRUE(mon.wait_for([&] {
    return lines_of(mon.out()).size() >= shown.size() && mon.err().find(back) != std::string::npos;
  })) << test::shown(mon.err());
  EXPECT_EQ(read_file(logs + "/DX.LOG"), as_log(spot_lines(serial_items([&] {
              std::string stream;
              for (const std::string& text : then) stream += text + "\r";
              return stream;
            }()))));
  ASSERT_FALSE(mon.status().has_value()) << "the full disk ended the monitor";
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(lines_of(mon.out()), shown);
  Error full(err::disk_full, 0);
  full.about(Subject{Subject::Kind::file, log});
  EXPECT_EQ(lines_of(mon.err()),
            (std::vector<std::string>{
                std::string(kPortLine),
                error_line(Program::monitor, full) +
                    "; the monitor goes on without this log, and tries it again with each line",
                back}));
}

// ---------------------------------------------------------------------------
// What is optional: the spot feed's address

// A port of 127.0.0.1 that another program listens on, until it lets it go.
class BusyPort {
 public:
  BusyPort() : port_(std::make_unique<LoopbackPort>(true)), number_(port_->port()) {}
  int port() const { return number_; }
  void free() { port_.reset(); }

 private:
  std::unique_ptr<LoopbackPort> port_;
  int number_;
};

// Unattended, the monitor runs without the feed while its port is taken,
// shows every spot meanwhile, and listens once the port is free.
TEST(OptionalFeed, APortInUseIsTriedAgainAndTheFeedListensOnceItIsFree) {
  BusyPort busy;
  const std::string setting = "127.0.0.1:" + std::to_string(busy.port());
  HandPlayedTnc tnc;
  MonitorRun run(service_on("kiss-tcp:127.0.0.1:" + std::to_string(tnc.port()))
                     .with_env({"ZEQ_FEED=" + setting})
                     .deferred());
  run.start();
  Unattended& mon = *run.unattended;
  ASSERT_TRUE(tnc.take());
  const std::vector<std::string> texts = spots(3);
  ASSERT_TRUE(tnc.send(kiss_stream(texts)));
  ASSERT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= texts.size(); }))
      << test::shown(mon.err());
  const std::string in_use = "zeq-mon: ZEQ_FEED=" + setting + ": cannot listen on " + setting +
                             ": Address already in use; the monitor goes on without the spot "
                             "feed, next try in 1 s";
  // The tries at 1 and 3 s meet the same reason, which is not told again.
  EXPECT_FALSE(mon.wait_for([&] { return lines_of(mon.err()).size() > 2; }, 3500ms))
      << test::shown(mon.err());
  EXPECT_EQ(lines_of(mon.err()), (std::vector<std::string>{in_use, std::string(kPortLine)}));
  busy.free();
  const std::string listens =
      "zeq-mon: ZEQ_FEED=" + setting + ": the spot feed listens on " + setting;
  ASSERT_TRUE(mon.wait_for([&] { return mon.err().find(listens) != std::string::npos; }, 10s))
      << test::shown(mon.err());
  Client client(busy.port());
  ASSERT_TRUE(client.login("q1abc"));
  const std::vector<std::string> more = spots(2, 3);
  ASSERT_TRUE(tnc.send(kiss_stream(more)));
  std::string want;
  for (const std::string& text : more) want += on_the_wire(text);
  EXPECT_TRUE(mon.wait_for([&] {
    client.read_ready();
    return client.spots().size() >= want.size();
  })) << test::shown(client.spots());
  EXPECT_EQ(client.spots(), want);
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(lines_of(mon.err()),
            (std::vector<std::string>{in_use, std::string(kPortLine), listens}));
}

// "localhost" is both loopback addresses: a logger that takes ::1 for it
// finds the feed as well as one that takes 127.0.0.1.
TEST(OptionalFeed, LocalhostListensOnBothLoopbackAddresses) {
  const int port = free_port();
  MonitorRun run(MonitorRun::Setup()
                     .with_traffic(traffic_file(spots(1)))
                     .with_sim(ded_sim({"--fast", "--hold"}))
                     .with_args({"--no-sound"})
                     .with_env({"ZEQ_FEED=localhost:" + std::to_string(port)})
                     .without_terminal());
  Client v4(port, Client::keep_trying);
  EXPECT_TRUE(v4.login("q1abc"));
  try {
    Client v6(port, Client::keep_trying, 2s, true);
    EXPECT_TRUE(v6.login("q2abc"));
  } catch (const std::exception&) {
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) GTEST_SKIP() << "no IPv6 here";
    ::close(probe);
    ADD_FAILURE() << "the feed does not listen on [::1]:" << port;
  }
  run.unattended->signal(SIGTERM);
  EXPECT_EQ(run.unattended->wait_exit(), 0);
  EXPECT_EQ(run.unattended->err(), std::string(kPortLine) + "\n");
}

// ---------------------------------------------------------------------------
// What state it is in: a link that delivers nothing

// A link that is connected but hears nothing (Dire Wolf's AGW port given for
// its KISS port) is told once its silence has lasted (ZEQ_SILENCE, 2 s
// here), with the causes for its kind; once, until it delivers again.
TEST(SilentLink, ALinkThatDeliversNothingIsToldOnceWithTheLikelyCauses) {
  for (const bool kiss : {true, false}) {
    SCOPED_TRACE(kiss ? "KISS" : "text");
    HandPlayedTnc tnc;
    const std::string address =
        (kiss ? "kiss-tcp:127.0.0.1:" : "tcp:127.0.0.1:") + std::to_string(tnc.port());
    MonitorRun run(service_on(address).with_env({"ZEQ_SILENCE=2"}).deferred());
    run.start();
    Unattended& mon = *run.unattended;
    ASSERT_TRUE(tnc.take());
    const std::string silent =
        silent_link_line(Subject{Subject::Kind::link, address, 1}, kiss, 2s) + "\n";
    const std::string first = std::string(kPortLine) + "\n" + silent;
    ASSERT_TRUE(mon.wait_for([&] { return mon.err().size() >= first.size(); }, 5s))
        << test::shown(mon.err());
    EXPECT_EQ(mon.err(), first);
    // Told once: a silence that goes on is not told again.
    EXPECT_FALSE(mon.wait_for([&] { return mon.err().size() > first.size(); }, 3s));
    // Bytes end it; a new silence is told anew.
    const std::vector<std::string> texts = spots(1);
    ASSERT_TRUE(tnc.send(kiss ? kiss_stream(texts) : ded_stream(texts)));
    ASSERT_TRUE(mon.wait_for([&] { return !mon.out().empty(); })) << test::shown(mon.err());
    EXPECT_TRUE(mon.wait_for([&] { return mon.err() == first + silent; }, 5s))
        << test::shown(mon.err());
    mon.signal(SIGTERM);
    EXPECT_EQ(mon.wait_exit(), 0);
  }
}

// ---------------------------------------------------------------------------
// systemd's protocol

// An AF_UNIX datagram socket of the test's own, given to the monitor as
// $NOTIFY_SOCKET: what a service manager hears from it.
class NotifySocket {
 public:
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path_.copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path_;
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  const std::string& path() const { return path_; }
  // Takes the messages that have come; each is one datagram.
  void take() {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
      messages.emplace_back(buffer, static_cast<std::size_t>(n));
    }
  }
  // The index of the first message from `from` on that has `part` in it.
  std::optional<std::size_t> find(std::string_view part, std::size_t from = 0) const {
    for (std::size_t i = from; i < messages.size(); ++i) {
      if (messages[i].find(part) != std::string::npos) return i;
    }
    return std::nullopt;
  }
  std::vector<std::string> messages;

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(ServiceNotify, TellsReadyTheStatusTheReloadAndTheWatchdog) {
  HandPlayedTnc tnc;
  const std::string address = "kiss-tcp:127.0.0.1:" + std::to_string(tnc.port());
  MonitorRun run(service_on(address).deferred());
  NotifySocket manager(run / "notify");
  run.setup.env = {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=400000"};
  run.start();
  Unattended& mon = *run.unattended;
  ASSERT_TRUE(tnc.take());
  const auto heard = [&](std::string_view part, std::size_t from = 0) {
    return mon.wait_for([&] {
      manager.take();
      return manager.find(part, from).has_value();
    });
  };
  ASSERT_TRUE(heard("READY=1")) << ::testing::PrintToString(manager.messages);
  const std::size_t ready = *manager.find("READY=1");
  EXPECT_NE(manager.messages[ready].find("STATUS=TNC on " + address + "; 0 spots seen, 0 shown"),
            std::string::npos)
      << manager.messages[ready];
  // The status follows the spots (at most one a second).
  const std::vector<std::string> texts = spots(2);
  ASSERT_TRUE(tnc.send(kiss_stream(texts)));
  const std::vector<std::string> shown = kiss_shown(texts);
  EXPECT_TRUE(heard("STATUS=TNC on " + address + "; 2 spots seen, 2 shown; last: " + shown[1]))
      << ::testing::PrintToString(manager.messages);
  // The beat at half of WATCHDOG_USEC: several within a second.
  const std::size_t beats_from = manager.messages.size();
  EXPECT_TRUE(mon.wait_for(
      [&] {
        manager.take();
        return std::count(manager.messages.begin() + static_cast<std::ptrdiff_t>(beats_from),
                          manager.messages.end(), "WATCHDOG=1") >= 3;
      },
      1500ms))
      << ::testing::PrintToString(manager.messages);
  // A SIGHUP's reopen is RELOADING=1, then READY=1.
  const std::size_t before_hup = manager.messages.size();
  mon.signal(SIGHUP);
  ASSERT_TRUE(heard("RELOADING=1", before_hup)) << ::testing::PrintToString(manager.messages);
  const std::size_t reloading = *manager.find("RELOADING=1", before_hup);
  EXPECT_NE(manager.messages[reloading].find("MONOTONIC_USEC="), std::string::npos);
  EXPECT_TRUE(heard("READY=1", reloading + 1)) << ::testing::PrintToString(manager.messages);
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  manager.take();
  EXPECT_TRUE(manager.find("STOPPING=1").has_value());
  EXPECT_EQ(lines_of(mon.err()),
            (std::vector<std::string>{std::string(kPortLine), "zeq-mon: SIGHUP: the log " +
                                                                  (run / "DX.LOG") + " reopened"}));
}

// A waiting start is at work too: READY=1 comes with the first failed try,
// its status saying what it waits for.
TEST(ServiceNotify, AWaitingStartIsReadyWithTheWaitAsItsStatus) {
  const int port = free_port();
  const std::string address = "kiss-tcp:127.0.0.1:" + std::to_string(port);
  MonitorRun run(service_on(address).deferred());
  NotifySocket manager(run / "notify");
  run.setup.env = {"NOTIFY_SOCKET=" + manager.path()};
  run.start();
  Unattended& mon = *run.unattended;
  EXPECT_TRUE(mon.wait_for([&] {
    manager.take();
    return manager.find("READY=1").has_value();
  })) << ::testing::PrintToString(manager.messages);
  EXPECT_TRUE(manager.find("STATUS=waiting for the TNC at " + address).has_value())
      << ::testing::PrintToString(manager.messages);
  EXPECT_FALSE(manager.find("WATCHDOG=1").has_value());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
}

// ---------------------------------------------------------------------------
// The feed: what a node broadcasts besides spots

TEST(FeedNotices, PropagationReportsAndAnnouncementsReachTheClientsWholeButNotTheScreenOrBacklog) {
  const std::vector<std::string> spot = spots(3);
  const std::vector<std::string> texts = {
      spot[0],
      "WWV de VE7CC <18>:   SFI=68, A=5, K=1, No Storms -> No Storms",
      spot[1],
      "WCY de DK0WCY-1 <17> : K=2 expK=0 A=6 R=12 SFI=70 SA=qui GMF=qui Au=no",
      "To ALL de DL1ABC: QRV 20m CW this weekend, pse QSL via LoTW",
      "Q0NODE beacon, not for the feed",
      spot[2],
  };
  MonitorRun run(MonitorRun::Setup()
                     .with_traffic(traffic_file(texts))
                     .with_sim(ded_sim({"--fast", "--hold"}))
                     .with_args({"--log-spots", "DX.LOG", "--no-sound"})
                     .with_feed()
                     .without_terminal());
  Unattended& mon = *run.unattended;
  Client client(run.port, Client::keep_trying);
  ASSERT_TRUE(client.login("q1abc"));
  run.sim->signal(SIGUSR1);  // the traffic starts once the client is in
  std::string want;
  for (const std::string& text : texts) {
    if (!text.starts_with("Q0NODE")) want += on_the_wire(text);
  }
  EXPECT_TRUE(mon.wait_for([&] {
    client.read_ready();
    return client.spots().size() >= want.size();
  })) << test::shown(client.spots());
  EXPECT_EQ(client.spots(), want);
  // Not shown, not logged as spots.
  const std::vector<std::string> shown = output_lines(spot);
  EXPECT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= shown.size(); }));
  EXPECT_EQ(lines_of(mon.out()), shown);
  // Not in the backlog a client asks for.
  Client late(run.port);
  ASSERT_TRUE(late.login("q2xyz"));
  late.send("sh/dx 100\r\n");
  std::string backlog;
  for (const std::string& s : spot) backlog += on_the_wire(s);
  EXPECT_TRUE(mon.wait_for([&] {
    late.read_ready();
    return late.spots().size() >= backlog.size();
  }));
  EXPECT_FALSE(mon.wait_for(
      [&] {
        late.read_ready();
        return late.spots().size() > backlog.size();
      },
      1s));
  EXPECT_EQ(late.spots(), backlog);
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
}

}  // namespace
}  // namespace zeq::e2e
