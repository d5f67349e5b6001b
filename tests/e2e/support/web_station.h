// A monitor with its band-map page for the page's end-to-end tests: zeq-mon
// without a terminal, as the service runs it, on a TNC the test plays
// (ScriptedTnc: a WA8DED TNC on a loopback TCP port) with a watch list, and
// its page on a free loopback port. Spot lines for it in a cluster's columns.
//
//   WebStation station({{"\x1bMIU\r", spots_text({...}), Ending::hold}}, {"Q9XYZ"});
//   station.tnc.send(0, spots_text({...}));            // more, later
//   HttpReply spots = http_get(station.port(), "/spots");
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser.h"
#include "feed_peer.h"
#include "hostile_spots.h"
#include "monitor_run.h"
#include "scripted_tnc.h"

namespace zeq::e2e {

// The command a WA8DED TNC gets, after which the scripted one sends.
inline constexpr std::string_view kDedCommands = "\x1bMIU\r";

// The lines as a TNC sends them, each ended by CR LF.
inline std::string spots_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class WebStation {
 public:
  // Starts the TNC with `scripts` and the monitor with a watch list of
  // `watched` (one rule a line), --no-sound, the spot log DX.LOG and
  // `args`, and waits until the page answers.
  explicit WebStation(std::vector<Script> scripts, std::vector<std::string> watched = {},
                      std::vector<std::string> args = {})
      : tnc(std::move(scripts)) {
    std::vector<std::string> all = {"--log-spots", "DX.LOG", "--no-sound"};
    if (!watched.empty()) all.insert(all.end(), {"--watch", "watch.txt"});
    all.insert(all.end(), args.begin(), args.end());
    run = std::make_unique<MonitorRun>(MonitorRun::Setup()
                                           .with_link("tcp:127.0.0.1:" + std::to_string(tnc.port()))
                                           .with_args(all)
                                           .with_web()
                                           .without_terminal()
                                           .deferred());
    std::string rules;
    for (const std::string& rule : watched) rules += rule + "\n";
    write_file(run->dir / "watch.txt", rules);
    run->start();
    mon = run->unattended.get();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (http_get(port(), "/").status != 200) {
      if (std::chrono::steady_clock::now() >= deadline || mon->status()) {
        mon->wait_for([] { return false; }, 100ms);
        throw std::runtime_error("the page never answered: " + mon->err());
      }
      mon->wait_for([] { return false; }, 50ms);
    }
  }
  int port() const { return run->web_port; }
  // Waits until standard output holds `text` `count` times.
  bool shows(std::string_view text, std::size_t count = 1, Millis timeout = 20s) {
    return mon->wait_for(
        [&] {
          std::size_t n = 0;
          for (std::size_t at = 0; (at = mon->out().find(text, at)) != std::string::npos; ++at) ++n;
          return n >= count;
        },
        timeout);
  }

  ScriptedTnc tnc;
  std::unique_ptr<MonitorRun> run;
  Unattended* mon = nullptr;
};

}  // namespace zeq::e2e
