// zeq-mon: watches a TNC for DX spots. Takes no arguments but --help and
// --version, which are answered before the terminal is touched.
#include "command_line.h"
#include "monitor.h"

namespace {

constexpr const char* usage =
    "Usage: zeq-mon [--help | --version]\n"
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
    "  ZEQ_FEED            serve the shown spots as a DX-cluster telnet feed at\n"
    "                      [HOST:]PORT: 127.0.0.1 when HOST is left out, an IPv6\n"
    "                      address in brackets ([::1]:7300); unset, no feed.\n"
    "\n"
    "Options:\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The manual: man zeq-mon\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto status = zeq::answer_command_line(argc, argv, "zeq-mon", usage)) return *status;
  // $ZEQ_FEED is checked, and its socket made, before the terminal is taken.
  std::unique_ptr<zeq::SpotFeed> feed;
  if (!zeq::SpotFeed::from_environment(feed)) return 2;
  auto platform = zeq::Platform::start(std::move(feed));
  if (!platform) return 1;
  try {
    return zeq::monitor::run_monitor(*platform);
  } catch (const zeq::ProgramEnd& end) {
    return platform->end(end.status);
  }
}
