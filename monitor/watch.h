// The monitor's side of the watch list: its two options, what a watched
// spot gives the --on-watch program, and the marks that tell watched spots
// from the others on standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "spot.h"
#include "spot_program.h"
#include "spot_report.h"

namespace zeq::monitor {

// --watch FILE, --on-watch PROGRAM, --alert-again MINUTES. Not answers of
// the setup dialog: with only these the dialog is still asked.
inline constexpr KnownOption watch_options[] = {
    {"--watch", true}, {"--on-watch", true}, {"--alert-again", true}};

// The longest pause --alert-again takes: a day.
inline constexpr int max_alert_again = 24 * 60;

struct WatchAnswers {
  std::string watch_file;  // empty: no watch list
  std::string on_watch;    // empty: no program
  // Minutes before a station alerts again on the same band; 0: every spot.
  int alert_again = 10;
  // Why the options cannot be taken (for one line on standard error); empty
  // when they can.
  std::string refusal;
};

// Takes --watch, --on-watch and --alert-again out of `given`, leaving the
// setup dialog's answers for read_setup_answers. The names are paths as
// given, handed to the OS unchanged. Refused: any given twice or empty,
// --on-watch without --watch, and --alert-again that is not a whole number
// of minutes from 0 to 1440.
WatchAnswers take_watch_options(std::vector<GivenOption>& given);

// The run of the --on-watch program for a new spot: the whole received line
// and a line end on its standard input; ZEQ_DX (the whole call), ZEQ_FREQ,
// ZEQ_SPOTTER and ZEQ_TIME (empty when the line has none) the report's
// fields, ZEQ_BAND the band of its frequency (empty when it is on none).
// The values are cleaned of control bytes when the program is started.
ProgramRun watch_run(std::string_view line, const SpotReport& spot);

// What starts a spot's line on standard output without a terminal, when
// there is a watch list: "* " for a watched spot, two blanks for the others.
inline std::string_view watch_mark(bool watched) {
  return watched ? "* " : "  ";
}

}  // namespace zeq::monitor
