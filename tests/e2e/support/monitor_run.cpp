// The monitor run of the end-to-end tests: scratch directory, configuration,
// tnc-sim, the monitor on its terminal and the setup dialog.
#include "monitor_run.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <utility>

#include "feed_peer.h"

namespace zeq::e2e {

std::string cluster_spot(std::string_view spotter, std::string_view frequency, std::string_view dx,
                         std::string_view notes, std::string_view time) {
  std::string s = "DX de " + std::string(spotter) + ":";
  s.resize(std::max<std::size_t>(s.size(), 16), ' ');
  std::string f(frequency);
  if (f.size() < 8) f.insert(0, 8 - f.size(), ' ');
  s += f + "  " + std::string(dx);
  s.resize(std::max<std::size_t>(s.size(), 39), ' ');
  s += notes;
  s.resize(std::max<std::size_t>(s.size(), 70), ' ');
  return s + std::string(time);
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool is_general_line(const std::string& line, int code) {
  static const std::regex pattern("Error number  (\\d+)  at program counter  \\d+");
  std::smatch m;
  return std::regex_match(line, m, pattern) && m[1] == std::to_string(code);
}

Answers logs_to(std::string all_log, std::string spot_log) {
  Answers a;
  a.all_key = all_log.empty() ? "n" : "y";
  a.all_name = std::move(all_log);
  a.spot_key = spot_log.empty() ? "n" : "y";
  a.spot_name = std::move(spot_log);
  return a;
}

std::vector<std::string> ded_sim(std::vector<std::string> args) {
  args.insert(args.begin(), {"--type", "ded"});
  return args;
}

namespace {

// ZEQ_FEED for the feed on `port` as the setup asks.
std::string feed_setting(const MonitorRun::Setup& setup, int port) {
  const std::string host = !setup.feed_host.empty() ? setup.feed_host
                           : setup.ipv6             ? "[::1]:"
                                                    : "127.0.0.1:";
  return "ZEQ_FEED=" + host + std::to_string(port);
}

// A key that answers a (N/y) question with yes.
bool is_yes(std::string_view key) {
  return key == "y" || key == "Y";
}

}  // namespace

::testing::AssertionResult answer_logs(Terminal& term, const Answers& a) {
  if (auto r = term.shows(kAllQuestion, a.first_question); !r) return r;
  term.send(a.all_key);
  if (is_yes(a.all_key)) {
    if (auto r = term.shows(kAllPrompt); !r) return r;
    term.send(a.all_name + "\r");
  }
  if (auto r = term.shows(kSpotQuestion); !r) return r;
  term.send(a.spot_key);
  if (is_yes(a.spot_key)) {
    if (auto r = term.shows(kSpotPrompt); !r) return r;
    term.send(a.spot_name + "\r");
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult answer_dialog(Terminal& term, const Answers& a) {
  if (auto r = answer_logs(term, a); !r) return r;
  if (auto r = term.shows(kSoundQuestion); !r) return r;
  term.send(a.sound_key);
  if (!term.wait_for([](const Terminal& t) { return shows_status_line(t); })) {
    return ::testing::AssertionFailure() << "no status line on row 25\n" << term.screen_text();
  }
  return ::testing::AssertionSuccess();
}

void exit_with_f10(Terminal& term) {
  term.press("F10");
  const std::optional<int> status = term.wait_exit(5s);
  ASSERT_TRUE(status.has_value()) << term.screen_text();
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(term.shows_or_scrolled_off("Exiting Zequel Monitor Mode")) << term.screen_text();
}

MonitorRun::MonitorRun(Setup s) : setup(std::move(s)) {
  if (setup.config) write_file(dir / "ZEQ-MON.CFG", *setup.config);
  if (setup.raw) write_file(dir / "traffic.raw", *setup.raw);
  if (setup.traffic) write_file(dir / "traffic.txt", *setup.traffic);
  if (setup.link) com1 = *setup.link;
  if (setup.start) start();
}

std::string run_unprivileged(MonitorRun& run) {
  uid_t uid = ::geteuid();
  if (uid == 0) {
    uid = 65534;
    ::chmod(run.dir.path().c_str(), 0755);
    ::chmod((run.dir / "ZEQ-MON.CFG").c_str(), 0644);
    run.setup.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  if (const passwd* entry = ::getpwuid(uid)) return std::string("user ") + entry->pw_name;
  return "uid " + std::to_string(uid);
}

void MonitorRun::start_tnc(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {build_path("tnc-sim")};
  argv.insert(argv.end(), args.begin(), args.end());
  sim = std::make_unique<Process>(argv);
  const std::optional<std::string> where = sim->read_line();
  if (!where || where->empty()) throw std::runtime_error("tnc-sim printed no address");
  com1 = setup.scheme + *where;
}

void MonitorRun::start() {
  if (!sim && com1.empty() && setup.sim) {
    std::vector<std::string> args = *setup.sim;
    if (setup.raw) args.insert(args.end(), {"--raw", dir / "traffic.raw"});
    if (setup.traffic) args.insert(args.end(), {"--traffic", dir / "traffic.txt"});
    start_tnc(args);
  }
  Options options;
  options.argv = setup.wrapper;
  options.argv.push_back(build_path(setup.program));
  options.argv.insert(options.argv.end(), setup.args.begin(), setup.args.end());
  options.cwd = dir.path();
  if (setup.headless) {
    // The first setting of a name counts here: the test's own come first.
    std::vector<std::string> env = setup.env;
    env.push_back("ZEQ_COM1=" + com1);
    if (setup.feed) {
      port = free_port(setup.ipv6);
      env.push_back(feed_setting(setup, port));
    }
    if (setup.web) {
      web_port = free_port();
      env.push_back("ZEQ_WEB=127.0.0.1:" + std::to_string(web_port));
    }
    unattended = std::make_unique<Unattended>(options.argv, env, options.cwd);
    return;
  }
  // The screen holds what the monitor drew; its last words go to a pipe.
  options.stderr_pipe = !setup.stderr_on_terminal;
  options.hold_stderr = setup.hold_stderr;
  if (!setup.feed && !setup.web) {
    options.env = {"ZEQ_COM1=" + com1, "ZEQ_COM2"};
    options.env.insert(options.env.end(), setup.env.begin(), setup.env.end());
    mon = std::make_unique<Terminal>(options);
    return;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    options.env = {"ZEQ_COM1=" + com1, "ZEQ_COM2"};
    if (setup.feed) {
      port = free_port(setup.ipv6);
      options.env.push_back(feed_setting(setup, port));
    }
    if (setup.web) {
      web_port = free_port();
      options.env.push_back("ZEQ_WEB=127.0.0.1:" + std::to_string(web_port));
    }
    options.env.insert(options.env.end(), setup.env.begin(), setup.env.end());
    mon = std::make_unique<Terminal>(options);
    if (mon->wait_text(kAllQuestion)) return;
    // Exit status 2 and "cannot listen": the port was taken meanwhile.
    if (mon->exit_status() != 2) break;
  }
  throw std::runtime_error("the monitor did not start its feed or page\n" + mon->screen_text());
}

::testing::AssertionResult MonitorRun::start_monitoring(const Answers& answers) {
  if (!mon) start();
  if (auto r = answer_dialog(*mon, answers); !r) return r;
  status_row = mon->row(25);
  return ::testing::AssertionSuccess();
}

}  // namespace zeq::e2e
