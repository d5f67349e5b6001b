// End-to-end tests of the one line in words that each way out with an error
// leaves on standard error: through the real programs, with standard error on
// a pipe that starts full, so the program's first write to it blocks and the
// test sees the terminal as it was at that moment. The terminal must by then
// be handed back (cursor shown, modes restored) with the program's own lines
// still on the screen; then the pipe is emptied and the line read: the only
// one, and the last thing the program says.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ded_tnc.h"
#include "harness.h"

namespace zeq::e2e {
namespace {

// ZEQ-MON.CFG for port 1 at `baud`, type A.
std::string config(const std::string& port, const std::string& baud) {
  const std::string gap(20, ' ');
  return "*\tZEQ-MON Configuration file.\r\n" + port + gap + "COM port\r\n" + baud + gap +
         "Baud rate\r\nA" + gap + "TNC type\r\n";
}

Options held(const std::string& program, const TempDir& dir, std::vector<std::string> env) {
  Options o;
  o.argv = {build_path(program)};
  o.env = std::move(env);
  o.cwd = dir.path();
  o.stderr_pipe = true;
  o.hold_stderr = true;
  return o;
}

// The program is blocked in its first write to standard error: by then it
// has handed the terminal back, with `shown` (the program's own last line)
// still on the screen. Then the line is read, and the program ends with
// `status` having said nothing else.
::testing::AssertionResult last_words(Terminal& t, const std::string& shown, int status,
                                      const std::string& words) {
  const bool handed_back = t.wait_for([&shown](const Terminal& term) {
    return term.locate(shown).has_value() && term.cursor_visible() &&
           (term.slave_termios().c_lflag & ICANON) && (term.slave_termios().c_lflag & ECHO);
  });
  if (!handed_back) {
    return ::testing::AssertionFailure()
           << "the terminal was not handed back before the first write to standard error\n"
           << t.screen_text();
  }
  if (t.exit_status()) {
    return ::testing::AssertionFailure() << "the program ended without writing to standard error";
  }
  if (!t.error_output().empty()) {
    return ::testing::AssertionFailure() << "read early: " << t.error_output();
  }
  t.release_stderr();
  const std::optional<int> ended = t.wait_exit();
  if (!ended) return ::testing::AssertionFailure() << "still running\n" << t.screen_text();
  if (*ended != status) return ::testing::AssertionFailure() << "exit status " << *ended;
  if (t.error_output() != words + "\n") {
    return ::testing::AssertionFailure() << "standard error holds\n"
                                         << t.error_output() << "and not\n"
                                         << words;
  }
  // The screen keeps the program's own lines: the line in words is not on it.
  if (t.locate(words.substr(0, 20))) {
    return ::testing::AssertionFailure() << "the line reached the screen\n" << t.screen_text();
  }
  return ::testing::AssertionSuccess();
}

// A TCP port on 127.0.0.1 that nothing listens on (bound, then let go).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof sa;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(sa.sin_port);
}

TEST(LastWords, NoConfigurationFile) {
  TempDir dir;
  Terminal t(held("zeq-mon", dir, {"ZEQ_COM1=" + (dir / "no-such-tty")}));
  EXPECT_TRUE(last_words(t, "Error number  53  at program counter", 53,
                         "zeq-mon: error 53: no ZEQ-MON.CFG in the current directory (run "
                         "zeq-cfg here, or start zeq-mon in the directory that holds it)"));
}

TEST(LastWords, ConfigurationFault) {
  TempDir dir;
  write_file(dir / "ZEQ-MON.CFG", config("3", "9600"));
  Terminal t(held("zeq-mon", dir, {"ZEQ_COM1=" + (dir / "no-such-tty")}));
  EXPECT_TRUE(last_words(t, "Error number  99  at program counter", 99,
                         "zeq-mon: error 99: the port in ZEQ-MON.CFG is neither 1 nor 2 (the TNC "
                         "must be on COM1 or COM2)"));
  // The configuration's own two lines stay above the general line.
  EXPECT_TRUE(t.locate("TNC must be on COM1: or COM2:.  Check")) << t.screen_text();
}

TEST(LastWords, NoSerialDevice) {
  TempDir dir;
  write_file(dir / "ZEQ-MON.CFG", config("2", "9600"));
  const std::string device = dir / "no-such-tty";
  Terminal t(held("zeq-mon", dir, {"ZEQ_COM1", "ZEQ_COM2=" + device}));
  EXPECT_TRUE(last_words(t, "Error number  68  at program counter", 68,
                         "zeq-mon: error 68: no serial device " + device +
                             " (set ZEQ_COM2 to the TNC's device, and check that the adapter is "
                             "plugged in)"));
}

TEST(LastWords, NothingAnswersAtTheKissPort) {
  TempDir dir;
  write_file(dir / "ZEQ-MON.CFG", config("1", "9600"));
  const std::string address = "kiss-tcp:127.0.0.1:" + std::to_string(free_port());
  Terminal t(held("zeq-mon", dir, {"ZEQ_COM1=" + address}));
  EXPECT_TRUE(last_words(t, "Error number  68  at program counter", 68,
                         "zeq-mon: error 68: nothing answers at " + address +
                             " (is Dire Wolf running, with KISSPORT " +
                             address.substr(address.rfind(':') + 1) + "?)"));
}

TEST(LastWords, BadLinkAddress) {
  TempDir dir;
  write_file(dir / "ZEQ-MON.CFG", config("1", "9600"));
  Terminal t(held("zeq-mon", dir, {"ZEQ_COM1=kiss-tcp:127.0.0.1"}));
  EXPECT_TRUE(last_words(t, "Error number  64  at program counter", 64,
                         "zeq-mon: error 64: bad TNC address kiss-tcp:127.0.0.1 in ZEQ_COM1 "
                         "(tcp: and kiss-tcp: need HOST:PORT with a port from 1 to 65535, kiss: a "
                         "device)"));
}

// 200 baud passes the configuration's checks and is refused by the port.
TEST(LastWords, RateThePortDoesNotOffer) {
  TempDir dir;
  write_file(dir / "ZEQ-MON.CFG", config("1", "200"));
  Terminal t(held("zeq-mon", dir, {"ZEQ_COM1=" + (dir / "no-such-tty")}));
  EXPECT_TRUE(last_words(t, "Error number  64  at program counter", 64,
                         "zeq-mon: error 64: bad port settings COM1:200,n,8,1 (the rates offered "
                         "are 75, 110, 150, 300, 600, 1200, 1800, 2400, 4800 and 9600; check the "
                         "baud rate in ZEQ-MON.CFG)"));
}

// A log whose directory does not exist, named in the setup dialog.
TEST(LastWords, LogPathNotFound) {
  TempDir dir;
  DedTnc tnc = start_ded_tnc(dir, {"--fast"});
  Terminal t(held("zeq-mon", dir, {"ZEQ_COM1=" + tnc.slave}));
  ASSERT_TRUE(t.shows("log all incoming data"));
  t.send("y");
  ASSERT_TRUE(t.shows("File to log all incoming data to:"));
  t.send("no-such-dir/all.log\r");
  EXPECT_TRUE(last_words(t, "Error number  76  at program counter", 76,
                         "zeq-mon: error 76: the path of no-such-dir/all.log does not exist"));
}

// The configurator's standard error report, then its line.
TEST(LastWords, ConfiguratorCannotReplaceAReadOnlyFile) {
  TempDir dir;
  write_file(dir / "ZEQ-MON.CFG", "kept\r\n");
  ASSERT_EQ(::chmod((dir / "ZEQ-MON.CFG").c_str(), 0444), 0);
  Terminal t(held("zeq-cfg", dir, {}));
  ASSERT_TRUE(t.shows("Press Q to quit"));
  t.send("c");
  EXPECT_TRUE(last_words(t, "Error 75  at pgm-ctr:", 75,
                         "zeq-cfg: error 75: no permission to write ZEQ-MON.CFG (the file is "
                         "read-only, or the directory may not be written to)"));
  EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), "kept\r\n");
}

// Ends without an error say nothing on standard error.
TEST(LastWords, EndsWithoutAnErrorSayNothing) {
  TempDir dir;
  Options o = held("zeq-cfg", dir, {});
  o.hold_stderr = false;
  Terminal t(o);
  ASSERT_TRUE(t.shows("Press Q to quit"));
  t.send("q");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(t.error_output(), "");
}

}  // namespace
}  // namespace zeq::e2e
