// End-to-end tests of the monitor run unattended: standard input /dev/null,
// standard output and error pipes, the setup answers on the command line,
// against tnc-sim. Each spot shown is one line on standard output, equal to
// the independent model's line (hostile bytes only as glyphs); its own
// messages are lines on standard error; both logs are byte-exact and a feed
// client gets every spot; SIGTERM and SIGINT end it with status 0; a KISS TCP
// TNC that starts listening later is waited for. What the dialog would
// refuse, and a start with no one to answer, end it with status 2; with a
// terminal the answers skip the dialog.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cp437.h"
#include "feed_peer.h"
#include "harness.h"
#include "hostile_spots.h"
#include "monitor.h"
#include "monitor_run.h"
#include "scripted_tnc.h"
#include "traffic_model.h"
#include "wait_report.h"

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The monitor with no terminal at all

// A shown spot line as standard output has it: each byte its code-page
// glyph in UTF-8 (a BEL nothing, a TAB blanks to its tab stop; the model's
// lines hold neither with sound off), up to its last non-blank.
std::string as_output(std::string_view line) {
  std::string out;
  for (const char c : line) out += cp437::utf8(static_cast<unsigned char>(c));
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::vector<std::string> as_output(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(as_output(line));
  return out;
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

// The items a KISS TNC gives for these packet texts: each frame's text, a
// line of its own.
std::vector<std::string> kiss_items(const std::vector<std::string>& texts) {
  std::string stream;
  for (const std::string& text : texts) stream += text + "\r";
  return serial_items(stream);
}

// Distinct spots (no two alike, so every one is shown), with beacons between.
std::vector<std::string> distinct_spots(int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    texts.push_back(spot("Q" + std::to_string(i % 10) + "AB", std::to_string(7000 + i) + ".0",
                         "Q9F" + n, "CQ " + n));
    if (i % 7 == 0) texts.push_back("Q0NODE beacon " + n);
  }
  return texts;
}

class Headless : public ::testing::Test {
 protected:
  // Starts tnc-sim as a WA8DED TNC with `texts` and the monitor with `args`.
  // `launcher` goes before the monitor's path ("/usr/bin/prlimit", ...).
  void start(const std::vector<std::string>& texts, const std::vector<std::string>& args,
             std::vector<std::string> env = {}, std::vector<std::string> launcher = {}) {
    write_file(dir / "traffic.txt", traffic_file(texts));
    run.com1.clear();
    run.start_tnc(ded_sim({"--traffic", dir / "traffic.txt", "--fast"}));
    run.setup.args = args;
    run.setup.env = std::move(env);
    run.setup.wrapper = std::move(launcher);
    run.start();
  }

  // Starts tnc-sim as a KISS TNC listening on TCP `port` of 127.0.0.1,
  // sending the texts of `traffic` (a file of the directory).
  void start_kiss_tnc(int port, const std::string& traffic) {
    sim = std::make_unique<Process>(std::vector<std::string>{build_path("tnc-sim"), "--kiss",
                                                             "--tcp", std::to_string(port),
                                                             "--traffic", dir / traffic, "--fast"});
  }

  // Starts the monitor on the KISS TNC at TCP `port` of 127.0.0.1, spots
  // logged to DX.LOG, sound off.
  void start_on_kiss_tnc(int port) {
    run.setup.args = {"--log-spots", "DX.LOG", "--no-sound"};
    run.start_on("kiss-tcp:127.0.0.1:" + std::to_string(port));
  }

  // Waits (up to 60 s) for as many lines on standard output as `shown`
  // holds, ends the monitor with SIGTERM (status 0), and checks the lines
  // are `shown` as a UTF-8 terminal shows them.
  void expect_lines_then_end(const std::vector<std::string>& shown) {
    EXPECT_TRUE(mon->wait_for([&] { return lines_of(mon->out()).size() >= shown.size(); }, 60s))
        << mon->err();
    mon->signal(SIGTERM);
    EXPECT_EQ(mon->wait_exit(), 0);
    EXPECT_EQ(lines_of(mon->out()), as_output(shown));
  }

  // Waits until the log holds `size` bytes.
  ::testing::AssertionResult log_reaches(const std::string& name, std::size_t size) {
    if (wait_file(
            dir / name, [&](const std::string& log) { return log.size() >= size; }, 60s)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << name << " never reached " << size << " bytes\n"
                                         << "stderr: " << mon->err();
  }

  // One directory for the whole test; each start() a new monitor in it.
  MonitorRun run{MonitorRun::Setup().without_tnc().without_terminal().deferred()};
  const TempDir& dir = run.dir;
  std::unique_ptr<Process>& sim = run.sim;
  std::unique_ptr<Unattended>& mon = run.unattended;
};

TEST_F(Headless, EachShownSpotIsALineOnStandardOutputAndTheLogsAndFeedHaveThemAll) {
  const std::vector<std::string> texts = distinct_spots(300);
  const int port = free_port();
  start(texts, {"--log-all", "ALL.LOG", "--log-spots", "DX.LOG", "--no-sound"},
        {"ZEQ_FEED=127.0.0.1:" + std::to_string(port)});
  Client client(port, Client::keep_trying);
  ASSERT_TRUE(mon->wait_for([&] {
    client.read_ready();
    return client.received().find("login: ") != std::string::npos;
  }));
  client.send("q1abc\r\n");

  const std::string stream = ded_stream(texts);
  const std::vector<std::string> items = serial_items(stream);
  const std::vector<std::string> shown = spot_lines(items);
  ASSERT_EQ(shown.size(), 300u);
  ASSERT_TRUE(log_reaches("DX.LOG", as_log(shown).size()));
  ASSERT_TRUE(log_reaches("ALL.LOG", as_log(items).size()));
  std::string feed_want;
  for (const std::string& item : items) {
    if (item.starts_with("DX de")) feed_want += item + "\r\n";
  }
  EXPECT_TRUE(mon->wait_for([&] {
    client.read_ready();
    return mon->out().size() >= as_log(as_output(shown)).size() - shown.size() &&
           client.spots().size() >= feed_want.size();
  })) << mon->out().size();

  mon->signal(SIGTERM);
  EXPECT_EQ(mon->wait_exit(), 0);
  EXPECT_EQ(lines_of(mon->out()), as_output(shown));
  EXPECT_EQ(mon->out().back(), '\n');
  EXPECT_EQ(read_file(dir / "DX.LOG"), as_log(shown));
  EXPECT_EQ(read_file(dir / "ALL.LOG"), as_log(items));
  EXPECT_EQ(client.spots(), feed_want);
  // Its own messages, each once, and nothing for a status line.
  const std::vector<std::string> err = lines_of(mon->err());
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(), "TNC is on COM1:9600,n,8,1");
  for (const std::string& line : err) {
    EXPECT_EQ(line.find("F10"), std::string::npos) << line;
    EXPECT_EQ(line.find("DX to"), std::string::npos) << line;
  }
}

TEST_F(Headless, SigtermAndSigintEndItAsBreakDoesWithEveryLogLineWritten) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::vector<std::string> texts = distinct_spots(40);
    start(texts, {"--log-spots", "DX" + std::to_string(sig) + ".LOG", "--no-sound"});
    const std::vector<std::string> shown = spot_lines(serial_items(ded_stream(texts)));
    ASSERT_TRUE(log_reaches("DX" + std::to_string(sig) + ".LOG", as_log(shown).size()));
    mon->signal(sig);
    EXPECT_EQ(mon->wait_exit(), 0) << mon->err();
    EXPECT_EQ(read_file(dir / ("DX" + std::to_string(sig) + ".LOG")), as_log(shown));
    EXPECT_EQ(lines_of(mon->out()), as_output(shown));
    // "Exiting Zequel Monitor Mode" is F10's; Break says nothing of its own.
    EXPECT_EQ(mon->err().find("Exiting"), std::string::npos) << mon->err();
    mon.reset();
    sim.reset();
  }
}

TEST_F(Headless, HostileBytesReachStandardOutputOnlyAsGlyphs) {
  std::vector<std::string> texts;
  int n = 0;
  for (const std::string& attack : attacks()) {
    const std::string id = std::to_string(n++);
    texts.push_back(spot("Q1" + id, "14025.0", "Q9" + id, "x" + attack + "y"));
    texts.push_back(spot("Q2" + id + attack.substr(0, 3), "7001.0", "Q8" + id, "CQ"));
  }
  // The code page's upper half and the C1 bytes, which an 8-bit terminal would act on.
  std::string high;
  for (int b = 0x80; b < 0x100; b += 3) high += static_cast<char>(b);
  texts.push_back(spot("Q3HI", "3501.0", "Q7HI", high.substr(0, 28)));
  texts.push_back(spot("Q3HJ", "3502.0", "Q7HJ", high.substr(28)));

  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    start(texts, {"--log-spots", std::string("DX-") + locale + ".LOG", "--no-sound"},
          {std::string("LC_ALL=") + locale});
    const std::vector<std::string> shown = spot_lines(serial_items(ded_stream(texts)));
    ASSERT_TRUE(log_reaches(std::string("DX-") + locale + ".LOG", as_log(shown).size()));
    mon->signal(SIGTERM);
    ASSERT_EQ(mon->wait_exit(), 0) << mon->err();
    const std::string& out = mon->out();
    // No control of any kind but the line ends, and no C1 code point.
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto c = static_cast<unsigned char>(out[i]);
      ASSERT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << "byte " << int(c) << " at " << i;
      if (c == 0xc2 && i + 1 < out.size()) {
        const auto next = static_cast<unsigned char>(out[i + 1]);
        ASSERT_FALSE(next >= 0x80 && next < 0xa0) << "C1 code point at " << i;
      }
      if (std::string(locale) == "C") {
        ASSERT_LT(c, 0x80) << "ASCII only, at " << i;
      }
    }
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), shown.size()) << "one line per spot, whatever it holds";
    if (std::string(locale) == "C.UTF-8") {
      EXPECT_EQ(lines, as_output(shown));
    }
    mon.reset();
    sim.reset();
  }
}

TEST_F(Headless, AReaderThatStopsReadingHoldsNothingElseUp) {
  const std::vector<std::string> texts = distinct_spots(9000);
  start(texts, {"--log-spots", "DX.LOG", "--no-sound"});
  const std::vector<std::string> shown = spot_lines(serial_items(ded_stream(texts)));
  // Standard output is not read until the spot log has every spot, more
  // than a pipe and the monitor's queue hold together.
  ASSERT_GT(as_log(shown).size(), 512u * 1024);
  EXPECT_TRUE(wait_file(
      dir / "DX.LOG", [&](const std::string& log) { return log.size() >= as_log(shown).size(); },
      120s));
  mon->signal(SIGTERM);
  EXPECT_EQ(mon->wait_exit(), 0);
  EXPECT_EQ(read_file(dir / "DX.LOG"), as_log(shown));
  // What reached standard output are whole lines, in their order.
  const std::vector<std::string> want = as_output(shown);
  const std::vector<std::string> got = lines_of(mon->out());
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), want.size());
  std::size_t k = 0;
  for (const std::string& line : got) {
    while (k < want.size() && want[k] != line) ++k;
    ASSERT_LT(k, want.size()) << "not a shown line, or out of order: " << line;
    ++k;
  }
  EXPECT_EQ(mon->out().back(), '\n');
}

// A reader that keeps up with the spots but never catches up with its
// backlog (a paced consumer behind a burst): the queue never empties while
// it reads, and once it catches up every spot has arrived, in order. (The
// queue's memory staying within its bound meanwhile is the queued writer's
// own test; make bench's figures show the program's.)
TEST_F(Headless, AReaderThatNeverCatchesUpGetsEverySpotOnceItDoes) {
  const std::vector<std::string> texts = distinct_spots(7000);
  write_file(dir / "traffic.txt", traffic_file(texts));
  const int port = free_port();
  sim = std::make_unique<Process>(std::vector<std::string>{
      build_path("tnc-sim"), "--kiss", "--tcp", std::to_string(port), "--traffic",
      dir / "traffic.txt", "--cps", "400000", "--batch", "1"});
  ASSERT_TRUE(sim->read_line().has_value()) << "tnc-sim does not listen";
  start_on_kiss_tnc(port);
  const std::vector<std::string> shown = spot_lines(kiss_items(texts));
  ASSERT_EQ(shown.size(), 7000u);
  // Nothing is read until more than the pipe holds has been shown...
  ASSERT_TRUE(log_reaches("DX.LOG", as_log({shown.begin(), shown.begin() + 1300}).size()));
  // ...then standard output is read at about the rate the spots come in...
  mon->read_paced(70 * 1000, 4s);
  ASSERT_FALSE(mon->status().has_value()) << mon->err();
  // ...and then as fast as it comes.
  expect_lines_then_end(shown);
  EXPECT_EQ(mon->err(), "TNC is on COM1:9600,n,8,1\n");
}

TEST_F(Headless, AKissTcpTncThatListensLaterIsWaitedFor) {
  const std::vector<std::string> texts = distinct_spots(20);
  write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "B"));
  write_file(dir / "traffic.txt", traffic_file(texts));
  const int port = free_port();
  start_on_kiss_tnc(port);
  // Nothing listens: the first try is refused, which one line tells; the
  // monitor does not end, it waits.
  Error refused(err::no_device, 0, Cause{Cause::Kind::refused});
  refused.about(Subject{Subject::Kind::link, "kiss-tcp:127.0.0.1:" + std::to_string(port), 1});
  const std::string waiting =
      "TNC is on COM1:9600,n,8,1\n" + wait_line(refused, monitor::retry_pause(0)) + "\n";
  ASSERT_TRUE(mon->wait_for([&] { return mon->err().size() >= waiting.size(); })) << mon->err();
  EXPECT_FALSE(mon->wait_for([&] { return mon->status().has_value(); }, 2500ms)) << mon->err();
  EXPECT_EQ(mon->err(), waiting);
  start_kiss_tnc(port, "traffic.txt");
  const std::vector<std::string> shown = spot_lines(kiss_items(texts));
  ASSERT_EQ(shown.size(), 20u);
  expect_lines_then_end(shown);
  EXPECT_EQ(read_file(dir / "DX.LOG"), as_log(shown));
}

TEST_F(Headless, ATncThatGoesAwayAndComesBackIsToldOfOnStandardErrorOnce) {
  write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "B"));
  const std::vector<std::string> all = distinct_spots(20);
  const std::vector<std::string> before(all.begin(), all.begin() + 10);
  const std::vector<std::string> after(all.begin() + 10, all.end());
  write_file(dir / "before.txt", traffic_file(before));
  write_file(dir / "after.txt", traffic_file(after));
  const int port = free_port();
  start_kiss_tnc(port, "before.txt");
  start_on_kiss_tnc(port);
  const std::vector<std::string> first = spot_lines(kiss_items(before));
  ASSERT_TRUE(mon->wait_for([&] { return lines_of(mon->out()).size() >= first.size(); }))
      << mon->err();
  sim.reset();  // the TNC goes away
  ASSERT_TRUE(mon->wait_for([&] { return mon->err().find("lost") != std::string::npos; }))
      << mon->err();
  start_kiss_tnc(port, "after.txt");
  std::vector<std::string> items = kiss_items(before);
  const std::vector<std::string> later = kiss_items(after);
  items.insert(items.end(), later.begin(), later.end());
  const std::vector<std::string> shown = spot_lines(items);
  ASSERT_EQ(shown.size(), 20u);
  expect_lines_then_end(shown);
  // The wait's end is told before the port line of the return.
  EXPECT_EQ(mon->err(),
            "TNC is on COM1:9600,n,8,1\n"
            "TNC link lost; waiting for it to return\n"
            "zeq-mon: TNC reached at " +
                run.com1 +
                "\n"
                "TNC is on COM1:9600,n,8,1\n");
}

TEST_F(Headless, AnOpenThatFailsEndsItWithTheDialogsCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string words;  // the last line; in the journal a file has its whole path
  };
  const std::string here = std::filesystem::canonical(dir.path()).string();
  const Case cases[] = {
      {{"--log-all", ""}, 64, "zeq-mon: error 64: an empty file name"},
      {{"--log-all", "no/such/dir/ALL.LOG"},
       76,
       "zeq-mon: error 76: the path of " + here + "/no/such/dir/ALL.LOG does not exist"},
      {{"--log-spots", "COM1:"},
       55,
       "zeq-mon: error 55: the log name COM1: names the TNC's own serial port"},
      {{"--log-all", "ALL.LOG", "--log-spots", "no/such/dir/DX.LOG"},
       76,
       "zeq-mon: error 76: the path of " + here + "/no/such/dir/DX.LOG does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    start(distinct_spots(1), c.args);
    EXPECT_EQ(mon->wait_exit(), c.code) << mon->err();
    const std::vector<std::string> err = lines_of(mon->err());
    ASSERT_GE(err.size(), 2u) << mon->err();
    EXPECT_EQ(err[0], "TNC is on COM1:9600,n,8,1");
    EXPECT_TRUE(
        err[1].starts_with("Error number  " + std::to_string(c.code) + "  at program counter "))
        << err[1];
    EXPECT_EQ(err.back(), c.words);
    EXPECT_EQ(mon->out(), "");
    mon.reset();
    sim.reset();
  }
}

// A file-size limit that the spot log reaches: unattended the log is
// optional, so the monitor goes on without it, says why once (61 in words),
// and every spot is still on standard output; never an end by SIGXFSZ.
TEST_F(Headless, AFileSizeLimitLeavesTheLogOutAndEverySpotIsStillShown) {
  const std::vector<std::string> texts = distinct_spots(50);
  start(texts, {"--log-spots", "DX.LOG", "--no-sound"}, {}, {"/usr/bin/prlimit", "--fsize=500"});
  const std::vector<std::string> shown = as_output(spot_lines(serial_items(ded_stream(texts))));
  ASSERT_TRUE(mon->wait_for([&] { return lines_of(mon->out()).size() >= shown.size(); }))
      << mon->err();
  ASSERT_FALSE(mon->status().has_value()) << mon->err();
  mon->signal(SIGTERM);
  EXPECT_EQ(mon->wait_exit(), 0) << mon->err();
  EXPECT_EQ(lines_of(mon->out()), shown);
  const std::vector<std::string> err = lines_of(mon->err());
  ASSERT_EQ(err.size(), 2u) << mon->err();
  EXPECT_TRUE(err[1].starts_with("zeq-mon: error 61: ")) << err[1];
  EXPECT_TRUE(
      err[1].ends_with("; the monitor goes on without this log, and tries it again with "
                       "each line"))
      << err[1];
  EXPECT_EQ(read_file(dir / "DX.LOG").size(), 500u);
}

TEST_F(Headless, WhatTheDialogWouldRefuseEndsItWithStatus2AndOneLine) {
  write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "B"));
  const std::vector<std::vector<std::string>> cases = {
      {"--log-all", "A.LOG", "--log-spots", "a.log"},
      {"--log-all", "A.LOG", "--log-spots", " A.LOG,x"},
      {"--log-spots", ""},
      {"--sound", "--no-sound"},
      {"--log-all"},
      {},  // no answers, and no one to give them
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    run.setup.args = args;
    run.start_on("/dev/null");
    Unattended& mon = *run.unattended;
    EXPECT_EQ(mon.wait_exit(), 2);
    EXPECT_EQ(mon.out(), "");
    const std::vector<std::string> err = lines_of(mon.err());
    ASSERT_EQ(err.size(), 1u) << mon.err();
    EXPECT_TRUE(err[0].starts_with("zeq-mon: ")) << err[0];
    EXPECT_TRUE(mon.err().ends_with("\n"));
    // Refused before anything is opened: no log, and ZEQ-MON.CFG alone.
    EXPECT_EQ(files_in(dir), std::set<std::string>{"ZEQ-MON.CFG"});
  }
}

// Two log names that open one file are refused as two equal names are,
// however the second reaches the file.
TEST(HeadlessAnswers, TwoNamesOfOneFileAreRefusedWithStatus2) {
  struct Case {
    const char* label;
    bool file_exists;   // A.LOG is there before the start
    const char* link;   // made beside it: "symlink", "hardlink" or none
    std::string spots;  // the spot log's name; "@" stands for the directory
  };
  const Case cases[] = {
      {"DotSlashOfANewFile", false, nullptr, "./A.LOG"},
      {"DotSlashOfAnOldFile", true, nullptr, "./A.LOG"},
      {"AbsolutePath", false, nullptr, "@/A.LOG"},
      {"OtherCaseThroughADirectory", false, nullptr, "../@/a.log"},
      {"Symlink", true, "symlink", "L.LOG"},
      {"DanglingSymlinkStillRefusedAtTheOpen", false, "symlink", "L.LOG"},
      {"HardLink", true, "hardlink", "L.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MonitorRun run(MonitorRun::Setup()
                       .with_sim(ded_sim({"--traffic", "/dev/null"}))
                       .without_terminal()
                       .deferred());
    const TempDir& dir = run.dir;
    if (c.file_exists) write_file(dir / "A.LOG", "old\r\n");
    if (c.link && std::string_view(c.link) == "symlink") {
      ASSERT_EQ(::symlink("A.LOG", (dir / "L.LOG").c_str()), 0);
    } else if (c.link) {
      ASSERT_EQ(::link((dir / "A.LOG").c_str(), (dir / "L.LOG").c_str()), 0);
    }
    std::string spots = c.spots;
    const std::string base = dir.path().substr(dir.path().find_last_of('/') + 1);
    if (const auto at = spots.find('@'); at != std::string::npos) {
      spots.replace(at, 1, spots.starts_with("..") ? base : dir.path());
    }
    const std::set<std::string> before = files_in(dir);
    run.setup.args = {"--log-all", "A.LOG", "--log-spots", spots, "--no-sound"};
    run.start();
    Unattended& mon = *run.unattended;
    const std::optional<int> status = mon.wait_exit();
    if (std::string_view(c.label).starts_with("Dangling")) {
      // The name opens nothing yet: the open that would be the second to
      // write A.LOG finds it open already.
      EXPECT_EQ(status, 55) << mon.err();
      EXPECT_EQ(read_file(dir / "A.LOG"), "");
      continue;
    }
    EXPECT_EQ(status, 2) << mon.err();
    EXPECT_EQ(mon.err(),
              "zeq-mon: you can't log both TNC data and DX spots to the same file "
              "('A.LOG' and '" +
                  spots + "') (zeq-mon --help shows the usage)\n");
    EXPECT_EQ(files_in(dir), before);
  }
}

// A log name that reaches the TNC's own device (its name, or a symlink to
// it) is that port, in use: 55, and nothing is written to the TNC.
TEST(HeadlessAnswers, ALogOnTheTncsDeviceIsAPortInUse) {
  for (const bool through_symlink : {false, true}) {
    SCOPED_TRACE(through_symlink ? "symlink" : "device");
    MonitorRun run(MonitorRun::Setup().without_terminal().deferred());
    run.start_tnc(ded_sim({"--traffic", "/dev/null"}));
    std::string name = run.com1;
    if (through_symlink) {
      name = run.dir / "TNC.LOG";
      ASSERT_EQ(::symlink(run.com1.c_str(), name.c_str()), 0);
    }
    for (const char* option : {"--log-all", "--log-spots"}) {
      SCOPED_TRACE(option);
      run.setup.args = {option, name, "--no-sound"};
      run.start();
      Unattended& mon = *run.unattended;
      EXPECT_EQ(mon.wait_exit(), 55) << mon.err();
      const std::vector<std::string> err = lines_of(mon.err());
      ASSERT_GE(err.size(), 2u) << mon.err();
      EXPECT_EQ(err[0], "TNC is on COM1:9600,n,8,1");
      EXPECT_TRUE(err[1].starts_with("Error number  55  at program counter ")) << err[1];
    }
  }
}

// ---------------------------------------------------------------------------
// The answers with a terminal

TEST(HeadlessAnswers, WithATerminalTheAnswersSkipTheDialog) {
  std::vector<std::string> texts = {
      spot("N0CALL", "1800.0", "Q9XYZ", "QSX up 2", "1200Z"),
      spot("Q4ABC", "14025.0", "Q7AB", "599", "1201Z"),
  };
  MonitorRun::Setup setup = MonitorRun::Setup()
                                .with_traffic(traffic_file(texts))
                                .with_args({"--log-spots", "DX.TXT", "--no-sound"});
  setup.stderr_on_terminal = true;
  MonitorRun run(setup);
  const TempDir& dir = run.dir;
  Terminal& mon = *run.mon;
  const std::vector<std::string> shown = spot_lines(serial_items(ded_stream(texts)));
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_TRUE(mon.wait_for([&](const Terminal& t) {
    return shows_status_line(t) && t.row(2).starts_with("Q7AB");
  })) << mon.screen_text();
  std::vector<std::string> golden = screen_rows(shown);
  golden.resize(24, std::string(80, ' '));
  golden.push_back("  DX to DX.TXT  ZEQ-MON v0.20; F10 to exit.");
  golden.back().resize(80, ' ');
  EXPECT_EQ(mon.rows(), golden) << mon.screen_text();
  EXPECT_EQ(mon.output().find("setup mode"), std::string::npos) << "the dialog was shown";
  EXPECT_EQ(mon.output().find("(N/y)"), std::string::npos);
  mon.press("F10");
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(read_file(dir / "DX.TXT"), as_log(shown));
}

TEST(HeadlessAnswers, WithATerminalAndTheDefaultsTheStatusLineIsTheDialogs) {
  MonitorRun::Setup setup =
      MonitorRun::Setup().with_traffic(traffic_file({spot("N0CALL", "1800.0", "Q9XYZ", "hi")}));
  setup.stderr_on_terminal = true;
  MonitorRun run(setup.deferred());
  struct Case {
    std::vector<std::string> args;
    std::string status;
  };
  const Case cases[] = {
      {{"--sound"}, "  AUDIO:ON  ZEQ-MON v0.20; F10 to exit."},
      {{"--no-sound"}, "  ZEQ-MON v0.20; F10 to exit."},
      {{"--log-all=ALL.TXT", "--log-spots=DX.TXT"},
       "ALL to ALL.TXT  DX to DX.TXT  AUDIO:ON  ZEQ-MON v0.20; F10 to exit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    run.mon.reset();
    run.setup.args = c.args;
    run.start();
    Terminal& mon = *run.mon;
    ASSERT_TRUE(mon.wait_for([](const Terminal& t) { return shows_status_line(t); }))
        << mon.screen_text();
    std::string want = c.status;
    want.resize(80, ' ');
    EXPECT_EQ(mon.row(25), want);
    mon.press("F10");
    EXPECT_EQ(mon.wait_exit(), 0);
  }
}

TEST(HeadlessAnswers, WithStandardInputNotATerminalTheSpotsAreLinesOnIt) {
  // Standard output is a terminal but no key can be read: with the answers
  // the monitor runs as without a terminal, its lines plain text on it.
  const std::vector<std::string> texts = {spot("N0CALL", "1800.0", "Q9XYZ", "QSX up 2", "1200Z"),
                                          spot("Q4ABC", "14025.0", "Q7AB", "\x1b[2J", "1201Z")};
  MonitorRun::Setup setup = MonitorRun::Setup()
                                .with_traffic(traffic_file(texts))
                                .under({"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"});
  setup.stderr_on_terminal = true;
  MonitorRun run(setup.deferred());
  const TempDir& dir = run.dir;
  const std::vector<std::string> shown = spot_lines(serial_items(ded_stream(texts)));
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    run.mon.reset();
    run.setup.args.clear();
    if (answers) run.setup.args = {"--log-spots", "DX.TXT", "--no-sound"};
    run.start();
    Terminal& mon = *run.mon;
    if (!answers) {
      EXPECT_EQ(mon.wait_exit(), 2);
      EXPECT_TRUE(mon.shows_or_scrolled_off("zeq-mon: ")) << mon.screen_text();
      continue;
    }
    ASSERT_TRUE(mon.wait_for([&](const Terminal& t) { return t.locate("Q7AB").has_value(); }))
        << mon.screen_text();
    mon.signal(SIGTERM);
    EXPECT_EQ(mon.wait_exit(), 0);
    // No control of the monitor's own (no clearing, no cursor moves, no
    // colours) and none from the air: only the lines and their line ends.
    for (const std::string& event : mon.events()) ADD_FAILURE() << "the terminal saw: " << event;
    std::string want = "TNC is on COM1:9600,n,8,1\r\n";
    for (const std::string& line : shown) want += as_output(line) + "\r\n";
    EXPECT_EQ(mon.output(), want);
    EXPECT_EQ(read_file(dir / "DX.TXT"), as_log(shown));
  }
}

// ---------------------------------------------------------------------------
// A TNC link that goes and comes back: what it delivered before each loss
// is handled as if the loss had not happened

// The DX calls of the test's spots ("Q9S" and a number) in the order `text`
// holds them.
std::vector<std::string> calls_in(std::string_view text) {
  std::vector<std::string> calls;
  for (std::size_t at = 0; (at = text.find("Q9S", at)) != std::string_view::npos;) {
    std::size_t end = at + 3;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    calls.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return calls;
}

// Spots `first` to `last`, each with its own DX call, as the TNC sends them:
// text lines, or with `kiss` KISS frames.
std::string spot_batch(int first, int last, bool kiss) {
  std::vector<std::string> lines;
  for (int n = first; n <= last; ++n) {
    lines.push_back(spot("Q" + std::to_string(n % 10) + "AB", std::to_string(7000 + n) + ".0",
                         "Q9S" + std::to_string(n), "CQ"));
  }
  if (kiss) return kiss_frames(lines);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

struct LinkCase {
  const char* name;
  const char* type;  // the TNC type in the configuration
  bool kiss;
};

void PrintTo(const LinkCase& link, std::ostream* os) {
  *os << link.name;
}

// The monitor unattended on a scripted TNC with both logs on and a feed
// client logged in before the TNC sends anything.
class ReturningLink : public ::testing::TestWithParam<LinkCase> {
 protected:
  void start(ScriptedTnc& tnc) {
    const std::string scheme = GetParam().kiss ? "kiss-tcp:" : "tcp:";
    run = std::make_unique<MonitorRun>(
        MonitorRun::Setup()
            .with_config(canonical_config("1", "9600", GetParam().type))
            .with_link(scheme + "127.0.0.1:" + std::to_string(tnc.port()))
            .with_args({"--log-all", "ALL.LOG", "--log-spots", "DX.LOG", "--no-sound"})
            .with_feed()
            .without_terminal());
    mon = run->unattended.get();
    client = std::make_unique<Client>(run->port, Client::keep_trying);
    ASSERT_TRUE(client->read_until_text("login: ")) << mon->err();
    client->send("q1abc\r\n");
    ASSERT_TRUE(client->read_until_text("on the air.\r\n")) << mon->err();
  }

  // Every spot in `sent` reaches the spot log, the all-data log, standard
  // output and the feed client exactly once, in order; then SIGTERM ends it.
  void expect_each_once(const std::vector<std::string>& sent, Millis timeout = 30s) {
    const auto all_there = [&] {
      client->read_ready();
      return calls_in(read_file(run->dir / "DX.LOG")).size() >= sent.size() &&
             calls_in(mon->out()).size() >= sent.size() &&
             calls_in(client->spots()).size() >= sent.size();
    };
    EXPECT_TRUE(mon->wait_for(all_there, timeout)) << mon->err();
    mon->signal(SIGTERM);
    EXPECT_EQ(mon->wait_exit(), 0) << mon->err();
    client->read_ready();
    EXPECT_EQ(calls_in(read_file(run->dir / "DX.LOG")), sent);
    EXPECT_EQ(calls_in(read_file(run->dir / "ALL.LOG")), sent);
    EXPECT_EQ(calls_in(mon->out()), sent) << mon->err();
    EXPECT_EQ(calls_in(client->spots()), sent);
  }

  std::unique_ptr<MonitorRun> run;
  Unattended* mon = nullptr;
  std::unique_ptr<Client> client;
};

TEST_P(ReturningLink, SpotsOfAConnectionThatEndsDuringTheStartUpWaitsAreAllHandled) {
  const bool kiss = GetParam().kiss;
  // The first connection is up through the start; the second sends at once
  // and ends within the TNC's start-up waits; the third stays.
  ScriptedTnc tnc({{"", "", Ending::hold},
                   {"", spot_batch(6, 8, kiss), Ending::close, 300ms},
                   {"", spot_batch(9, 10, kiss), Ending::hold}});
  start(tnc);
  tnc.send(0, spot_batch(1, 5, kiss));
  ASSERT_TRUE(mon->wait_for([&] { return calls_in(mon->out()).size() >= 5; })) << mon->err();
  mon->wait_for([] { return false; }, 3s);
  tnc.end(0, Ending::close);
  ASSERT_TRUE(mon->wait_for([&] { return tnc.connections() >= 3; }, 30s)) << mon->err();
  expect_each_once(calls_in(spot_batch(1, 10, kiss)));
}

TEST_P(ReturningLink, ALinkThatFlapsEvery100msLosesNoSpotItDelivered) {
  const bool kiss = GetParam().kiss;
  // After the start, each connection sends its own spots at once and ends
  // 100 ms later, for 20 s; connections after that are held silent.
  std::vector<Script> scripts = {{"", "", Ending::hold}};
  for (int k = 1; k < 200; ++k) {
    scripts.push_back({"", spot_batch(10 * k, 10 * k + 3, kiss), Ending::close, 100ms});
  }
  ScriptedTnc tnc(scripts);
  start(tnc);
  tnc.send(0, spot_batch(1, 4, kiss));
  ASSERT_TRUE(mon->wait_for([&] { return calls_in(mon->out()).size() >= 4; })) << mon->err();
  tnc.end(0, Ending::close);
  mon->wait_for([] { return false; }, 20s);
  tnc.stop_scripts();
  std::vector<std::string> sent;
  for (const std::string& traffic : tnc.sent()) {
    for (std::string& call : calls_in(traffic)) sent.push_back(std::move(call));
  }
  std::cout << "flapping " << GetParam().name << ": " << tnc.connections() << " connections, "
            << sent.size() << " spots sent\n";
  expect_each_once(sent);
  std::cout << "flapping " << GetParam().name << ": "
            << calls_in(read_file(run->dir / "DX.LOG")).size() << " spots in the spot log, "
            << calls_in(mon->out()).size() << " on stdout, " << calls_in(client->spots()).size()
            << " to the feed client\n";
}

INSTANTIATE_TEST_SUITE_P(Links, ReturningLink,
                         ::testing::Values(LinkCase{"TextTypeA", "A", false},
                                           LinkCase{"TextTypeB", "B", false},
                                           LinkCase{"KissTcp", "A", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeq::e2e
