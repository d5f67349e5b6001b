// The monitor's side of the watch list: its two options, what a watched
// spot gives the --on-watch program, and the marks that tell watched spots
// from the others on standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "country_file.h"
#include "mode_class.h"
#include "spot.h"
#include "spot_program.h"
#include "spot_report.h"
#include "watch_list.h"
#include "worked_log.h"

namespace zeq::monitor {

// --watch FILE, --on-watch PROGRAM, --alert-again MINUTES, --country-file
// FILE, --worked FILE. Not answers of the setup dialog: with only these the
// dialog is still asked.
inline constexpr KnownOption watch_options[] = {{"--watch", true},
                                                {"--on-watch", true},
                                                {"--alert-again", true},
                                                {"--country-file", true},
                                                {"--worked", true}};

// The longest pause --alert-again takes: a day.
inline constexpr int max_alert_again = 24 * 60;

struct WatchAnswers {
  std::string watch_file;  // empty: no watch list
  std::string on_watch;    // empty: no program
  // Minutes before a station alerts again on the same band; 0: every spot.
  int alert_again = 10;
  std::string country_file;  // empty: the default, read when it is there
  std::string worked_file;   // empty: no log
  // Why the options cannot be taken (for one line on standard error); empty
  // when they can.
  std::string refusal;
};

// Takes the options of watch_options out of `given`, leaving the setup
// dialog's answers for read_setup_answers. The names are paths as given,
// handed to the OS unchanged. Refused: any given twice or empty, --on-watch
// without --watch, and --alert-again that is not a whole number of minutes
// from 0 to 1440.
WatchAnswers take_watch_options(std::vector<GivenOption>& given);

// What the country file and the watch list tell of a spot.
struct SpotPlace {
  const Entity* entity = nullptr;    // null: the country file places it nowhere, or none is read
  std::optional<std::size_t> index;  // the entity's index in the country file
  Placement placement;               // valid with an entity
  ModeClass mode = ModeClass::unknown;
  std::optional<Need> need;  // the first need rule that matched
};

// Places `spot` by `country` (none: no country file): its entity, and its
// mode class from a mode word in its comment, else from its frequency.
SpotPlace place_spot(const SpotReport& spot, const CountryFile* country);

// What the watch list's rules look at of `spot`, placed at `place`, held
// against the station's `log` (none: nothing worked). The views are into
// `spot` and `place`, which must outlive the answer's use.
WatchedSpot watched_spot(const SpotReport& spot, const SpotPlace& place, const WorkedLog* log);

// The run of the --on-watch program for a new spot: the whole received line
// and a line end on its standard input; ZEQ_DX (the whole call), ZEQ_FREQ,
// ZEQ_SPOTTER and ZEQ_TIME (empty when the line has none) the report's
// fields, ZEQ_BAND the band of its frequency (empty when it is on none);
// then from `place` ZEQ_ENTITY (its name), ZEQ_PREFIX (its primary prefix),
// ZEQ_DXCC (its number), ZEQ_CONTINENT, ZEQ_CQZONE, ZEQ_ITUZONE, ZEQ_MODE
// (CW, PHONE or DATA) and ZEQ_NEED (entity, band or mode), each empty when
// not known. The values are cleaned of control bytes when the program is
// started.
ProgramRun watch_run(std::string_view line, const SpotReport& spot, const SpotPlace& place = {});

// What starts a spot's line on standard output without a terminal, when
// there is a watch list: "* " for a watched spot, two blanks for the others.
inline std::string_view watch_mark(bool watched) {
  return watched ? "* " : "  ";
}

}  // namespace zeq::monitor
