// End-to-end tests of tnc-sim, the simulated TNC: the test takes the
// monitor's place on the pty slave and checks the answers to the
// initialisation commands, the monitored packets, the record of received
// bytes, the pacing and what happens after the traffic. Plain POSIX here, so
// the simulator can be trusted independently of the test harness.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string kSimulator = std::string(ZEQ_BUILD_DIR) + "/tnc-sim";

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

double seconds_since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double>(t - t0).count();
}

// A fresh directory for the traffic, record and link files of one test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tnc-sim-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  }

 private:
  std::string path_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A running tnc-sim. The destructor ends one the test left running.
class Simulator {
 public:
  Simulator() = default;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (wait_exit(5s) == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
  }

  // Starts the simulator and reads the slave path from its first line of
  // output. A simulator that refuses its command line leaves slave_path() empty.
  void start(const std::vector<std::string>& args, bool quiet_stderr = false) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> argv_strings{kSimulator};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (quiet_stderr) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    stdout_fd_ = out[0];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ASSERT_GE(pidfd_, 0) << std::strerror(errno);

    std::string output;
    const auto deadline = Clock::now() + 10s;
    while (output.find('\n') == std::string::npos) {
      pollfd p{stdout_fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, remaining_ms(deadline));
      ASSERT_GT(ready, 0) << "no output from tnc-sim";
      char buffer[256];
      const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
      ASSERT_GE(n, 0);
      if (n == 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    stdout_ = output;
    if (const auto nl = output.find('\n'); nl != std::string::npos)
      slave_path_ = output.substr(0, nl);
  }

  const std::string& slave_path() const { return slave_path_; }
  const std::string& output() const { return stdout_; }

  // The wait status once the simulator has exited, -1 if it is still
  // running after `timeout`.
  int wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return status_;
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return -1;
    if (::waitpid(pid_, &status_, 0) != pid_) return -1;
    pid_ = -1;
    return status_;
  }

  void signal(int sig) const { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdout_fd_ = -1;
  int status_ = -1;
  std::string slave_path_;
  std::string stdout_;
};

// The test's end of the line: the pty slave, as the monitor would open it.
class Port {
 public:
  explicit Port(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        continue;
      }
      ASSERT_GT(n, 0) << std::strerror(errno);
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads until `done` holds for what has been received, the device hangs up
  // or the time-out passes; returns `done` of the final state.
  bool read_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (!done(received_) && !hung_up_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {  // EIO or end of file: the master has gone
        hung_up_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
      arrivals_.emplace_back(received_.size(), Clock::now());
    }
    return done(received_);
  }

  bool read_until_contains(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return read_until([&](const std::string& r) { return r.find(text) != std::string::npos; },
                      timeout);
  }

  bool read_until_size(std::size_t size, std::chrono::milliseconds timeout = 10s) {
    return read_until([&](const std::string& r) { return r.size() >= size; }, timeout);
  }

  bool read_until_hangup(std::chrono::milliseconds timeout = 10s) {
    return read_until([&](const std::string&) { return hung_up_; }, timeout);
  }

  // When the byte at `index` arrived.
  Clock::time_point arrival_of(std::size_t index) const {
    for (const auto& [size, when] : arrivals_) {
      if (index < size) return when;
    }
    return Clock::time_point::max();
  }

  const std::string& received() const { return received_; }
  bool hung_up() const { return hung_up_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool hung_up_ = false;
  std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;
};

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

const std::string kSpot =
    "DX de Q1ABC:     1800.0  Q9XYZ        QSX up 2                      1200Z\a\a";

TEST(TncSimTapr, AnswersTheInitialisationAndMonitorsOnlyAfterMonOn) {
  TempDir dir;
  const std::string traffic =
      dir.write("traffic.txt", "Q1ABC>CQ,RELAY: " + kSpot + "\r\nhello, world\n");
  const std::string record = dir.file("record.txt");
  const auto t0 = Clock::now();
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({"--traffic", traffic, "--record", record, "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());

  port.send("\x03\x03\x03");
  ASSERT_TRUE(port.read_until([](const std::string& r) { return count_of(r, "cmd:") == 3; }))
      << port.received();
  port.send("HEADERLN ON\r");
  ASSERT_TRUE(port.read_until_contains("HEADERLN was OFF\r\ncmd:")) << port.received();
  EXPECT_EQ(port.received().find("Q1ABC>CQ"), std::string::npos) << "traffic before MON ON";

  port.send("MON ON\rMCOM OFF\r");
  ASSERT_TRUE(port.read_until_contains("hello, world\r\n")) << port.received();
  const std::string& r = port.received();
  EXPECT_NE(r.find("\r\nMONITOR was OFF\r\ncmd:"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nMCOM was ON\r\ncmd:"), std::string::npos) << r;
  // HEADERLN ON: the header on its own line, the text on the next, each
  // packet starting on a fresh line even after a prompt.
  EXPECT_NE(r.find("cmd:\r\nQ1ABC>CQ:\r\n" + kSpot + "\r\nN0CALL>CQ:\r\nhello, world\r\n"),
            std::string::npos)
      << r;

  // Every received byte is in the record, in order, with its time since the
  // simulator started; the record is written before the byte is answered.
  const std::string sent = "\x03\x03\x03HEADERLN ON\rMON ON\rMCOM OFF\r";
  const double elapsed_ms = seconds_since(t0, Clock::now()) * 1000.0;
  std::istringstream lines(read_file(record));
  const std::regex layout(R"(^(\d+\.\d{3}) ([0-9A-F]{2})$)");
  std::string line;
  std::string bytes;
  std::vector<double> times;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, layout)) << "record line \"" << line << "\"";
    times.push_back(std::stod(m[1]));
    bytes += static_cast<char>(std::stoi(m[2], nullptr, 16));
  }
  EXPECT_EQ(bytes, sent);
  ASSERT_EQ(times.size(), sent.size());
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_LE(times.back(), elapsed_ms);
  // The commands went out only after the prompts had come back.
  EXPECT_GT(times[3], times[2]);
}

struct Exchange {
  const char* command;
  const char* answer;
};

// One simulator through the whole table: each answer depends on the state
// the commands before it left.
const Exchange kExchanges[] = {
    {"HEADERLN ON", "HEADERLN was OFF"},
    {"headerln", "HEADERLN ON"},
    {"hea off", "HEADERLN was ON"},
    {"HEADERL YES", "HEADERLN was OFF"},
    {"MON ON", "MONITOR was OFF"},
    {"monitor no", "MONITOR was ON"},
    {"M ON", "MONITOR was OFF"},
    {"Mon", "MONITOR ON"},
    {"MCOM OFF", "MCOM was ON"},
    {"mc on", "MCOM was OFF"},
    {"  mcom   NO  ", "MCOM was ON"},
    {"XYZZY", "?EH"},
    {"HEADERLNX ON", "?EH"},
    {"HE ON", "?EH"},
    {"MON MAYBE", "?bad parameter"},
    {"MCOM", "MCOM OFF"},
};

class TncSimCommands : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(TncSimCommands, AnswerCommandsLikeATaprTnc) {
  const auto [eol_option, eol] = GetParam();
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({"--eol", eol_option, "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  bool first = true;
  for (const Exchange& e : kExchanges) {
    const std::size_t before = port.received().size();
    const std::string expected =
        (first ? std::string() : std::string(eol)) + e.answer + eol + "cmd:";
    first = false;
    port.send(std::string(e.command) + "\r");
    ASSERT_TRUE(port.read_until_size(before + expected.size())) << e.command;
    EXPECT_EQ(port.received().substr(before), expected) << e.command;
  }
  // Ctrl-C drops a half-typed line and prompts again.
  const std::size_t before = port.received().size();
  port.send("MCOM O\x03");
  const std::string expected = std::string(eol) + "cmd:";
  ASSERT_TRUE(port.read_until_size(before + expected.size()));
  EXPECT_EQ(port.received().substr(before), expected);
  port.send("N\r");
  ASSERT_TRUE(port.read_until_contains(std::string("?EH") + eol + "cmd:"));
}

INSTANTIATE_TEST_SUITE_P(LineEnds, TncSimCommands,
                         testing::Values(std::pair{"crlf", "\r\n"}, std::pair{"cr", "\r"}));

struct TrafficCase {
  std::string line;  // as written in the traffic file
  std::string from;  // the packet the monitor should see
  std::string to;
  std::string text;
};

const std::vector<TrafficCase>& traffic_cases() {
  static const std::vector<TrafficCase> cases = {
      {"Q1ABC>CQ: hi there", "Q1ABC", "CQ", "hi there"},
      {"Q1ABC-5>BEACON,WIDE1-1,RELAY*: x: y", "Q1ABC-5", "BEACON", "x: y"},
      {kSpot, "ZZ9ZZ", "ID", kSpot},
      {"Q1ABC>CQ:nospace", "ZZ9ZZ", "ID", "Q1ABC>CQ:nospace"},
      {"Q1 ABC>CQ: a blank in the call", "ZZ9ZZ", "ID", "Q1 ABC>CQ: a blank in the call"},
      {"Q1ABC>: no destination", "ZZ9ZZ", "ID", "Q1ABC>: no destination"},
      {"Q1ABC>CQ:", "Q1ABC", "CQ", ""},
      {"Q1ABC>CQ:  two blanks\r", "Q1ABC", "CQ", " two blanks"},
      {"Q1ABC>CQ: inner\rCR", "Q1ABC", "CQ", "inner\rCR"},
      {"Q1ABC>CQ: nul \0 high \xb0\xff\x1b[2J"s, "Q1ABC", "CQ", "nul \0 high \xb0\xff\x1b[2J"s},
      {"", "ZZ9ZZ", "ID", ""},
      {"last line without a line end", "ZZ9ZZ", "ID", "last line without a line end"},
  };
  return cases;
}

struct Layout {
  const char* type;
  const char* eol_option;
  const char* eol;
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.type << " --eol " << l.eol_option;
}

class TncSimTraffic : public testing::TestWithParam<Layout> {};

TEST_P(TncSimTraffic, EachLineBecomesOnePacketSentVerbatim) {
  const Layout layout = GetParam();
  const bool ded = std::string(layout.type) == "ded";
  std::string file;
  std::string expected;
  for (const TrafficCase& c : traffic_cases()) {
    if (!file.empty() || &c != &traffic_cases().front()) file += "\n";
    file += c.line;
    if (ded) {
      expected +=
          "fm " + c.from + " to " + c.to + " ctl UI^ pid F0" + layout.eol + c.text + layout.eol;
    } else {  // HEADERLN OFF: header, a blank and the text on one line
      expected += c.from + ">" + c.to + ": " + c.text + layout.eol;
    }
  }
  TempDir dir;
  const std::string traffic = dir.write("traffic.txt", file);
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.start({"--type", layout.type, "--eol", layout.eol_option, "--traffic", traffic,
                 "--header", "ZZ9ZZ>ID:", "--monitor-at-start", "--after", "hangup", "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  ASSERT_TRUE(port.read_until_hangup());
  EXPECT_EQ(port.received(), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TncSimTraffic,
                         testing::Values(Layout{"tapr", "crlf", "\r\n"}, Layout{"tapr", "cr", "\r"},
                                         Layout{"ded", "crlf", "\r\n"}, Layout{"ded", "cr", "\r"}));

class TncSimDed : public testing::TestWithParam<const char*> {};

TEST_P(TncSimDed, MonitorCommandStartsTheTraffic) {
  TempDir dir;
  const std::string traffic = dir.write("traffic.txt", "Q1ABC>CQ: " + kSpot + "\n");
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({"--type", "ded", "--traffic", traffic, "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  // Another command and converse-mode text leave monitoring off.
  port.send("\x1bI Q1ABC\r");
  ASSERT_TRUE(port.read_until_size(2));
  port.send("MIU but not a command\r");
  port.send(std::string("\x1b") + GetParam() + "\r");
  const std::string expected = "\r\n\r\nfm Q1ABC to CQ ctl UI^ pid F0\r\n" + kSpot + "\r\n";
  ASSERT_TRUE(port.read_until_size(expected.size())) << port.received();
  EXPECT_EQ(port.received(), expected);
}

INSTANTIATE_TEST_SUITE_P(Spellings, TncSimDed, testing::Values("MIU", "m iu", "M IUSC"));

TEST(TncSimAfter, HangupAfterTheRepeatsClosesTheDeviceAndTheLink) {
  TempDir dir;
  const std::string traffic = dir.write("traffic.txt", "Q1ABC>CQ: one\nQ2DEF>CQ: two\n");
  const std::string link = dir.file("tnc");
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({"--traffic", traffic, "--repeat", "2", "--after", "hangup",
                                     "--monitor-at-start", "--link", link}));
  Port port(link);
  ASSERT_TRUE(port.is_open());
  ASSERT_TRUE(port.read_until_hangup()) << port.received();
  const std::string once = "Q1ABC>CQ: one\r\nQ2DEF>CQ: two\r\n";
  EXPECT_EQ(port.received(), once + once);
  const int status = sim.wait_exit(10s);
  ASSERT_NE(status, -1) << "tnc-sim still running after the hang-up";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";
}

TEST(TncSimAfter, LoopStartsOver) {
  TempDir dir;
  const std::string traffic = dir.write("traffic.txt", "Q1ABC>CQ: one\nQ2DEF>CQ: two\n");
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.start({"--traffic", traffic, "--after", "loop", "--monitor-at-start", "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  const std::string once = "Q1ABC>CQ: one\r\nQ2DEF>CQ: two\r\n";
  ASSERT_TRUE(port.read_until_size(3 * once.size()));
  EXPECT_EQ(port.received().substr(0, 3 * once.size()), once + once + once);
}

TEST(TncSimAfter, SilentStaysAndStillAnswers) {
  TempDir dir;
  const std::string traffic = dir.write("traffic.txt", "Q1ABC>CQ: one\n");
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({"--traffic", traffic, "--monitor-at-start", "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  const std::string packet = "Q1ABC>CQ: one\r\n";
  ASSERT_TRUE(port.read_until_size(packet.size()));
  port.send("MON\r");
  const std::string expected = packet + "MONITOR ON\r\ncmd:";
  ASSERT_TRUE(port.read_until_size(expected.size()));
  EXPECT_EQ(port.received(), expected);
  EXPECT_EQ(sim.wait_exit(0ms), -1) << "tnc-sim ended after the traffic";
}

TEST(TncSimRaw, SendsTheFileByteForByte) {
  std::string bytes;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  bytes += "\r\nDX de Q1ABC:  no line end";
  TempDir dir;
  const std::string raw = dir.write("raw.bin", bytes);
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.start({"--raw", raw, "--monitor-at-start", "--after", "hangup", "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  ASSERT_TRUE(port.read_until_hangup());
  EXPECT_EQ(port.received(), bytes);
}

class TncSimSignals : public testing::TestWithParam<int> {};

TEST_P(TncSimSignals, StopSignalRemovesTheLinkAndExitsCleanly) {
  TempDir dir;
  const std::string link = dir.file("tnc");
  ASSERT_EQ(::symlink("/nonexistent/stale", link.c_str()), 0);
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({"--link", link}));
  ASSERT_FALSE(sim.slave_path().empty());
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink(link, ec).string(), sim.slave_path());
  sim.signal(GetParam());
  const int status = sim.wait_exit(10s);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, TncSimSignals, testing::Values(SIGTERM, SIGINT));

struct PacingCase {
  std::vector<std::string> args;
  // No byte at index `first` may arrive before `seconds`.
  std::vector<std::pair<std::size_t, double>> not_before;
};

void PrintTo(const std::vector<std::string>& args, std::ostream* os) {
  for (const auto& a : args) *os << a << " ";
}
void PrintTo(const PacingCase& c, std::ostream* os) {
  PrintTo(c.args, os);
}

class TncSimPacing : public testing::TestWithParam<PacingCase> {};

// Three packets of 46 bytes each.
const std::string kPacedLine = "Q1ABC>CQ: 0123456789012345678901234567890123\n";

TEST_P(TncSimPacing, TakesAtLeastTheNominalTime) {
  TempDir dir;
  const std::string traffic = dir.write("traffic.txt", kPacedLine + kPacedLine + kPacedLine);
  std::vector<std::string> args = {"--traffic", traffic, "--monitor-at-start", "--after", "hangup"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const auto t0 = Clock::now();
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start(args));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  ASSERT_TRUE(port.read_until_hangup());
  ASSERT_EQ(port.received().size(), 3 * kPacedLine.size() + 3);
  for (const auto& [index, seconds] : GetParam().not_before) {
    EXPECT_GE(seconds_since(t0, port.arrival_of(index)), seconds) << "byte " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, TncSimPacing,
    testing::Values(
        // 200 bytes per second: byte k arrives (k+1)/200 s after the start at the earliest.
        PacingCase{{"--cps", "200"}, {{69, 0.35}, {137, 0.69}}},
        PacingCase{{"--baud", "2000"}, {{69, 0.35}, {137, 0.69}}},
        // Five packets per second: the second after 0.2 s, the third after 0.4 s.
        PacingCase{{"--lps", "5", "--fast"}, {{46, 0.2}, {92, 0.4}}}));

struct BadCommandLine {
  std::vector<std::string> args;
  int status;
};

void PrintTo(const BadCommandLine& c, std::ostream* os) {
  PrintTo(c.args, os);
}

class TncSimOptions : public testing::TestWithParam<BadCommandLine> {};

TEST_P(TncSimOptions, RefusesWithoutMakingADevice) {
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start(GetParam().args, /*quiet_stderr=*/true));
  EXPECT_EQ(sim.output(), "");
  const int status = sim.wait_exit(10s);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TncSimOptions,
    testing::Values(BadCommandLine{{"--type", "kiss"}, 2}, BadCommandLine{{"--eol", "lf"}, 2},
                    BadCommandLine{{"--after", "never"}, 2}, BadCommandLine{{"--cps", "0"}, 2},
                    BadCommandLine{{"--baud", "fast"}, 2}, BadCommandLine{{"--lps", "-1"}, 2},
                    BadCommandLine{{"--repeat", "1.5"}, 2}, BadCommandLine{{"--bogus"}, 2},
                    BadCommandLine{{"--cps"}, 2}, BadCommandLine{{"stray"}, 2},
                    BadCommandLine{{"--traffic", "a", "--raw", "b"}, 2},
                    BadCommandLine{{"--traffic", "/nonexistent/traffic.txt"}, 1},
                    BadCommandLine{{"--record", "/nonexistent/record.txt"}, 1}));

}  // namespace

// The sample traffic of the demo: spot lines in the cluster's fixed columns
// (spotter from column 7 to its colon, frequency right-aligned in 17-24, DX
// call from 27, comment from 40, a blank in 70 and the time in 71-75), each heard
// more than once.
TEST(TncSimSample, ReplaysSpotLinesInClusterColumns) {
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({"--type", "ded", "--traffic",
                                     std::string(ZEQ_SOURCE_DIR) + "/tools/traffic/sample.txt",
                                     "--monitor-at-start", "--after", "hangup", "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  ASSERT_TRUE(port.read_until_hangup());
  std::vector<std::string> lines;
  std::istringstream stream(port.received());
  for (std::string line; std::getline(stream, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size() % 2, 0u);
  const std::regex spot(R"(^DX de [A-Z0-9/-]+: *[0-9]+\.[0-9] {2}[A-Z0-9/]+ +.*$)");
  std::string previous;
  int spots = 0;
  int repeated = 0;
  int with_bells = 0;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_TRUE(
        std::regex_match(lines[i], std::regex("^fm [A-Z0-9-]+ to [A-Z0-9-]+ ctl UI\\^ pid F0$")))
        << lines[i];
    std::string text = lines[i + 1];
    if (text.rfind("DX de ", 0) != 0) continue;
    ++spots;
    if (text == previous) ++repeated;
    previous = text;
    if (text.ends_with("\a\a")) {
      ++with_bells;
      text.resize(text.size() - 2);
    }
    EXPECT_TRUE(std::regex_match(text, spot)) << text;
    ASSERT_EQ(text.size(), 75u) << text;
    EXPECT_LT(text.find(':'), 16u) << text;
    EXPECT_NE(text[16 + 8 - 1], ' ') << "frequency not right-aligned to column 24: " << text;
    EXPECT_EQ(text[24], ' ') << text;
    EXPECT_NE(text[26], ' ') << "DX call not in column 27: " << text;
    EXPECT_NE(text[39], ' ') << "comment not in column 40: " << text;
    EXPECT_TRUE(std::regex_match(text.substr(69), std::regex("^ [0-2][0-9][0-5][0-9]Z$"))) << text;
  }
  EXPECT_GT(spots, 10);
  EXPECT_GT(repeated, spots / 2) << "spots are heard once per connected user";
  EXPECT_GT(with_bells, 0);
}
