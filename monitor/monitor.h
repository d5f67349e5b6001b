// ZEQ-MON, the spot monitor: start-up, the TNC link, the setup dialog, the
// receive loop, the F10 exit and the one error handler.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config_file.h"
#include "platform.h"
#include "spot.h"
#include "spot_report.h"
#include "wait_report.h"

namespace zeq {
class WatchFile;
class SpotProgram;
class AlertPacing;
class CountryFile;
class WebServer;
class WorkedLog;
}  // namespace zeq

namespace zeq::monitor {

// The operator's answers in the setup dialog.
struct SetupOptions {
  bool log_all = false;
  std::string all_file;
  bool log_spots = false;
  std::string spot_file;
  bool sound = false;
};

// The monitor's file channels.
namespace channel {
inline constexpr int tnc = 1;
inline constexpr int all_log = 2;
inline constexpr int spot_log = 3;
inline constexpr int config = 4;
}  // namespace channel

// Opens ZEQ-MON.CFG on channel 4, reads and checks it; the channel stays open.
Task<MonitorConfig> load_configuration(Platform& platform);

// "COM1:9600,n,8,1" for port 1 at 9600 baud.
std::string port_string(const MonitorConfig& config);

// What an open of the TNC link that fails at start does: end the program
// with its code (an operator at the keyboard sees a wrong address at once),
// or wait for the TNC by the retry rules (an unattended monitor).
enum class FirstOpen { fail, wait };

// Shows the port, opens channel 1 and sends the TNC type's commands, with
// their waits. Fails with the platform's code of the open or the write; with
// FirstOpen::wait an open that fails is tried again (but a bad address, 64,
// still fails). The band-map page, when there is one, hears of the wait and
// of the TNC reached.
Task<> open_tnc_link(Platform& platform, const MonitorConfig& config,
                     FirstOpen first = FirstOpen::fail, WebServer* web = nullptr);

// The one line a lost TNC link shows in the window.
inline constexpr std::string_view lost_link_line = "TNC link lost; waiting for it to return";

// The pause before a try to reopen a lost link, after `tries` failed tries
// (wait_report.h): 1 s, doubling up to 30 s, and 30 s from then on.
using zeq::first_retry_pause;
using zeq::max_retry_pause;
using zeq::retry_pause;

// The receive loop's step for a TNC that has gone (a read raised
// err::link_gone, so every whole item it delivered has been handled): logs
// the item the loss cut off (when all data is logged), shows lost_link_line,
// then reopens the same address after each retry pause, counted by `tries`,
// until it opens; shows the port line again and sends the TNC type's
// commands again. Returns once the TNC has taken them (`tries` back to 0),
// once it went again meanwhile or its handshake lines stayed off (the link
// is then lost, `tries` counts on, and the receive loop reads what it sent
// before it comes back here), or as soon as F10 is pending. Fails with a
// log's write error, a line error of the returned TNC (57), or Break
// (ProgramEnd). The band-map page, when there is one, hears of the loss and
// of the return.
Task<> ride_out_lost_link(Platform& platform, const MonitorConfig& config,
                          const SetupOptions& options, int& tries, WebServer* web = nullptr);

// The status line for the chosen options; the log names through
// shown_code_page_value.
std::string status_line(const SetupOptions& options);

// Asks the three questions, opens the chosen logs on channels 2 and 3 and
// returns the answers, leaving the screen cleared.
Task<SetupOptions> run_setup_dialog(Platform& platform);

// The setup step for answers given on the command line instead of the
// dialog: opens the logs they name on channels 2 and 3, in the dialog's
// order and with its failures, and returns them, leaving the screen cleared.
Task<SetupOptions> apply_setup_answers(Platform& platform, const SetupOptions& answers);

// The watch list and its program, when the monitor was given them; both
// are sources of the platform's loop. And the pacing of alerts.
struct Watching {
  const WatchFile* list = nullptr;       // none: every spot is treated alike
  SpotProgram* program = nullptr;        // none: no program for the watched spots
  AlertPacing* pacing = nullptr;         // none: every new spot alerts
  const CountryFile* country = nullptr;  // none: no spot is placed
  const WorkedLog* log = nullptr;        // none: nothing worked yet
  // The band-map page's server, told each shown spot and the link's state
  // (its platform must keep the spot lines: Platform::keep_spot_lines);
  // none: no page.
  WebServer* web = nullptr;
};

// Shows, sounds and logs one new spot (one that does not repeat the last):
// `cut` are its fields cut by column from the item the serial read gave (a
// line cut at its first comma) and `shown` its display line, which the
// screen and the log show as they always have; `line` is the whole received
// line, read as a spot report for everything else. A station alerts when it
// is watched (every readable spot is, without a list; an unreadable one only
// then) and the pacing lets it: a station's spots on one band alert once per
// pause. An alert sounds (its tone and its BELs, with sound on; other spots'
// BELs are shown as blanks) and, with a watch list, is shown in high
// intensity, or after a "* " on a console of lines (two blanks for the
// others), and given to the program, with what the country file and the
// log tell of it; and to the band-map page, when there is one. `now` is
// the time for the pacing; `report` is the line read (read_spot_report),
// null when it cannot be read.
Task<> show_spot(Platform& platform, const SpotRecord& cut, const std::string& shown,
                 const SetupOptions& options, std::string_view line, const SpotReport* report,
                 const Watching& watching, Clock::time_point now);

// The whole program, for Platform::run; its exit status. Answers given on
// the command line take the setup dialog's place; `first` says whether a
// TNC that cannot be opened at start ends it or is waited for.
Task<int> run_monitor(Platform& platform, std::optional<SetupOptions> answers = std::nullopt,
                      FirstOpen first = FirstOpen::fail, Watching watching = {});

}  // namespace zeq::monitor
