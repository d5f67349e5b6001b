// The setup dialog's questions answered on the command line, for a monitor
// that runs where no one can answer them: the options, and what they give
// after the dialog's own entry rules and its same-file check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "charset.h"
#include "command_line.h"
#include "monitor.h"

namespace zeq::monitor {

// --log-all FILE, --log-spots FILE, --sound, --no-sound.
inline constexpr KnownOption setup_options[] = {
    {"--log-all", true}, {"--log-spots", true}, {"--sound", false}, {"--no-sound", false}};

struct SetupAnswers {
  // Nothing when no question was answered: the dialog asks them all.
  std::optional<SetupOptions> options;
  // Why the answers cannot be taken (for one line on standard error); empty
  // when they can.
  std::string refusal;
};

// The answers in `given`, whose names are text in `set` (the locale's).
// A question not answered takes its prompt's default: no log, sound on. A
// name is taken as typed in the dialog: converted to the code page, at most
// 255 characters, its first item. Each option is there once (the command
// line's reader sees to that). Refused: --sound with --no-sound, a name the
// code page cannot hold or longer than a typed line, and a pair of names
// that the dialog's same-file check refuses.
SetupAnswers read_setup_answers(const std::vector<GivenOption>& given, const Charset& set);

}  // namespace zeq::monitor
