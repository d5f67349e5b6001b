// The command line of both programs: --help and --version are answered on
// standard output before the terminal is touched, a program's own options are
// handed back to it, anything else is refused on standard error, and with no
// argument the program runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeq {

// The exit status of a command line that is refused.
inline constexpr int usage_error = 2;

// An option a program takes beyond --help and --version.
struct KnownOption {
  std::string_view name;     // "--log-all"
  bool takes_value = false;  // given as "--log-all FILE" or "--log-all=FILE"
};

// One option as given, in the order given.
struct GivenOption {
  std::string_view name;  // the known option's name
  std::string value;      // empty for an option without a value
};

// What a command line asks for: the exit status to return at once, or
// (status empty) the options to run with, none when there were no arguments.
struct CommandLine {
  std::optional<int> status;
  std::vector<GivenOption> options;
};

// Reads `argv` against `options`. --help and --version stand alone: they print
// `usage` (status 0) or "NAME VERSION" (status 0). An argument that is none
// of `options`, an option with a value that has none, one without a value
// given one, --help or --version beside other arguments, and (after those)
// an option given twice, is one line on standard error and status 2. `name`
// is the program's name in every message.
CommandLine read_command_line(int argc, const char* const* argv, std::string_view name,
                              std::string_view usage, std::span<const KnownOption> options);

// Writes "NAME: WHAT (NAME --help shows the usage)" on standard error and
// returns status 2, for the checks a program makes on its own options.
// `what` holds the values it names as they were given: the whole of it is
// shown through shown_value (text.h), so a value cannot act on the terminal.
int refuse_command_line(std::string_view name, std::string_view what);

}  // namespace zeq
