// ZEQ-MON, the spot monitor: start-up, the TNC link, the setup dialog, the
// receive loop, the F10 exit and the one error handler.
#pragma once

#include <optional>
#include <string>

#include "config_file.h"
#include "platform.h"
#include "spot.h"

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
MonitorConfig load_configuration(Platform& platform);

// "COM1:9600,n,8,1" for port 1 at 9600 baud.
std::string port_string(const MonitorConfig& config);

// Shows the port, opens channel 1 and sends the TNC type's commands.
void open_tnc_link(Platform& platform, const MonitorConfig& config);

// The status line for the chosen options.
std::string status_line(const SetupOptions& options);

// Asks the three questions, opens the chosen logs on channels 2 and 3 and
// returns the answers, leaving the screen cleared.
SetupOptions run_setup_dialog(Platform& platform);

// The setup step for answers given on the command line instead of the
// dialog: opens the logs they name on channels 2 and 3, in the dialog's
// order and with its failures, and returns them, leaving the screen cleared.
SetupOptions apply_setup_answers(Platform& platform, const SetupOptions& answers);

// Shows, sounds and logs one received spot line unless it repeats the last.
void handle_spot_line(Platform& platform, SpotMemory& memory, const SetupOptions& options,
                      std::string_view line);

// The whole program; returns its exit status. Answers given on the command
// line take the setup dialog's place.
int run_monitor(Platform& platform, const std::optional<SetupOptions>& answers = std::nullopt);

}  // namespace zeq::monitor
