// zeq-mon: watches a TNC for DX spots. --help and --version are answered
// before the terminal is touched; the setup dialog's answers may be given as
// options, and must be when there is no terminal to ask them on.
#include "answers.h"
#include "command_line.h"
#include "disk_file.h"
#include "locale_charset.h"
#include "monitor.h"

namespace {

constexpr const char* usage =
    "Usage: zeq-mon [--log-all FILE] [--log-spots FILE] [--sound | --no-sound]\n"
    "       zeq-mon [--help | --version]\n"
    "\n"
    "Watches a packet-radio TNC on a serial port and shows each new DX spot it\n"
    "hears as one line under a status line on an 80x25 screen, with an optional\n"
    "alert tone and optional logs. F10 ends it.\n"
    "\n"
    "Reads ZEQ-MON.CFG in the current directory (written by zeq-cfg) and appends\n"
    "to the log files named in its setup dialog; a plain name is a file in the\n"
    "current directory.\n"
    "\n"
    "Environment:\n"
    "  ZEQ_COM1, ZEQ_COM2  the devices for COM1 and COM2 (/dev/ttyS0 and\n"
    "                      /dev/ttyS1 when unset), or a TNC on the network or in\n"
    "                      KISS mode; man zeq-mon gives their forms.\n"
    "  ZEQ_KEEPALIVE       keepalive times of a TCP link to the TNC as\n"
    "                      IDLE,INTERVAL,COUNT (seconds; 60,10,6 when unset).\n"
    "  ZEQ_FEED            serve the shown spots as a DX-cluster telnet feed at\n"
    "                      [HOST:]PORT: 127.0.0.1 when HOST is left out, an IPv6\n"
    "                      address in brackets ([::1]:7300); unset, no feed.\n"
    "  ZEQ_FEED_LOGIN      seconds a feed client has to send its call (60 when\n"
    "                      unset).\n"
    "\n"
    "Options (the setup dialog's answers; with any of them it is not shown, and\n"
    "a question not answered is no log, or sound on):\n"
    "  --log-all FILE    log all incoming data from the TNC to FILE\n"
    "  --log-spots FILE  log the DX spots to FILE\n"
    "  --sound           sound an alert for each new spot\n"
    "  --no-sound        no sound\n"
    "  --help            show this text and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Without a terminal (standard output a pipe, a file or the journal) the\n"
    "answers are needed: each new spot is then one line on standard output and\n"
    "the monitor's messages go to standard error; SIGTERM or SIGINT ends it,\n"
    "and SIGHUP reopens both logs by their names (for log rotation).\n"
    "\n"
    "The manual: man zeq-mon\n";

}  // namespace

int main(int argc, char** argv) {
  zeq::let_file_size_limit_fail_writes();
  const zeq::CommandLine line =
      zeq::read_command_line(argc, argv, "zeq-mon", usage, zeq::monitor::setup_options);
  if (line.status) return *line.status;
  const zeq::monitor::SetupAnswers answers =
      zeq::monitor::read_setup_answers(line.options, zeq::locale_charset());
  if (!answers.refusal.empty()) return zeq::refuse_command_line("zeq-mon", answers.refusal);
  if (!answers.options && !zeq::Platform::terminal_available()) {
    // No one could answer the dialog.
    return zeq::refuse_command_line(
        "zeq-mon",
        "without a terminal the setup dialog cannot be asked; give its answers as "
        "--log-all FILE, --log-spots FILE, --sound or --no-sound");
  }
  // $ZEQ_FEED is checked, and its socket made, before the terminal is taken.
  std::unique_ptr<zeq::SpotFeed> feed;
  if (!zeq::SpotFeed::from_environment(feed)) return 2;
  auto platform = zeq::Platform::start(std::move(feed), answers.options.has_value());
  if (!platform) return 1;
  try {
    // Unattended, a TNC that is not there yet is waited for: a service starts
    // before Dire Wolf listens as often as after.
    const auto first =
        platform->has_screen() ? zeq::monitor::FirstOpen::fail : zeq::monitor::FirstOpen::wait;
    return zeq::monitor::run_monitor(*platform, answers.options, first);
  } catch (const zeq::ProgramEnd& end) {
    return platform->end(end.status);
  }
}
