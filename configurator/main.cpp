// zeq-cfg: writes ZEQ-MON.CFG for zeq-mon, by its dialog or, for a script,
// from the answers on the command line without a terminal. --help and
// --version are answered before the terminal or the file is touched.
#include "command_line.h"
#include "configurator.h"
#include "disk_file.h"

namespace {

constexpr const char* usage =
    "Usage: zeq-cfg [--help | --version]\n"
    "       zeq-cfg --port 1|2 --baud RATE [--type A|B]\n"
    "\n"
    "Asks three questions, the serial port of the TNC, its baud rate and its\n"
    "firmware, one key each, and writes the answers to ZEQ-MON.CFG in the\n"
    "current directory, where zeq-mon reads them. An existing ZEQ-MON.CFG is\n"
    "replaced only when the dialog is complete.\n"
    "\n"
    "Given the answers as options, it writes the same file without asking and\n"
    "without a terminal, for a script that sets up a station or a service.\n"
    "\n"
    "The devices behind COM1 and COM2 are chosen when zeq-mon starts, by the\n"
    "environment variables ZEQ_COM1 and ZEQ_COM2 (see man zeq-mon).\n"
    "\n"
    "Options:\n"
    "  --port 1|2     the TNC is on COM1 or COM2\n"
    "  --baud RATE    its baud rate: 150, 300, 600, 1200, 1800, 2400, 4800 or 9600\n"
    "  --type A|B     A: TAPR commands (the default); B: WA8DED firmware\n"
    "  --help         show this text and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "The manual: man zeq-cfg\n";

}  // namespace

int main(int argc, char** argv) {
  zeq::open_missing_standard_descriptors();
  zeq::let_file_size_limit_fail_writes();
  const zeq::CommandLine line =
      zeq::read_command_line(argc, argv, "zeq-cfg", usage, zeq::configurator::answer_options);
  if (line.status) return *line.status;
  const zeq::configurator::CommandAnswers answers = zeq::configurator::read_answers(line.options);
  if (!answers.refusal.empty()) return zeq::refuse_command_line("zeq-cfg", answers.refusal);
  if (answers.answers) return zeq::configurator::write_answers(*answers.answers);
  auto platform = zeq::Platform::start();
  if (!platform) return 1;
  try {
    return zeq::configurator::run_configurator(*platform);
  } catch (const zeq::ProgramEnd& end) {
    return platform->end(end.status);
  }
}
