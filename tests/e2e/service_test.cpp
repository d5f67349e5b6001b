// End-to-end tests of the monitor as a service runs it (no terminal, the
// setup answers on the command line): a wait for the TNC says on standard
// error why each try failed, once for each new reason (a refused port, a host
// name not found, a missing device, a host that never answers); a link of the
// wrong kind says so once; SIGHUP reopens both logs by their names with
// nothing lost; and the propagation reports and announcements a node
// broadcasts reach the feed's clients whole. The expected lines are made by
// the monitor's own producers of those texts (wait_line, link_kind_words),
// fed the cause the monitor meets.
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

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
#include "feed_peer.h"
#include "harness.h"
#include "link_kind.h"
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
  // The TNC's return at start adds no line: the port line stood before the wait.
  EXPECT_EQ(mon.err(), want);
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
  EXPECT_EQ(mon.err(), lost + std::string(kPortLine) + "\n");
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
  EXPECT_EQ(mon.err(), std::string(kPortLine) + "\n");
}

// A name that cannot be opened again (a directory stands there now) leaves
// the log where it was: one line on standard error says so, and every spot
// goes on into the renamed file.
TEST(LogRotation, ALogThatCannotBeReopenedGoesOnInItsFileAndOneLineSaysSo) {
  const std::vector<std::string> texts = spots(60);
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
  EXPECT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= shown.size(); }, 30s))
      << test::shown(mon.err());
  ASSERT_FALSE(mon.status().has_value()) << "SIGHUP ended the monitor";
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(read_file(run / "DX.LOG.1"), as_log(shown));
  const std::vector<std::string> said = lines_of(mon.err());
  ASSERT_EQ(said.size(), 2u) << test::shown(mon.err());
  EXPECT_EQ(said[0], kPortLine);
  // Named by its whole path, as the journal needs.
  EXPECT_NE(said[1].find(std::string(run / "DX.LOG")), std::string::npos) << said[1];
  EXPECT_TRUE(said[1].ends_with("; the log goes on in the file it had")) << said[1];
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
