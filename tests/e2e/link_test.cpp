// End-to-end tests of zeq-mon on the TNC links beside a serial device: a
// text-mode TNC behind a loopback TCP port (the initialisation arrives byte
// for byte, the spots show and are logged, the peer's close is a loss that
// the monitor waits out after its bytes), a KISS TNC on a pseudo-terminal and on a loopback TCP
// port (spots from UI frames, and not one byte ever sent to it), and every error of opening a link:
// refused, unknown host, bad forms, KISS devices missing, held or denied. The TNCs are played by
// the test on its own descriptors.

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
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

constexpr std::string_view kTaprInit = "\x03\x03\x03HEADERLN ON\rMON ON\rMCOM OFF\r";

// The monitor configured for COM1 at `baud` with TNC type `type`; the test
// plays the TNC (or starts tnc-sim itself) and gives its address to start_on().
MonitorRun::Setup on_own_tnc(std::string_view baud, std::string_view type) {
  return MonitorRun::Setup()
      .with_config(canonical_config("1", baud, type))
      .without_tnc()
      .deferred();
}

// Both logs, as ALL.TXT and DX.TXT, and sound off.
const Answers kLogs = logs_to("ALL.TXT", "DX.TXT");

// ---------------------------------------------------------------------------
// What the monitor logs for a stream, by the independent model.

std::string all_data_log(std::string_view bytes) {
  return as_log(serial_items(bytes));
}

std::string spot_log(std::string_view bytes) {
  return as_log(spot_lines(serial_items(bytes)));
}

const std::vector<std::string> kSpots = {
    cluster_spot("N0CALL", "1800.0", "Q9XYZ", "QSX up 2", "1200Z"),
    cluster_spot("K9QQ", "7005.0", "Q1AB", "QSX: 7010", "1203Z"),
    cluster_spot("WX1YZ", "3510.0", "W2AW", "test, pse", "1205Z"),
};

// ---------------------------------------------------------------------------
// KISS: UI frames as a KISS TNC sends them, and the text a TAPR TNC shows.

using zeq::test::ax25_address;
using zeq::test::kiss_ui;

struct KissTraffic {
  std::string stream;  // what the KISS TNC sends
  std::string text;    // what a TAPR TNC shows for the same frames
};

KissTraffic kiss_traffic() {
  KissTraffic t;
  for (std::size_t i = 0; i < kSpots.size(); ++i) {
    const bool via = i % 2 == 1;
    // One spot a frame, the last two in one frame, every CR a line end.
    std::string info = kSpots[i];
    if (i + 2 == kSpots.size()) info += "\r" + kSpots[++i];
    t.stream += kiss_ui(info, via);
    t.text += (via ? "Q1DXC-1>DX,DIGI1*:\r"s : "Q1DXC-1>DX:\r"s) + info + "\r";
  }
  // A connected-mode frame (an RR) shows nothing.
  t.stream +=
      "\xC0"s + '\0' + ax25_address("DX", 0, false) + ax25_address("Q1DXC", 1, true) + "\x11\xC0";
  return t;
}

std::string text_traffic() {
  std::string raw = "N0CALL>CQ: hello, world\r\n";
  for (const std::string& s : kSpots) raw += s + "\r\n";
  return raw;
}

// Waits for both logs to hold what `text` gives, then checks the screen's first row.
void expect_logs_and_screen(Terminal& term, const TempDir& dir, const std::string& text) {
  const std::string want_all = all_data_log(text);
  const std::string want_spots = spot_log(text);
  ASSERT_EQ(std::count(want_spots.begin(), want_spots.end(), '\n'), 3);
  EXPECT_TRUE(wait_file(dir / "ALL.TXT", [&](const std::string& s) { return s == want_all; }))
      << read_file(dir / "ALL.TXT");
  EXPECT_TRUE(wait_file(dir / "DX.TXT", [&](const std::string& s) { return s == want_spots; }))
      << read_file(dir / "DX.TXT");
  const std::string first = want_spots.substr(0, want_spots.find('\r'));
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) { return rtrim(t.row(1)) == rtrim(first); }))
      << term.screen_text();
}

// ---------------------------------------------------------------------------
// A text-mode TNC on TCP.

TEST(LinkTcp, TextTncGetsTheInitialisationByteForByteAndItsSpotsShow) {
  MonitorRun run(on_own_tnc("9600", "A"));
  const TempDir& dir = run.dir;
  ScriptedTnc tnc({{"", text_traffic(), Ending::hold}});
  run.start_on("tcp:127.0.0.1:" + std::to_string(tnc.port()));
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows("TNC is on COM1:9600,n,8,1"));
  ASSERT_TRUE(answer_dialog(term, kLogs));
  expect_logs_and_screen(term, dir, text_traffic());
  exit_with_f10(term);
  EXPECT_EQ(tnc.received_all(0), std::string(kTaprInit));
}

TEST(LinkTcp, PeerCloseIsALossWaitedOutAfterEveryByteBeforeIt) {
  MonitorRun run(on_own_tnc("9600", "B"));
  const TempDir& dir = run.dir;
  // The TNC sends its traffic once it is told to monitor and hangs up at
  // once, long before the monitor's first read.
  ScriptedTnc tnc({{"\x1bMIU\r", text_traffic() + "cut off", Ending::close}});
  run.start_on("tcp:[::ffff:127.0.0.1]:" + std::to_string(tnc.port()));
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, kLogs));
  ASSERT_TRUE(term.shows("TNC link lost; waiting for it to return")) << term.screen_text();
  // Every byte before the close is shown and logged; the cut line is logged
  // as it stands.
  EXPECT_TRUE(wait_file(dir / "ALL.TXT", [&](const std::string& s) {
    return s == all_data_log(text_traffic()) + "cut off\r\n";
  })) << read_file(dir / "ALL.TXT");
  EXPECT_EQ(read_file(dir / "DX.TXT"), spot_log(text_traffic()));
  EXPECT_FALSE(term.locate("Error")) << term.screen_text();
  EXPECT_FALSE(term.locate("cut off")) << term.screen_text();
  exit_with_f10(term);
}

// ---------------------------------------------------------------------------
// KISS TNCs: spots from UI frames, and nothing ever sent.

TEST(LinkKiss, TcpTncShowsItsSpotsAndGetsNoByte) {
  MonitorRun run(on_own_tnc("9600", "A"));
  const TempDir& dir = run.dir;
  const KissTraffic traffic = kiss_traffic();
  ScriptedTnc tnc({{"", traffic.stream, Ending::hold}});
  run.start_on("kiss-tcp:localhost:" + std::to_string(tnc.port()));
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows("TNC is on COM1:9600,n,8,1"));
  ASSERT_TRUE(answer_dialog(term, kLogs));
  expect_logs_and_screen(term, dir, traffic.text);
  exit_with_f10(term);
  EXPECT_EQ(tnc.received_all(0), "");
}

TEST(LinkKiss, PseudoTerminalTncShowsItsSpotsAndGetsNoByte) {
  MonitorRun run(on_own_tnc("1200", "A"));
  const TempDir& dir = run.dir;
  std::string slave;
  const int master = open_pty_master(O_NONBLOCK, slave);
  ASSERT_GE(master, 0);
  run.start_on("kiss:" + slave);
  Terminal& term = *run.mon;
  // The port is open (and emptied) once the dialog asks.
  ASSERT_TRUE(term.shows(kAllQuestion));
  const KissTraffic traffic = kiss_traffic();
  ASSERT_EQ(::write(master, traffic.stream.data(), traffic.stream.size()),
            static_cast<ssize_t>(traffic.stream.size()));
  ASSERT_TRUE(answer_dialog(term, kLogs));
  termios line{};
  ASSERT_EQ(tcgetattr(master, &line), 0);
  EXPECT_EQ(cfgetispeed(&line), B1200);
  EXPECT_EQ(line.c_iflag & PARMRK, 0u);
  expect_logs_and_screen(term, dir, traffic.text);
  exit_with_f10(term);
  char byte;
  const ssize_t n = ::read(master, &byte, 1);
  EXPECT_EQ(n, -1) << "the monitor sent a byte to a KISS TNC";
  ::close(master);
}

// ---------------------------------------------------------------------------
// Against tnc-sim, whose KISS encoder is its own: the same traffic as KISS
// frames on a pty and on TCP, and as a text TNC on TCP.

// The bytes of tnc-sim's record ("MS HEX" lines).
std::string recorded_bytes(const std::string& record) {
  std::string bytes;
  std::istringstream in(record);
  double ms;
  std::string hex;
  while (in >> ms >> hex) bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
  return bytes;
}

std::string sim_traffic() {
  std::string lines;
  for (std::size_t i = 0; i < kSpots.size(); ++i) {
    lines += (i == 1 ? "Q1DXC-1>DX,DIGI1*: " : "Q1DXC-1>DX: ") + kSpots[i] + "\n";
  }
  return lines;
}

// What a TAPR TNC shows for sim_traffic() with HEADERLN ON, each line ended by `eol`.
std::string sim_text(std::string_view eol) {
  std::string text;
  for (std::size_t i = 0; i < kSpots.size(); ++i) {
    text += (i == 1 ? "Q1DXC-1>DX,DIGI1*:"s : "Q1DXC-1>DX:"s) + std::string(eol) + kSpots[i] +
            std::string(eol);
  }
  return text;
}

class LinkSimKiss : public ::testing::TestWithParam<bool> {};

TEST_P(LinkSimKiss, ShowsTheSpotsOfATextTncAndIsSentNothing) {
  const bool tcp = GetParam();
  MonitorRun run(on_own_tnc("9600", "A"));
  const TempDir& dir = run.dir;
  write_file(dir / "traffic.txt", sim_traffic());
  std::vector<std::string> argv{
      build_path("tnc-sim"), "--kiss", "--traffic", dir / "traffic.txt", "--record",
      dir / "rec",           "--baud", "9600"};
  if (tcp) argv.insert(argv.end(), {"--tcp", "0"});
  Process sim(argv);
  const std::optional<std::string> where = sim.read_line();
  ASSERT_TRUE(where);
  run.start_on((tcp ? "kiss-tcp:" : "kiss:") + *where);
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, kLogs));
  expect_logs_and_screen(term, dir, sim_text("\r"));
  // The same spots as from a text TNC that heard the same frames.
  EXPECT_EQ(read_file(dir / "DX.TXT"), spot_log(sim_text("\r\n")));
  exit_with_f10(term);
  if (tcp) {
    EXPECT_EQ(sim.wait_exit(), 0);  // it ends when its client leaves
  }
  EXPECT_EQ(recorded_bytes(read_file(dir / "rec")), "");
}

INSTANTIATE_TEST_SUITE_P(Links, LinkSimKiss, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp"s : "Pty"s; });

TEST(LinkSimTcp, TextTncGetsTheInitialisationAndItsSpotsShow) {
  MonitorRun run(on_own_tnc("9600", "A"));
  const TempDir& dir = run.dir;
  write_file(dir / "traffic.txt", sim_traffic());
  Process sim({build_path("tnc-sim"), "--tcp", "0", "--traffic", dir / "traffic.txt", "--record",
               dir / "rec"});
  const std::optional<std::string> where = sim.read_line();
  ASSERT_TRUE(where);
  run.start_on("tcp:" + *where);
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, kLogs));
  const std::string want_spots = spot_log(sim_text("\r\n"));
  EXPECT_TRUE(wait_file(dir / "DX.TXT", [&](const std::string& s) { return s == want_spots; }))
      << read_file(dir / "DX.TXT");
  exit_with_f10(term);
  EXPECT_EQ(sim.wait_exit(), 0);
  EXPECT_EQ(recorded_bytes(read_file(dir / "rec")), std::string(kTaprInit));
}

// ---------------------------------------------------------------------------
// Opening a link that fails: the general line with the code, nothing else.

struct OpenFailure {
  const char* name;
  std::string mapping;  // "@" stands for a port nobody listens on, "%" for the scratch directory
  int code;
};

void PrintTo(const OpenFailure& c, std::ostream* os) {
  *os << c.name;
}

class LinkOpenFails : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(LinkOpenFails, EndsWithTheCode) {
  const OpenFailure& c = GetParam();
  MonitorRun run(on_own_tnc("9600", "A"));
  const TempDir& dir = run.dir;
  // Bound and never listening: every connection to it is refused.
  const LoopbackPort closed(false);
  std::string mapping = c.mapping;
  if (auto at = mapping.find('@'); at != std::string::npos) {
    mapping.replace(at, 1, std::to_string(closed.port()));
  }
  if (auto at = mapping.find('%'); at != std::string::npos) mapping.replace(at, 1, dir.path());
  run.start_on(mapping);
  Terminal& term = *run.mon;
  ASSERT_EQ(term.wait_exit(), c.code) << term.screen_text();
  std::vector<std::string> lines;
  for (const std::string& r : term.rows()) {
    if (!rtrim(r).empty()) lines.push_back(rtrim(r));
  }
  ASSERT_EQ(lines.size(), 2u) << term.screen_text();
  EXPECT_EQ(lines[0], "TNC is on COM1:9600,n,8,1");
  EXPECT_TRUE(is_general_line(lines[1], c.code)) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LinkOpenFails,
    ::testing::Values(OpenFailure{"TcpRefused", "tcp:127.0.0.1:@", 68},
                      OpenFailure{"KissTcpRefused", "kiss-tcp:127.0.0.1:@", 68},
                      OpenFailure{"UnknownHost", "tcp:no-such-tnc.invalid:4001", 68},
                      OpenFailure{"KissUnknownHost", "kiss-tcp:no-such-tnc.invalid:8001", 68},
                      OpenFailure{"NoPort", "tcp:127.0.0.1", 64},
                      OpenFailure{"PortZero", "kiss-tcp:127.0.0.1:0", 64},
                      OpenFailure{"PortTooLarge", "tcp:127.0.0.1:65536", 64},
                      OpenFailure{"BareIpv6", "tcp:::1:4001", 64},
                      OpenFailure{"NoHost", "kiss-tcp::8001", 64},
                      OpenFailure{"NoKissDevice", "kiss:", 64},
                      OpenFailure{"KissDeviceMissing", "kiss:%/ttyACM9", 68},
                      OpenFailure{"KissDeviceNoTerminal", "kiss:%/ZEQ-MON.CFG", 68}),
    [](const auto& info) { return std::string(info.param.name); });

// A TNC host whose connection queue is full never answers: the connect
// waits, but SIGTERM (as Break) still ends the monitor at once.
TEST(LinkTcp, SigtermEndsAConnectThatHangs) {
  MonitorRun run(on_own_tnc("9600", "B"));
  const FullLoopbackPort full;
  run.start_on(full.listener.address("tcp:"));
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows("TNC is on COM1:9600,n,8,1"));
  EXPECT_FALSE(term.wait_exit(300ms).has_value()) << term.screen_text();
  const auto start = std::chrono::steady_clock::now();
  term.signal(SIGTERM);
  EXPECT_EQ(term.wait_exit(3s), 0) << term.screen_text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(term.locate("Error"));
}

TEST(LinkKissDevice, HeldByAnotherProgramIs55) {
  MonitorRun run(on_own_tnc("9600", "B"));
  std::string slave;
  const int master = open_pty_master(0, slave);
  ASSERT_GE(master, 0);
  // Another program has the device, as the monitor itself would hold it.
  const int holder = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  run.start_on("kiss:" + slave);
  Terminal& term = *run.mon;
  EXPECT_EQ(term.wait_exit(), 55) << term.screen_text();
  EXPECT_TRUE(term.shows("Error number  55  at program counter", 0s));
  ::close(holder);
  ::close(master);
}

// A serial device its permissions keep from being read (a user not in its
// group) names the user and the device's group, and the line says so.
TEST(LinkDevice, WithoutPermissionNamesTheUserAndTheDevicesGroup) {
  MonitorRun run(on_own_tnc("9600", "B"));
  std::string slave;
  const int master = open_pty_master(0, slave);
  ASSERT_GE(master, 0);
  // The pseudo-terminal stands in for a serial port of the group dialout
  // (run as root; otherwise the test's own pty, of its own group, with no
  // permissions left).
  const std::string who = run_unprivileged(run);
  if (::geteuid() == 0) {
    const group* dialout = ::getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "no group dialout on this machine";
    ASSERT_EQ(::chown(slave.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(slave.c_str(), 0660), 0);
  } else {
    ASSERT_EQ(::chmod(slave.c_str(), 0), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(slave.c_str(), &st), 0);
  const group* owner = ::getgrgid(st.st_gid);
  const std::string want_group = owner ? owner->gr_name : std::to_string(st.st_gid);
  run.setup.stderr_on_terminal = false;
  run.start_on(slave);
  Terminal& term = *run.mon;
  EXPECT_EQ(term.wait_exit(), 75) << term.screen_text();
  EXPECT_TRUE(term.shows("Error number  75  at program counter", 0s));
  EXPECT_EQ(term.error_output(), "zeq-mon: error 75: " + slave + " cannot be read by " + who +
                                     " (the device belongs to the group " + want_group +
                                     ": add the user to it and log in again)\n");
  ::close(master);
}

TEST(LinkKissDevice, WithoutPermissionIs75) {
  MonitorRun run(on_own_tnc("9600", "B"));
  const TempDir& dir = run.dir;
  const std::string device = dir / "ttyACM0";
  write_file(device, "");
  ASSERT_EQ(::chmod(device.c_str(), 0), 0);
  if (::geteuid() == 0) {
    // Root opens anything: the monitor runs as nobody, who may read the
    // scratch directory but not the device.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "ZEQ-MON.CFG").c_str(), 0644), 0);
    run.setup.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  run.start_on("kiss:" + device);
  Terminal& term = *run.mon;
  EXPECT_EQ(term.wait_exit(), 75) << term.screen_text();
  EXPECT_TRUE(term.shows("Error number  75  at program counter", 0s));
}

}  // namespace
