// End-to-end tests of tnc-sim, the simulated TNC: the test takes the
// monitor's place on the pty slave (or as the TCP client) and checks the
// answers to the initialisation commands, the monitored packets, the record
// of received bytes, the pacing and what happens after the traffic. Plain
// POSIX here, so the simulator can be trusted independently of the test
// harness; only the KISS frames are read with the monitor's own decoder,
// against the text TNC's output of the same traffic.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "kiss.h"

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

// A fresh directory (the harness's) for the traffic, record and link files
// of one test.
struct ScratchDir : zeq::e2e::TempDir {
  std::string file(const std::string& name) const { return *this / name; }
  // Writes `bytes` as the file `name` in it; its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    zeq::e2e::write_file(file(name), bytes);
    return file(name);
  }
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
  // The TCP client of tnc-sim --tcp, at the "127.0.0.1:PORT" it printed.
  static std::unique_ptr<Port> connect_to(const std::string& address) {
    auto port = std::unique_ptr<Port>(new Port());
    const auto colon = address.rfind(':');
    if (address.substr(0, colon) != "127.0.0.1") return port;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return port;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
      ::close(fd);
      return port;
    }
    port->fd_ = fd;
    return port;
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
  // Ends the sending half of a TCP connection.
  void close_sending() const { ::shutdown(fd_, SHUT_WR); }
  // Empties what has come in so far, as the monitor does when it opens a line.
  void flush_input() const { ::tcflush(fd_, TCIFLUSH); }

 private:
  Port() = default;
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
  ScratchDir dir;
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
  ScratchDir dir;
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
  ScratchDir dir;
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

// A held traffic waits for SIGUSR1, after the monitor command as always;
// commands are answered meanwhile.
TEST(TncSimHold, TrafficWaitsForSigusr1) {
  ScratchDir dir;
  const std::string traffic = dir.write("traffic.txt", "Q1ABC>CQ: " + kSpot + "\n");
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({"--type", "ded", "--traffic", traffic, "--fast", "--hold"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  port.send("\x1bMIU\r");
  ASSERT_TRUE(port.read_until_size(2));
  port.send("\x1bI Q1ABC\r");
  ASSERT_TRUE(port.read_until_size(4));
  EXPECT_FALSE(port.read_until_size(5, 300ms)) << port.received();
  EXPECT_EQ(port.received(), "\r\n\r\n");
  sim.signal(SIGUSR1);
  const std::string expected = "\r\n\r\nfm Q1ABC to CQ ctl UI^ pid F0\r\n" + kSpot + "\r\n";
  ASSERT_TRUE(port.read_until_size(expected.size())) << port.received();
  EXPECT_EQ(port.received(), expected);
}

TEST(TncSimAfter, HangupAfterTheRepeatsClosesTheDeviceAndTheLink) {
  ScratchDir dir;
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
  ScratchDir dir;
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
  ScratchDir dir;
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
  ScratchDir dir;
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
  ScratchDir dir;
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
  ScratchDir dir;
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
                    BadCommandLine{{"--kiss", "--type", "ded"}, 2},
                    BadCommandLine{{"--tcp", "65536"}, 2}, BadCommandLine{{"--tcp", "-1"}, 2},
                    BadCommandLine{{"--tcp", "80x"}, 2},
                    BadCommandLine{{"--tcp", "0", "--link", "/nonexistent/tnc"}, 2},
                    BadCommandLine{{"--traffic", "/nonexistent/traffic.txt"}, 1},
                    BadCommandLine{{"--record", "/nonexistent/record.txt"}, 1}));

// --- KISS and TCP ----------------------------------------------------------

// The monitor text of a KISS stream, by the monitor's own decoder.
std::string kiss_text(const std::string& stream) {
  zeq::KissDecoder decoder;
  std::string text;
  decoder.feed(stream, text);
  return text;
}

// Waits until the record file holds `count` lines, woken by inotify when
// its directory changes.
bool wait_for_record(const std::string& path, std::size_t count) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  const std::string directory = std::filesystem::path(path).parent_path().string();
  ::inotify_add_watch(watch, directory.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
  const auto deadline = Clock::now() + 10s;
  bool done = false;
  for (;;) {
    const std::string record = read_file(path);
    done = static_cast<std::size_t>(std::count(record.begin(), record.end(), '\n')) >= count;
    if (done || Clock::now() >= deadline) break;
    pollfd p{watch, POLLIN, 0};
    ::poll(&p, 1, remaining_ms(deadline));
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
  }
  ::close(watch);
  return done;
}

// Starts a simulator with `args` on a pty or (with `tcp`) on a loopback TCP
// port and connects to it; the port is null when that fails.
std::unique_ptr<Port> open_line(Simulator& sim, std::vector<std::string> args, bool tcp) {
  if (tcp) {
    args.push_back("--tcp");
    args.push_back("0");
  }
  sim.start(args);
  if (!tcp) {
    auto port = std::make_unique<Port>(sim.slave_path());
    port->flush_input();
    return port;
  }
  EXPECT_TRUE(std::regex_match(sim.slave_path(), std::regex(R"(^127\.0\.0\.1:[1-9][0-9]*$)")))
      << sim.slave_path();
  return Port::connect_to(sim.slave_path());
}

// Traffic without digipeaters (a text TNC shows none): headers of their own
// and the default one, an inner CR, an empty text, the bytes KISS escapes,
// and a last line without a line end.
const std::string kMixedTraffic =
    "Q1DXC-1>DX: " + kSpot + "\n" +
    "Q1DXC-1>DX: DX de Q2AB:      7012.5  Q8CD         cw\rDX de Q3EF:     21074.0  Q7GH   ft8\n"
    "a line without a header\n"
    "Q1ABC>CQ:\n"
    "Q1ABC-15>CQ-9: escapes \xC0 and \xDB, NUL \0 ESC \x1b[2J\n"s +
    "last line without a line end";

const std::string kMixedShown =
    "Q1DXC-1>DX:\r" + kSpot + "\r" +
    "Q1DXC-1>DX:\rDX de Q2AB:      7012.5  Q8CD         cw\rDX de Q3EF:     21074.0  Q7GH   ft8\r"
    "ZZ9ZZ>ID:\ra line without a header\r"
    "Q1ABC>CQ:\r\r"
    "Q1ABC-15>CQ-9:\rescapes \xC0 and \xDB, NUL \0 ESC \x1b[2J\r"s +
    "ZZ9ZZ>ID:\rlast line without a line end\r";

class TncSimKiss : public testing::TestWithParam<bool> {};

TEST_P(TncSimKiss, FramesDecodeToWhatTheTextTncShows) {
  const bool tcp = GetParam();
  ScratchDir dir;
  const std::string traffic = dir.write("traffic.txt", kMixedTraffic);
  const std::vector<std::string> common = {
      "--traffic", traffic, "--header", "ZZ9ZZ>ID:", "--after", "hangup", "--fast"};

  // The text TNC with HEADERLN ON and CR line ends.
  std::string text_tnc;
  {
    Simulator sim;
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--eol", "cr"});
    std::unique_ptr<Port> port;
    ASSERT_NO_FATAL_FAILURE(port = open_line(sim, args, tcp));
    ASSERT_TRUE(port->is_open());
    port->send("HEADERLN ON\rMON ON\r");
    ASSERT_TRUE(port->read_until_hangup()) << port->received();
    const std::string answers = "HEADERLN was OFF\rcmd:\rMONITOR was OFF\rcmd:\r";
    ASSERT_TRUE(port->received().starts_with(answers)) << port->received();
    text_tnc = port->received().substr(answers.size());
  }
  EXPECT_EQ(text_tnc, kMixedShown);

  // The KISS TNC: its frames through the monitor's decoder.
  Simulator sim;
  std::vector<std::string> args = common;
  args.push_back("--kiss");
  std::unique_ptr<Port> port;
  ASSERT_NO_FATAL_FAILURE(port = open_line(sim, args, tcp));
  ASSERT_TRUE(port->is_open());
  ASSERT_TRUE(port->read_until_hangup());
  const std::string& stream = port->received();
  EXPECT_EQ(count_of(stream, "\xC0\x00"s), 6u) << "one frame per traffic line";
  EXPECT_TRUE(stream.starts_with("\xC0\x00"s) && stream.ends_with("\xC0"))
      << "bytes outside frames";
  EXPECT_EQ(kiss_text(stream), text_tnc);
  // On TCP it ends once its client, having read the end, closes too.
  port.reset();
  const int status = sim.wait_exit(10s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(Lines, TncSimKiss, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "tcp" : "pty";
                         });

TEST(TncSimKissFrames, CarryTheDigipeatersAndTheirRepeatedBits) {
  ScratchDir dir;
  const std::string traffic =
      dir.write("traffic.txt",
                "Q1DXC-1>DX,RELAY*,WIDE2-2: one\nQ1DXC-1>DX,WIDE1-1*,WIDE2-1*: "
                "two\nA>B,C,D,E,F,G,H,I,J: x\n");
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.start({"--kiss", "--traffic", traffic, "--after", "hangup", "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  port.flush_input();
  ASSERT_TRUE(port.read_until_hangup());
  // The first frame byte for byte: the destination with its command bit, the
  // source, the digipeaters (RELAY repeated, WIDE2-2 ending the field), UI, PID F0.
  const std::string first =
      "\xC0\x00"
      "\x88\xB0\x40\x40\x40\x40\xE0"
      "\xA2\x62\x88\xB0\x86\x40\x62"
      "\xA4\x8A\x98\x82\xB2\x40\xE0"
      "\xAE\x92\x88\x8A\x64\x40\x65"
      "\x03\xF0one\r\xC0"s;
  EXPECT_EQ(port.received().substr(0, first.size()), first);
  EXPECT_EQ(kiss_text(port.received()),
            "Q1DXC-1>DX,RELAY*,WIDE2-2:\rone\r"
            "Q1DXC-1>DX,WIDE1-1,WIDE2-1*:\rtwo\r"
            "A>B,C,D,E,F,G,H,I,J:\rx\r");
}

// On a pty the frames wait for the monitor to open the line, so the flush
// of its opening loses none of them.
TEST(TncSimKissFrames, StartWhenThePtyIsOpenedAndFlushed) {
  ScratchDir dir;
  const std::string traffic = dir.write("traffic.txt", "Q1ABC>CQ: one\n");
  const std::string record = dir.file("record.txt");
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.start({"--kiss", "--traffic", traffic, "--record", record, "--fast"}));
  Port port(sim.slave_path());
  ASSERT_TRUE(port.is_open());
  // Once it has taken a byte from us it has long been free to send.
  port.send("x");
  ASSERT_TRUE(wait_for_record(record, 1));
  EXPECT_FALSE(port.read_until_size(1, 0ms)) << "frames before the line was opened";
  port.flush_input();
  ASSERT_TRUE(port.read_until([](const std::string& r) { return kiss_text(r) != ""; }));
  EXPECT_EQ(kiss_text(port.received()), "Q1ABC>CQ:\rone\r");
  // With --monitor-at-start they go out at once, into the slave's input.
  Simulator eager;
  ASSERT_NO_FATAL_FAILURE(eager.start(
      {"--kiss", "--traffic", traffic, "--monitor-at-start", "--after", "hangup", "--fast"}));
  Port unflushed(eager.slave_path());
  ASSERT_TRUE(unflushed.read_until_hangup());
  EXPECT_EQ(kiss_text(unflushed.received()), "Q1ABC>CQ:\rone\r");
}

TEST(TncSimKissFrames, RefusesCallsThatDoNotFitAnAddress) {
  for (const std::string line : {"TOOLONG>CQ: x", "Q1ABC-16>CQ: x", "Q1ABC>CQ-X: x",
                                 "Q1ABC>CQ,R*LAY: x", "A>B,C,D,E,F,G,H,I,J,K: nine digipeaters"}) {
    ScratchDir dir;
    const std::string traffic = dir.write("traffic.txt", line + "\n");
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(sim.start({"--kiss", "--traffic", traffic}, /*quiet_stderr=*/true));
    EXPECT_EQ(sim.output(), "") << line;
    const int status = sim.wait_exit(10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << line << ": " << status;
  }
}

TEST_P(TncSimKiss, AnswersNothingAndRecordsEveryByte) {
  const bool tcp = GetParam();
  ScratchDir dir;
  const std::string traffic = dir.write("traffic.txt", "Q1ABC>CQ: one\n");
  const std::string record = dir.file("record.txt");
  Simulator sim;
  std::unique_ptr<Port> port;
  ASSERT_NO_FATAL_FAILURE(
      port = open_line(sim, {"--kiss", "--traffic", traffic, "--record", record, "--fast"}, tcp));
  ASSERT_TRUE(port->is_open());
  const std::string frame_text = "Q1ABC>CQ:\rone\r";
  ASSERT_TRUE(port->read_until([&](const std::string& r) { return kiss_text(r) == frame_text; }));
  const std::string sent = "\x03\x03\x03HEADERLN ON\rMON ON\rMCOM OFF\r\x1bMIU\r\xC0\x00x\xC0"s;
  port->send(sent);
  ASSERT_TRUE(wait_for_record(record, sent.size())) << read_file(record);
  std::string bytes;
  std::istringstream lines(read_file(record));
  for (std::string line; std::getline(lines, line);) {
    bytes += static_cast<char>(std::stoi(line.substr(line.find(' ') + 1), nullptr, 16));
  }
  EXPECT_EQ(bytes, sent);
  // Everything it sent, up to its end: on TCP it ends when our half closes
  // (after it has read every byte before it), on a pty when it is stopped.
  if (tcp) {
    port->close_sending();
  } else {
    sim.signal(SIGTERM);
  }
  ASSERT_TRUE(port->read_until_hangup());
  // Nothing came back: no prompt, no answer, no frame but the traffic's one.
  EXPECT_EQ(kiss_text(port->received()), frame_text);
  EXPECT_EQ(port->received().find("cmd:"), std::string::npos);
  EXPECT_EQ(count_of(port->received(), "\xC0"), 2u);
}

TEST_P(TncSimKiss, RepeatsAndLoops) {
  const bool tcp = GetParam();
  ScratchDir dir;
  const std::string traffic = dir.write("traffic.txt", "Q1ABC>CQ: one\nQ2DEF>CQ: two\n");
  const std::string once = "Q1ABC>CQ:\rone\rQ2DEF>CQ:\rtwo\r";
  {
    Simulator sim;
    std::unique_ptr<Port> port;
    ASSERT_NO_FATAL_FAILURE(
        port = open_line(
            sim, {"--kiss", "--traffic", traffic, "--repeat", "2", "--after", "hangup", "--fast"},
            tcp));
    ASSERT_TRUE(port->is_open());
    ASSERT_TRUE(port->read_until_hangup());
    EXPECT_EQ(kiss_text(port->received()), once + once);
  }
  Simulator sim;
  std::unique_ptr<Port> port;
  ASSERT_NO_FATAL_FAILURE(
      port = open_line(sim, {"--kiss", "--traffic", traffic, "--after", "loop", "--fast"}, tcp));
  ASSERT_TRUE(port->is_open());
  ASSERT_TRUE(port->read_until(
      [&](const std::string& r) { return kiss_text(r).size() >= 3 * once.size(); }));
  EXPECT_EQ(kiss_text(port->received()).substr(0, 3 * once.size()), once + once + once);
}

TEST_P(TncSimKiss, PacesTheKissBytes) {
  const bool tcp = GetParam();
  ScratchDir dir;
  // Three frames of 2 + 14 + 2 + 36 + 1 + 1 = 56 KISS bytes each.
  const std::string line = "Q1ABC>CQ: 012345678901234567890123456789012345\n";
  const std::string traffic = dir.write("traffic.txt", line + line + line);
  const auto t0 = Clock::now();
  Simulator sim;
  std::unique_ptr<Port> port;
  ASSERT_NO_FATAL_FAILURE(
      port = open_line(sim, {"--kiss", "--traffic", traffic, "--after", "hangup", "--cps", "200"},
                       tcp));
  ASSERT_TRUE(port->is_open());
  ASSERT_TRUE(port->read_until_hangup());
  ASSERT_EQ(port->received().size(), 3 * 56u);
  // 200 bytes per second: byte k arrives (k+1)/200 s after the start at the earliest.
  EXPECT_GE(seconds_since(t0, port->arrival_of(69)), 0.35);
  EXPECT_GE(seconds_since(t0, port->arrival_of(167)), 0.84);
}

TEST(TncSimTcp, ServesOneClientAndEndsWhenItLeaves) {
  ScratchDir dir;
  const std::string traffic = dir.write("traffic.txt", "Q1ABC>CQ: one\n");
  Simulator sim;
  std::unique_ptr<Port> port;
  ASSERT_NO_FATAL_FAILURE(port = open_line(sim, {"--traffic", traffic, "--fast"}, true));
  ASSERT_TRUE(port->is_open());
  port->send("MON\r");
  ASSERT_TRUE(port->read_until_contains("MONITOR OFF\r\ncmd:"));
  // A second client is refused while the first is served.
  EXPECT_FALSE(Port::connect_to(sim.slave_path())->is_open());
  port.reset();
  const int status = sim.wait_exit(10s);
  ASSERT_NE(status, -1) << "tnc-sim still running after its client left";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

// The bundled traffic files: spot lines in the cluster's fixed columns
// (spotter from column 7 to its colon, frequency right-aligned in 17-24, DX
// call from 27, comment from 40, a blank in 70 and the time in 71-75), each heard
// more than once.
class TncSimSample : public ::testing::TestWithParam<const char*> {};

TEST_P(TncSimSample, ReplaysSpotLinesInClusterColumns) {
  Simulator sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({"--type", "ded", "--traffic",
                                     std::string(ZEQ_SOURCE_DIR) + "/tools/traffic/" + GetParam(),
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

INSTANTIATE_TEST_SUITE_P(
    Bundled, TncSimSample, ::testing::Values("sample.txt", "cluster.txt"), [](const auto& info) {
      return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

// The demo's traffic is paced as a cluster channel: at its packet a second
// a new spot comes every few seconds, other lines between, and no spot comes
// back within minutes, so a repeat on the screen is never the sample's.
TEST(TncSimDemo, TrafficIsPacedAsAClusterChannel) {
  const std::string root = ZEQ_SOURCE_DIR;
  std::ifstream demo(root + "/tools/demo.sh");
  const std::string script((std::istreambuf_iterator<char>(demo)), {});
  ASSERT_NE(script.find("traffic=$root/tools/traffic/cluster.txt"), std::string::npos);
  ASSERT_NE(script.find("--lps 1 "), std::string::npos) << "one packet a second";
  std::ifstream file(root + "/tools/traffic/cluster.txt");
  std::vector<std::string> spots;  // each packet's spot text, "" for any other packet
  for (std::string line; std::getline(file, line);) {
    const std::size_t at = line.find(": DX de ");
    spots.push_back(at == std::string::npos ? "" : line.substr(at + 2, 69));
  }
  ASSERT_GT(spots.size(), 300u) << "at least five minutes of packets";
  // New spots: the packets where a spot differs from the last spot before it.
  std::vector<std::size_t> new_at;
  std::string last;
  for (std::size_t i = 0; i < spots.size(); ++i) {
    if (spots[i].empty() || spots[i] == last) continue;
    new_at.push_back(i);
    last = spots[i];
  }
  ASSERT_GT(new_at.size(), 60u);
  std::size_t widest = 0;
  for (std::size_t k = 1; k < new_at.size(); ++k)
    widest = std::max(widest, new_at[k] - new_at[k - 1]);
  const double mean = double(new_at.back() - new_at.front()) / double(new_at.size() - 1);
  EXPECT_GE(mean, 3.0) << "a new spot every few seconds, not every second";
  EXPECT_LE(mean, 8.0);
  EXPECT_LE(widest, 12u);
  // Other lines come between the spots.
  EXPECT_GT(std::count(spots.begin(), spots.end(), ""), static_cast<long>(spots.size() / 5));
  // Each spot is heard in one run only (once per connected user), so the
  // sample's spots come back only when it loops, some minutes on.
  std::vector<std::string> runs;
  for (std::size_t k : new_at) runs.push_back(spots[k]);
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(std::adjacent_find(runs.begin(), runs.end()), runs.end())
      << "a spot heard again within the sample";
}
