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

namespace zeq::monitor {

// --watch FILE, --on-watch PROGRAM. Not answers of the setup dialog: with
// only these the dialog is still asked.
inline constexpr KnownOption watch_options[] = {{"--watch", true}, {"--on-watch", true}};

struct WatchAnswers {
  std::string watch_file;  // empty: no watch list
  std::string on_watch;    // empty: no program
  // Why the options cannot be taken (for one line on standard error); empty
  // when they can.
  std::string refusal;
};

// Takes --watch and --on-watch out of `given`, leaving the setup dialog's
// answers for read_setup_answers. The names are paths as given, handed to
// the OS unchanged. Refused: either given twice or empty, and --on-watch
// without --watch.
WatchAnswers take_watch_options(std::vector<GivenOption>& given);

// The run of the --on-watch program for a new spot: the whole received line
// and a line end on its standard input; ZEQ_DX, ZEQ_FREQ, ZEQ_SPOTTER and
// ZEQ_TIME the spot's fields without the blanks around them, ZEQ_BAND the
// band of its frequency (empty when it is on none). The values are cleaned
// of control bytes when the program is started.
ProgramRun watch_run(std::string_view line, const SpotRecord& spot);

// What starts a spot's line on standard output without a terminal, when
// there is a watch list: "* " for a watched spot, two blanks for the others.
inline std::string_view watch_mark(bool watched) {
  return watched ? "* " : "  ";
}

}  // namespace zeq::monitor
