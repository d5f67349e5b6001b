// ZEQ-CFG, the configuration program: three single-key questions, then the
// fourteen-line ZEQ-MON.CFG in the current directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "platform.h"

namespace zeq::configurator {

// A setting line: the value, 20 blanks, the label.
std::string setting_line(std::string_view value, std::string_view label);

// The rate text for menu key 1 to 8, empty for any other key.
std::string_view rate_for_key(double key_value);

// The parts of the file, each line with its CR LF, in the order the dialog
// writes them: the comment header (lines 1 to 9), a setting line (10, 11
// and 12), the two type explanations (13 and 14).
std::string header_text();
std::string setting_text(std::string_view value, std::string_view label);
std::string footer_text();

// The whole program, for Platform::run; its exit status.
Task<int> run_configurator(Platform& platform);

// The dialog's three answers given on the command line, as the file holds
// them: the port digit, the rate text, the TNC type.
struct Answers {
  std::string port = "";
  std::string rate = "";
  std::string type = "A";  // the firmware question's default
  bool operator==(const Answers&) const = default;
};

// --port 1|2, --baud RATE, --type A|B, read by read_command_line.
inline constexpr KnownOption answer_options[] = {
    {"--port", true}, {"--baud", true}, {"--type", true}};

// What the command line's answers give.
struct CommandAnswers {
  // Nothing when no answer was given: the dialog asks them.
  std::optional<Answers> answers;
  // Why the answers cannot be taken (for one line on standard error); empty
  // when they can.
  std::string refusal;
};

// The answers in `given` (each option once, as read_command_line hands them
// over): --port 1 or 2, --baud 150, 300, 600, 1200, 1800, 2400, 4800 or 9600,
// --type A or B (either case; A when not given). Refused: a value the dialog
// would not take, and answers without --port or --baud.
CommandAnswers read_answers(const std::vector<GivenOption>& given);

// Writes ZEQ-MON.CFG for the answers, byte for byte as the dialog does,
// beside the old file and put in place once complete, without a terminal.
// Returns 0, or the error code after its line in words on standard error.
int write_answers(const Answers& answers);

}  // namespace zeq::configurator
