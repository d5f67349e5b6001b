// End-to-end tests of the one line in words that each way out with an error
// leaves on standard error: through the real programs, with standard error on
// a pipe that starts full, so the program's first write to it blocks and the
// test sees the terminal as it was at that moment. The terminal must by then
// be handed back (cursor shown, modes restored) with the program's own lines
// still on the screen; then the pipe is emptied and the line read: the only
// one, and the last thing the program says.
#include <netdb.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed_peer.h"
#include "harness.h"
#include "monitor_run.h"

namespace zeq::e2e {
namespace {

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

// The general line the monitor leaves on the screen for `code`.
std::string general_line(int code) {
  return "Error number  " + std::to_string(code) + "  at program counter";
}

// A scratch directory, and in it the program whose last words are read.
class LastWords : public ::testing::Test {
 protected:
  // Starts zeq-mon in the directory with `env`, held at its first write to
  // standard error; then last_words() with the general line of `code`.
  ::testing::AssertionResult monitor_ends(std::vector<std::string> env, int code,
                                          const std::string& words) {
    run.setup.env = std::move(env);
    run.start();
    return last_words(*program, general_line(code), code, words);
  }

  // No configuration unless the test writes one; the TNC the test names.
  static MonitorRun::Setup held_monitor() {
    MonitorRun::Setup setup = MonitorRun::Setup().with_config(std::nullopt).without_tnc();
    setup.hold_stderr = true;
    return setup.deferred();
  }

  MonitorRun run{held_monitor()};
  const TempDir& dir = run.dir;
  std::unique_ptr<Terminal>& program = run.mon;
};

TEST_F(LastWords, NoConfigurationFile) {
  EXPECT_TRUE(monitor_ends({"ZEQ_COM1=" + (dir / "no-such-tty")}, 53,
                           "zeq-mon: error 53: no ZEQ-MON.CFG in the current directory (run "
                           "zeq-cfg here, or start zeq-mon in the directory that holds it)"));
}

TEST_F(LastWords, ConfigurationFault) {
  write_file(dir / "ZEQ-MON.CFG", canonical_config("3", "9600", "A"));
  EXPECT_TRUE(monitor_ends({"ZEQ_COM1=" + (dir / "no-such-tty")}, 99,
                           "zeq-mon: error 99: the port in ZEQ-MON.CFG is neither 1 nor 2 (the TNC "
                           "must be on COM1 or COM2)"));
  // The configuration's own two lines stay above the general line.
  EXPECT_TRUE(program->locate("TNC must be on COM1: or COM2:.  Check")) << program->screen_text();
}

TEST_F(LastWords, NoSerialDevice) {
  write_file(dir / "ZEQ-MON.CFG", canonical_config("2", "9600", "A"));
  const std::string device = dir / "no-such-tty";
  EXPECT_TRUE(monitor_ends({"ZEQ_COM1", "ZEQ_COM2=" + device}, 68,
                           "zeq-mon: error 68: no serial device " + device +
                               " (set ZEQ_COM2 to the TNC's device, and check that the adapter is "
                               "plugged in)"));
}

TEST_F(LastWords, KissPortRefuses) {
  write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "A"));
  const std::string address = "kiss-tcp:127.0.0.1:" + std::to_string(free_port());
  EXPECT_TRUE(monitor_ends({"ZEQ_COM1=" + address}, 68,
                           "zeq-mon: error 68: " + address +
                               " refuses the connection (is Dire Wolf running, with KISSPORT " +
                               address.substr(address.rfind(':') + 1) + "?)"));
}

// A misspelt host is not a refusal: the line says the name is not found.
// Names under .invalid never resolve; a machine whose resolver cannot be
// asked at all says that instead, and the test has nothing to show there.
TEST_F(LastWords, HostNameNotFound) {
  const std::string host = "locahost.invalid";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), "8001", &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  if (status != EAI_NONAME) GTEST_SKIP() << "the resolver here says: " << gai_strerror(status);
  write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "A"));
  const std::string address = "kiss-tcp:" + host + ":8001";
  EXPECT_TRUE(monitor_ends(
      {"ZEQ_COM1=" + address}, 68,
      "zeq-mon: error 68: host name " + host + " not found, for " + address + " in ZEQ_COM1"));
}

TEST_F(LastWords, BadLinkAddress) {
  write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "A"));
  EXPECT_TRUE(
      monitor_ends({"ZEQ_COM1=kiss-tcp:127.0.0.1"}, 64,
                   "zeq-mon: error 64: bad TNC address kiss-tcp:127.0.0.1 in ZEQ_COM1 "
                   "(tcp: and kiss-tcp: need HOST:PORT with a port from 1 to 65535, kiss: a "
                   "device)"));
}

// 200 baud passes the configuration's checks and is refused by the port.
TEST_F(LastWords, RateThePortDoesNotOffer) {
  write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "200", "A"));
  EXPECT_TRUE(monitor_ends({"ZEQ_COM1=" + (dir / "no-such-tty")}, 64,
                           "zeq-mon: error 64: bad port settings COM1:200,n,8,1 (the rates offered "
                           "are 75, 110, 150, 300, 600, 1200, 1800, 2400, 4800 and 9600; check the "
                           "baud rate in ZEQ-MON.CFG)"));
}

// A log whose directory does not exist, named in the setup dialog.
TEST_F(LastWords, LogPathNotFound) {
  write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "B"));
  run.start_tnc(ded_sim({"--fast"}));
  run.start();
  Terminal& t = *run.mon;
  ASSERT_TRUE(t.shows("log all incoming data"));
  t.send("y");
  ASSERT_TRUE(t.shows("File to log all incoming data to:"));
  t.send("no-such-dir/all.log\r");
  EXPECT_TRUE(last_words(t, general_line(76), 76,
                         "zeq-mon: error 76: the path of no-such-dir/all.log does not exist"));
}

// The configurator's standard error report, then its line.
TEST_F(LastWords, ConfiguratorCannotReplaceAReadOnlyFile) {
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
TEST_F(LastWords, EndsWithoutAnErrorSayNothing) {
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
