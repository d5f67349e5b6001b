// One run of zeq-mon for the end-to-end tests, and the only way they start
// it: a scratch directory with the configuration, the TNC (tnc-sim on a pty
// or TCP port, or a link address the test gives), the monitor on a terminal
// drawn by libvterm or without any terminal (headless, as a service runs
// it), with its arguments, under a command when asked (a shell, screen, a
// limit), with the spot feed on a free loopback port when asked; the answers
// to the setup dialog and the wait for the status line. Also the dialog's
// texts, the configuration as the configurator writes it, and cluster spot
// lines, so that every test says these once.
//
// Use:
//
//   MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast", "--traffic", path})));
//   ASSERT_TRUE(run.start_monitoring());           // both logs on, sound off
//   EXPECT_TRUE(run.mon->shows("Q9XYZ"));
//   EXPECT_EQ(read_file(run.dir / "DX.LOG"), expected);
//
// Setup::sim holds tnc-sim's arguments (its path is added; the monitor's
// COM1 is what tnc-sim prints); Setup::link names the TNC instead, or a
// test that starts its own TNC later gives its address to start_on(). With
// Setup::feed the monitor serves its feed on run.port, with Setup::web its
// band-map page on run.web_port. Answers says what the
// dialog gets; the default turns both logs on (ALL.LOG, DX.LOG) and sound off.
// To prepare the directory first, defer the start:
//
//   MonitorRun run(MonitorRun::Setup().deferred());
//   write_file(run.dir / "ALL.LOG", "older lines\r\n");
//   run.start();                                   // tnc-sim, then the monitor
//
// Without a terminal, as a service runs it (stdout and stderr read by the
// test; the answers on the command line):
//
//   MonitorRun run(MonitorRun::Setup()
//                      .with_traffic(traffic_file(texts))
//                      .with_sim(ded_sim({"--fast"}))
//                      .with_args({"--log-spots", "DX.LOG", "--no-sound"})
//                      .without_terminal());
//   ASSERT_TRUE(run.unattended->wait_for([&] { return !run.unattended->out().empty(); }));
//
// The directory can serve several monitors one after another: change
// run.setup (args, env) and call start() again; start_tnc() starts a new
// tnc-sim whose address the next start() takes.
//
// A terminal that stops reading (run.mon->stop_reading(), harness.h) leaves
// the monitor's output in its pty until resume_reading().
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "test_data.h"
#include "unattended.h"

namespace zeq::e2e {

// The setup dialog's questions and prompts, as the monitor shows them.
inline constexpr std::string_view kAllQuestion =
    "Do you want to log all incoming data from the TNC? (N/y)";
inline constexpr std::string_view kAllPrompt = "File to log all incoming data to:";
inline constexpr std::string_view kSpotQuestion = "Do you want to log incoming DX spots? (N/y)";
inline constexpr std::string_view kSpotPrompt = "File to log DX spots to:";
inline constexpr std::string_view kSoundQuestion = "Do you want sound?  (Y/n)";
// The end of the status line on row 25.
inline constexpr std::string_view kVersionTail = "  ZEQ-MON v0.20; F10 to exit.";

// ZEQ-MON.CFG as the configurator writes it for the three answers
// (test_data.h, shared with the unit tests).
using test::canonical_config;

// A spot line in a cluster's columns: the spotter to its colon from column 7,
// the frequency right-aligned in 17-24, the DX call from 27, the notes from
// 40 and the time from 71 (a longer field pushes the rest along).
std::string cluster_spot(std::string_view spotter, std::string_view frequency, std::string_view dx,
                         std::string_view notes, std::string_view time);

// `s` without its trailing blanks.
std::string rtrim(std::string s);

// True when `line` is the error handler's general line for `code`.
bool is_general_line(const std::string& line, int code);

// What the setup dialog gets: the bytes of each key, and the names typed
// (only after a key that turns the log on, with a CR after them).
struct Answers {
  std::string all_key = "y";
  std::string all_name = "ALL.LOG";
  std::string spot_key = "y";
  std::string spot_name = "DX.LOG";
  std::string sound_key = "n";
  Millis first_question = 10s;  // how long the first question may take to appear
};

// Answers with the logs given by name, empty for no, and sound off.
Answers logs_to(std::string all_log, std::string spot_log);

// tnc-sim's arguments for a WA8DED TNC: --type ded, then `args`.
std::vector<std::string> ded_sim(std::vector<std::string> args);

// Answers the two log questions (and the names) once each is on the screen,
// up to the sound question; a failure names what did not appear and shows
// the screen.
::testing::AssertionResult answer_logs(Terminal& term, const Answers& answers);
// The whole dialog, then the wait for the status line.
::testing::AssertionResult answer_dialog(Terminal& term, const Answers& answers = {});

// F10 while monitoring: the program ends with status 0 within 5 s, its
// exit line shown (or scrolled off by its end's scroll).
void exit_with_f10(Terminal& term);

class MonitorRun;

// For a test of what a user may not read: the monitor of `run` runs as
// nobody (uid and gid 65534, no other groups) when the test runs as root,
// who reads anything, with the directory and its configuration readable to
// it; otherwise as the test's own user. Returns who that is as the
// monitor's lines name a user: "user NAME", or "uid N".
std::string run_unprivileged(MonitorRun& run);

class MonitorRun {
 public:
  struct Setup {
    // ZEQ-MON.CFG written into the directory; nullopt writes none.
    std::optional<std::string> config = canonical_config("1", "9600", "B");
    // tnc-sim's arguments (without its path); started unless `link` is set.
    // nullopt: the test gives the TNC's address to start_on().
    std::optional<std::vector<std::string>> sim = std::vector<std::string>{"--type", "ded"};
    // Bytes for tnc-sim to send as they stand (--raw), written to
    // traffic.raw in the directory.
    std::optional<std::string> raw;
    // Put before what tnc-sim prints, for ZEQ_COM1 ("kiss:", "tcp:", "kiss-tcp:").
    std::string scheme;
    // The TNC's address for ZEQ_COM1 ("/dev/pts/N", "tcp:HOST:PORT",
    // "kiss:..."), when the test plays the TNC itself.
    std::optional<std::string> link;
    // Text for tnc-sim to send line by line (--traffic), written to
    // traffic.txt in the directory (traffic_file() of traffic_model.h makes it).
    std::optional<std::string> traffic;
    // A command the monitor runs under ("setpriv", "--reuid=65534", ...; a
    // shell: {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"}).
    std::vector<std::string> wrapper;
    // The monitor's arguments ("--log-spots", "DX.LOG", "--no-sound").
    std::vector<std::string> args;
    // The program of the build tree started as the monitor: zeq-mon, or a
    // test program built on its pieces ("tests/waiting_monitor").
    std::string program = "zeq-mon";
    // More of the monitor's environment ("K=V", or "K" to remove K; only
    // "K=V" without a terminal, where the environment holds nothing else).
    std::vector<std::string> env;
    // Serve the spot feed on a free port of 127.0.0.1 (of ::1 with `ipv6`,
    // of `feed_host` when that is given, as "HOST:").
    bool feed = false;
    bool ipv6 = false;
    std::string feed_host;
    // Serve the band-map page on a free port of 127.0.0.1 (ZEQ_WEB), on
    // run.web_port.
    bool web = false;
    // Start tnc-sim and the monitor in the constructor; otherwise start()
    // does, once the test has prepared the directory.
    bool start = true;
    // Start the monitor with no terminal (run.unattended, unattended.h):
    // stdin /dev/null, stdout and stderr on pipes the test reads, an
    // environment of ZEQ_COM1, ZEQ_FEED with a feed, and `env` alone. With a
    // feed, start() does not wait for it (a client waits with keep_trying).
    bool headless = false;
    // On a terminal: standard error on the pty too (false: on a pipe of its
    // own, Terminal::error_output()); or held full (Options::hold_stderr).
    bool stderr_on_terminal = false;
    bool hold_stderr = false;

    // Setup().with_sim({...}).with_feed() and so on, for a one-line setup.
    Setup& with_config(std::optional<std::string> c) {
      config = std::move(c);
      return *this;
    }
    Setup& with_sim(std::vector<std::string> args, std::string address_scheme = {}) {
      sim = std::move(args);
      scheme = std::move(address_scheme);
      return *this;
    }
    Setup& with_raw(std::string bytes) {
      raw = std::move(bytes);
      return *this;
    }
    Setup& without_tnc() {
      sim.reset();
      return *this;
    }
    Setup& with_link(std::string address) {
      link = std::move(address);
      return *this;
    }
    Setup& with_env(std::vector<std::string> changes) {
      env = std::move(changes);
      return *this;
    }
    Setup& with_feed(bool on_ipv6 = false, std::string host = {}) {
      feed = true;
      ipv6 = on_ipv6;
      feed_host = std::move(host);
      return *this;
    }
    Setup& with_web() {
      web = true;
      return *this;
    }
    Setup& deferred() {
      start = false;
      return *this;
    }
    Setup& with_traffic(std::string text) {
      traffic = std::move(text);
      return *this;
    }
    Setup& with_args(std::vector<std::string> monitor_args) {
      args = std::move(monitor_args);
      return *this;
    }
    Setup& under(std::vector<std::string> command) {
      wrapper = std::move(command);
      return *this;
    }
    Setup& without_terminal() {
      headless = true;
      return *this;
    }
  };

  // Makes the directory, writes the configuration and, with setup.start,
  // starts tnc-sim and the monitor. Throws std::runtime_error when tnc-sim
  // names no address or the feed cannot listen.
  explicit MonitorRun(Setup setup);
  MonitorRun() : MonitorRun(Setup{}) {}

  // Starts tnc-sim with `args` (its path is added; setup.scheme is put before
  // the address it prints, which COM1 then names). Throws std::runtime_error
  // when tnc-sim names no address.
  void start_tnc(const std::vector<std::string>& args);

  // Starts the monitor in the directory with COM1 on the TNC and COM2 unset
  // (tnc-sim first, as setup.sim says, unless a TNC is given or started),
  // on its terminal (run.mon) or, with setup.headless, without (run.unattended).
  // With a feed, waits for the first question (by then the feed listens),
  // starting again on another port should someone take the free one
  // meanwhile. Throws std::runtime_error when the feed never listens.
  void start();

  // start() with COM1 on `address`.
  void start_on(std::string address) {
    com1 = std::move(address);
    start();
  }

  // The dialog as `answers` say, up to the status line, which it keeps in
  // status_row. Starts the monitor first if start() has not.
  ::testing::AssertionResult start_monitoring(const Answers& answers = {});
  // Only the log questions, up to the sound question.
  ::testing::AssertionResult answer_logs(const Answers& answers) {
    return zeq::e2e::answer_logs(*mon, answers);
  }

  // A file of the directory.
  std::string operator/(std::string_view name) const { return dir / name; }

  TempDir dir;
  Setup setup;
  std::unique_ptr<Process> sim;            // null when the test plays the TNC
  std::string com1;                        // what ZEQ_COM1 names
  int port = 0;                            // the feed's, with setup.feed
  int web_port = 0;                        // the page's, with setup.web
  std::unique_ptr<Terminal> mon;           // on a terminal
  std::unique_ptr<Unattended> unattended;  // with setup.headless
  std::string status_row;
};

}  // namespace zeq::e2e
