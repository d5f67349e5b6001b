// End-to-end fault tests of zeq-mon against tnc-sim: the TNC's device going
// away while monitoring (waited out), logs that cannot be written, the stop signals
// while monitoring and during the setup dialog, and FIFOs as the
// configuration file and as logs. Each checks the exit status,
// the screen, that the logs keep every line written before the fault and
// nothing half-written, and that the terminal is handed back in its modes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "hostile_spots.h"
#include "monitor_run.h"
#include "traffic_model.h"

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// One cluster spot line, fields in their columns.
std::string spot_text(int i) {
  const std::string n = std::to_string(i);
  return spot("Q" + std::to_string(i % 10) + "ABC", std::to_string(14000 + i) + ".0", "Q9X" + n,
              "CQ test " + n);
}

struct Packet {
  std::string from, to, text;
};

// Cluster traffic: spots between beacons and talk, some with commas.
std::vector<Packet> cluster_traffic(int count) {
  std::vector<Packet> packets;
  for (int i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0:
        packets.push_back({"Q0NODE-1", "Q1USR", spot_text(i)});
        break;
      case 1:
        packets.push_back(
            {"Q0NODE-1", "BEACON", "Q0NODE DX cluster, connect for spots " + std::to_string(i)});
        break;
      case 2:
        packets.push_back({"Q0NODE-1", "Q2USR", spot_text(i)});
        break;
      default:
        packets.push_back({"Q1USR", "Q0NODE-1", "  sh/dx " + std::to_string(i)});
        break;
    }
  }
  return packets;
}

std::string traffic_file(const std::vector<Packet>& packets) {
  std::string file;
  for (const Packet& p : packets) file += p.from + ">" + p.to + ": " + p.text + "\n";
  return file;
}

// What a WA8DED TNC sends for the traffic: the empty answer to the monitor
// command, then each packet as its header line and its text line.
std::string ded_stream(const std::vector<Packet>& packets) {
  std::string stream = "\r\n";
  for (const Packet& p : packets) {
    stream += "fm " + p.from + " to " + p.to + " ctl UI^ pid F0\r\n" + p.text + "\r\n";
  }
  return stream;
}

bool is_prefix(std::string_view whole, std::string_view part) {
  return whole.starts_with(part);
}

// The monitor in a scratch directory against a simulated WA8DED TNC, started
// by the test once it has prepared the directory.
class Rig : public MonitorRun {
 public:
  explicit Rig(std::vector<std::string> sim_args)
      : MonitorRun(Setup().with_sim(ded_sim(std::move(sim_args))).deferred()) {}
};

// The terminal is back in the modes it had before the monitor took it over:
// canonical input with echo and signals, CR to NL on input, output processing.
void expect_terminal_restored(const Terminal& t) {
  const termios modes = t.slave_termios();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_lflag & ISIG);
  EXPECT_TRUE(modes.c_iflag & ICRNL);
  EXPECT_TRUE(modes.c_oflag & OPOST);
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_FALSE(t.altscreen());
}

// Every line ends with CR LF: nothing half-written.
bool whole_lines(const std::string& log) {
  return log.empty() || log.ends_with("\r\n");
}

// ---------------------------------------------------------------------------
// The TNC's device goes away

struct Hangup {
  const char* label;
  int packets;
  std::vector<std::string> pace;
  // Paced traffic is taken in as it comes, so the end follows the hang-up at
  // once; a flood leaves a backlog in the receive buffer to work through first.
  bool prompt;
};

class DeviceVanishesTest : public ::testing::TestWithParam<Hangup> {};

TEST_P(DeviceVanishesTest, MonitorWaitsForItAndTheLogsKeepEverythingReceived) {
  const Hangup& c = GetParam();
  const std::vector<Packet> packets = cluster_traffic(c.packets);
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(packets));
  std::vector<std::string> args = {"--traffic", files / "traffic.txt", "--after", "hangup"};
  args.insert(args.end(), c.pace.begin(), c.pace.end());
  Rig rig(args);
  // The device is reached by a name that goes when it does, as an unplugged
  // adapter's /dev/serial/by-id/ name goes: the pseudo-terminal's own name is
  // soon another's, and must not be taken for this TNC's return.
  rig.start_tnc(*rig.setup.sim);
  const std::string name = rig.dir / "tnc";
  ASSERT_EQ(::symlink(rig.com1.c_str(), name.c_str()), 0);
  rig.start_on(name);
  ASSERT_TRUE(rig.start_monitoring(logs_to("ALL.LOG", "DX.LOG")));

  ASSERT_TRUE(rig.sim->wait_exit(60s).has_value()) << "tnc-sim never hung up";
  ::unlink(name.c_str());
  const auto hung_up = Clock::now();
  ASSERT_TRUE(rig.mon->shows("TNC link lost; waiting for it to return", c.prompt ? 1s : 30s))
      << rig.mon->screen_text();
  if (c.prompt) {
    EXPECT_LE(Clock::now() - hung_up, 1s);
  }
  EXPECT_FALSE(rig.mon->exit_status().has_value());
  EXPECT_FALSE(rig.mon->locate("Error number")) << rig.mon->screen_text();

  // Every byte received before the hang-up is logged; nothing half-written.
  const std::vector<std::string> items = serial_items(ded_stream(packets));
  EXPECT_EQ(read_file(rig.dir / "ALL.LOG"), as_log(items));
  EXPECT_EQ(read_file(rig.dir / "DX.LOG"), as_log(spot_lines(items)));
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(5s), 0) << rig.mon->screen_text();
  EXPECT_EQ(read_file(rig.dir / "ALL.LOG"), as_log(items));
  expect_terminal_restored(*rig.mon);
}

INSTANTIATE_TEST_SUITE_P(Hangups, DeviceVanishesTest,
                         ::testing::Values(Hangup{"Paced", 40, {"--cps", "4000"}, true},
                                           Hangup{"Flood", 3000, {"--fast"}, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Logs that cannot be written

TEST(LogFault, FullDiskForTheAllDataLogEndsWith61AtTheFirstWrite) {
  TempDir files;
  const std::vector<Packet> packets = cluster_traffic(8);
  write_file(files / "traffic.txt", traffic_file(packets));
  Rig rig({"--traffic", files / "traffic.txt"});
  write_file(rig.dir / "DX.LOG", "an older spot\r\n");
  rig.start();
  ASSERT_TRUE(rig.start_monitoring(logs_to("/dev/full", "DX.LOG")));
  ASSERT_EQ(rig.mon->wait_exit(), 61) << rig.mon->screen_text();
  EXPECT_TRUE(rig.mon->shows_or_scrolled_off("Error number  61  at program counter "))
      << rig.mon->screen_text();
  // The first item fails before it reaches the spot handler.
  EXPECT_EQ(read_file(rig.dir / "DX.LOG"), "an older spot\r\n");
  EXPECT_FALSE(rig.mon->locate("Q9X"));
  expect_terminal_restored(*rig.mon);
}

TEST(LogFault, FullDiskForTheSpotLogEndsWith61AndKeepsTheAllDataLog) {
  TempDir files;
  // Two packets of talk, then the first spot.
  std::vector<Packet> packets = {{"Q0NODE-1", "BEACON", "Q0NODE cluster, 3 users"},
                                 {"Q1USR", "Q0NODE-1", "sh/dx"},
                                 {"Q0NODE-1", "Q1USR", spot_text(7)},
                                 {"Q0NODE-1", "Q1USR", spot_text(8)}};
  write_file(files / "traffic.txt", traffic_file(packets));
  Rig rig({"--traffic", files / "traffic.txt"});
  rig.start();
  ASSERT_TRUE(rig.start_monitoring(logs_to("ALL.LOG", "/dev/full")));
  ASSERT_EQ(rig.mon->wait_exit(), 61) << rig.mon->screen_text();
  EXPECT_TRUE(rig.mon->shows_or_scrolled_off("Error number  61  at program counter "))
      << rig.mon->screen_text();

  // Everything up to and including the first spot item is in the all-data
  // log; the spot was shown before its log write failed.
  std::vector<std::string> items = serial_items(ded_stream(packets));
  std::size_t first_spot = 0;
  while (!items[first_spot].starts_with("DX de")) ++first_spot;
  items.resize(first_spot + 1);
  EXPECT_EQ(read_file(rig.dir / "ALL.LOG"), as_log(items));
  EXPECT_TRUE(rig.mon->shows_or_scrolled_off(spot_lines(items).front().substr(0, 40)));
  expect_terminal_restored(*rig.mon);
}

// A file-size limit (`prlimit --fsize`, as `ulimit -f` sets) that the
// all-data log reaches: the write past it fails as a full disk's does, with
// 61, rather than SIGXFSZ ending the monitor; the terminal is handed back.
TEST(LogFault, AFileSizeLimitEndsWith61AndHandsTheTerminalBack) {
  TempDir files;
  const std::vector<Packet> packets = cluster_traffic(40);
  write_file(files / "traffic.txt", traffic_file(packets));
  Rig rig({"--traffic", files / "traffic.txt"});
  rig.setup.wrapper = {"prlimit", "--fsize=300"};
  rig.start();
  ASSERT_TRUE(rig.start_monitoring(logs_to("ALL.LOG", "")));
  ASSERT_EQ(rig.mon->wait_exit(), 61) << rig.mon->screen_text();
  EXPECT_TRUE(rig.mon->shows_or_scrolled_off("Error number  61  at program counter "))
      << rig.mon->screen_text();
  const std::string log = read_file(rig.dir / "ALL.LOG");
  EXPECT_EQ(log.size(), 300u);
  EXPECT_TRUE(is_prefix(as_log(serial_items(ded_stream(packets))), log)) << log;
  expect_terminal_restored(*rig.mon);
}

// The name given for a log, how the scratch directory is prepared for it,
// and the log that is already open when it is refused.
struct DeniedLog {
  const char* label;
  bool read_only_file;  // else a directory of that name
  bool as_spot_log;
};

class DeniedLogTest : public ::testing::TestWithParam<DeniedLog> {};

TEST_P(DeniedLogTest, EndsWith75AtTheOpenAndLosesNothing) {
  const DeniedLog& c = GetParam();
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(cluster_traffic(8)));
  Rig rig({"--traffic", files / "traffic.txt"});
  const std::string denied = rig.dir / "DENIED.LOG";
  if (c.read_only_file) {
    write_file(denied, "kept\r\n");
    ASSERT_EQ(::chmod(denied.c_str(), 0444), 0);
  } else {
    ASSERT_EQ(::mkdir(denied.c_str(), 0755), 0);
  }
  write_file(rig.dir / "ALL.LOG", "an older line\r\n");
  rig.start();
  if (c.as_spot_log) {
    ASSERT_TRUE(rig.answer_logs(logs_to("ALL.LOG", "DENIED.LOG")));
  } else {
    // The open follows the name at once: no further question comes.
    ASSERT_TRUE(rig.mon->shows(kAllQuestion));
    rig.mon->send("y");
    ASSERT_TRUE(rig.mon->shows(kAllPrompt));
    rig.mon->send("DENIED.LOG\r");
  }
  ASSERT_EQ(rig.mon->wait_exit(), 75) << rig.mon->screen_text();
  EXPECT_TRUE(rig.mon->shows("Error number  75  at program counter ", 0s));
  EXPECT_FALSE(rig.mon->locate("Do you want sound?"));
  if (!c.as_spot_log) {
    EXPECT_FALSE(rig.mon->locate("log incoming DX spots?"));
  }
  EXPECT_EQ(read_file(rig.dir / "ALL.LOG"), "an older line\r\n");
  if (c.read_only_file) {
    EXPECT_EQ(read_file(denied), "kept\r\n");
  }
  expect_terminal_restored(*rig.mon);
}

INSTANTIATE_TEST_SUITE_P(Logs, DeniedLogTest,
                         ::testing::Values(DeniedLog{"ReadOnlySpotLog", true, true},
                                           DeniedLog{"DirectorySpotLog", false, true},
                                           DeniedLog{"DirectoryAllDataLog", false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Stop signals

struct StopCase {
  const char* label;
  int sig;
  bool monitoring;  // else while the dialog waits for the sound answer
};

class StopSignalTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignalTest, EndsInOrderWithTheLogsIntact) {
  const StopCase& c = GetParam();
  const std::vector<Packet> packets = cluster_traffic(400);
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(packets));
  Rig rig({"--traffic", files / "traffic.txt", "--lps", "40"});
  write_file(rig.dir / "ALL.LOG", "older\r\n");
  rig.start();
  const std::vector<std::string> items = serial_items(ded_stream(packets));
  const std::string all_expected = "older\r\n" + as_log(items);
  const std::string spots_expected = as_log(spot_lines(items));

  std::string all_before, spots_before;
  if (c.monitoring) {
    ASSERT_TRUE(rig.start_monitoring(logs_to("ALL.LOG", "DX.LOG")));
    // Well into the traffic, with spots logged.
    ASSERT_TRUE(wait_file(rig.dir / "DX.LOG", [](const std::string& log) {
      return log.find("Q9X10 ") != std::string::npos;
    }));
    all_before = read_file(rig.dir / "ALL.LOG");
    spots_before = read_file(rig.dir / "DX.LOG");
  } else {
    ASSERT_TRUE(rig.answer_logs(logs_to("ALL.LOG", "DX.LOG")));
    ASSERT_TRUE(rig.mon->shows(kSoundQuestion));
    all_before = "older\r\n";
  }
  rig.mon->signal(c.sig);
  ASSERT_EQ(rig.mon->wait_exit(), 0) << rig.mon->screen_text();
  EXPECT_FALSE(rig.mon->shows_or_scrolled_off("Error"));
  EXPECT_FALSE(rig.mon->shows_or_scrolled_off("Exiting"));

  const std::string all_after = read_file(rig.dir / "ALL.LOG");
  const std::string spots_after = read_file(rig.dir / "DX.LOG");
  EXPECT_TRUE(is_prefix(all_after, all_before));
  EXPECT_TRUE(is_prefix(spots_after, spots_before));
  EXPECT_TRUE(whole_lines(all_after));
  EXPECT_TRUE(whole_lines(spots_after));
  EXPECT_TRUE(is_prefix(all_expected, all_after)) << all_after;
  EXPECT_TRUE(is_prefix(spots_expected, spots_after)) << spots_after;
  if (!c.monitoring) {
    EXPECT_EQ(all_after, "older\r\n");
    EXPECT_EQ(spots_after, "");
  }
  expect_terminal_restored(*rig.mon);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(StopCase{"TermWhileMonitoring", SIGTERM, true},
                                           StopCase{"HupWhileMonitoring", SIGHUP, true},
                                           StopCase{"IntWhileMonitoring", SIGINT, true},
                                           StopCase{"TermInDialog", SIGTERM, false},
                                           StopCase{"HupInDialog", SIGHUP, false},
                                           StopCase{"IntInDialog", SIGINT, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// FIFOs as the configuration file and as logs

// The read end of a FIFO, held by the test; non-blocking, so that opening
// it never waits for the monitor.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FifoReader() { close(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  bool is_open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Reads until `lines` whole CR LF lines have come (and no further), the
  // writer has gone, or the time-out passes; what was read. Before any
  // writer has come, poll(2) waits for one.
  std::string read_lines(int lines, Millis timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (count_lines() < lines) {
      const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      // One byte at a time: nothing beyond the last line wanted is taken
      // out of the FIFO.
      char byte;
      const ssize_t n = ::read(fd_, &byte, 1);
      if (n > 0) {
        text_ += byte;
      } else if (n == 0) {
        break;  // the writer has gone: nothing more comes
      }
    }
    return text_;
  }

 private:
  int count_lines() const {
    int n = 0;
    for (std::size_t at = text_.find("\r\n"); at != std::string::npos;
         at = text_.find("\r\n", at + 2)) {
      ++n;
    }
    return n;
  }
  int fd_;
  std::string text_;
};

// Only spots, so that each received packet gives one spot line.
std::vector<Packet> spot_traffic(int count) {
  std::vector<Packet> packets;
  for (int i = 0; i < count; ++i) packets.push_back({"Q0NODE-1", "Q1USR", spot_text(i)});
  return packets;
}

// A spot log on a FIFO whose reader takes three lines and goes away: the next
// write fails with EPIPE, which ends the monitor through its error handler
// with 71 (the other end is no longer there to take the data), not by
// SIGPIPE; the terminal is handed back and the other log keeps every line.
TEST(FifoLog, ReaderThatGoesAwayEndsTheMonitorWith71) {
  const std::vector<Packet> packets = spot_traffic(200);
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(packets));
  Rig rig({"--traffic", files / "traffic.txt", "--lps", "40"});
  ASSERT_EQ(::mkfifo((rig.dir / "PIPE.LOG").c_str(), 0644), 0);
  FifoReader reader(rig.dir / "PIPE.LOG");
  ASSERT_TRUE(reader.is_open());
  rig.start();
  ASSERT_TRUE(rig.start_monitoring(logs_to("ALL.LOG", "PIPE.LOG")));
  const std::string read = reader.read_lines(3);
  reader.close();

  const std::optional<int> status = rig.mon->wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << rig.mon->screen_text();
  EXPECT_EQ(*status, 71);
  EXPECT_TRUE(rig.mon->shows_or_scrolled_off("Error number  71  at program counter "))
      << rig.mon->screen_text();
  expect_terminal_restored(*rig.mon);

  const std::vector<std::string> items = serial_items(ded_stream(packets));
  const std::vector<std::string> spots = spot_lines(items);
  EXPECT_EQ(read, as_log({spots[0], spots[1], spots[2]}));
  // The all-data log holds whole lines, up to the spot whose log write
  // failed, which is later than the three read.
  const std::string all = read_file(rig.dir / "ALL.LOG");
  EXPECT_TRUE(whole_lines(all));
  EXPECT_TRUE(is_prefix(as_log(items), all)) << all;
  EXPECT_NE(all.find(spot_text(3)), std::string::npos);
}

struct FifoWait {
  const char* label;
  int sig;
  bool config;  // else the spot log
};

void PrintTo(const FifoWait& c, std::ostream* os) {
  *os << c.label;
}

class FifoWaitTest : public ::testing::TestWithParam<FifoWait> {};

// No open waits beyond the reach of signals: a FIFO as ZEQ-MON.CFG with no
// writer, or as the spot log with no reader, is waited for in the monitor's
// poll, so each stop signal (a hang-up among them) ends it at once.
TEST_P(FifoWaitTest, SignalEndsTheWaitForTheOtherEnd) {
  const FifoWait& c = GetParam();
  Rig rig({});
  if (c.config) {
    ASSERT_EQ(::unlink((rig.dir / "ZEQ-MON.CFG").c_str()), 0);
    ASSERT_EQ(::mkfifo((rig.dir / "ZEQ-MON.CFG").c_str(), 0644), 0);
  } else {
    ASSERT_EQ(::mkfifo((rig.dir / "PIPE.LOG").c_str(), 0644), 0);
  }
  rig.start();
  if (c.config) {
    // The console is taken over, then the configuration is opened.
    ASSERT_TRUE(rig.mon->wait_for([](const Terminal& t) { return !t.cursor_visible(); }));
  } else {
    ASSERT_TRUE(rig.answer_logs(logs_to("", "PIPE.LOG")));
    ASSERT_TRUE(rig.mon->wait_for([](const Terminal& t) {
      return t.locate("File to log DX spots to:PIPE.LOG") && !t.cursor_visible();
    }));
  }
  rig.mon->signal(c.sig);
  const std::optional<int> status = rig.mon->wait_exit(2s);
  ASSERT_TRUE(status.has_value()) << "still waiting after the signal\n" << rig.mon->screen_text();
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(rig.mon->shows_or_scrolled_off("Error"));
  EXPECT_FALSE(rig.mon->shows_or_scrolled_off("TNC is on")) << "went on without a configuration";
  expect_terminal_restored(*rig.mon);
}

INSTANTIATE_TEST_SUITE_P(Ends, FifoWaitTest,
                         ::testing::Values(FifoWait{"ConfigTerm", SIGTERM, true},
                                           FifoWait{"ConfigInt", SIGINT, true},
                                           FifoWait{"ConfigHup", SIGHUP, true},
                                           FifoWait{"SpotLogTerm", SIGTERM, false},
                                           FifoWait{"SpotLogHup", SIGHUP, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A FIFO works once its other end comes: the configuration is read when a
// writer writes it, and the spot log, waited for at its open, carries the
// spot lines once a reader has come.
TEST(FifoLog, ConfigurationAndLogWorkWhenTheOtherEndComes) {
  const std::vector<Packet> packets = spot_traffic(3);
  TempDir files;
  write_file(files / "traffic.txt", traffic_file(packets));
  Rig rig({"--traffic", files / "traffic.txt"});
  const std::string config = read_file(rig.dir / "ZEQ-MON.CFG");
  write_file(files / "config.txt", config);
  ASSERT_EQ(::unlink((rig.dir / "ZEQ-MON.CFG").c_str()), 0);
  ASSERT_EQ(::mkfifo((rig.dir / "ZEQ-MON.CFG").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((rig.dir / "PIPE.LOG").c_str(), 0644), 0);
  rig.start();
  ASSERT_TRUE(rig.mon->wait_for([](const Terminal& t) { return !t.cursor_visible(); }));
  // The writer's open waits for the monitor's read end, as a shell's does.
  Process writer(
      {"/bin/sh", "-c", "cat \"$0\" > \"$1\"", files / "config.txt", rig.dir / "ZEQ-MON.CFG"});
  ASSERT_TRUE(rig.mon->shows("TNC is on COM1:9600,n,8,1"));
  EXPECT_EQ(writer.wait_exit(), 0);

  ASSERT_TRUE(rig.answer_logs(logs_to("", "PIPE.LOG")));
  // The open waits for a reader: the dialog goes no further until one comes.
  EXPECT_FALSE(rig.mon->wait_text("Do you want sound?", 300ms));
  FifoReader reader(rig.dir / "PIPE.LOG");
  ASSERT_TRUE(reader.is_open());
  ASSERT_TRUE(rig.mon->shows(kSoundQuestion));
  rig.mon->send("n");
  const std::vector<std::string> spots = spot_lines(serial_items(ded_stream(packets)));
  EXPECT_EQ(reader.read_lines(3), as_log(spots));
  rig.mon->press("F10");
  EXPECT_EQ(rig.mon->wait_exit(), 0);
  expect_terminal_restored(*rig.mon);
}

}  // namespace
}  // namespace zeq::e2e
