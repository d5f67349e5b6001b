// waiting_monitor: zeq-mon as an unattended start runs it, waiting for a TNC
// that cannot be opened yet instead of ending, so the end-to-end tests can
// drive that start on a pseudo-terminal.
#include "monitor.h"

int main() {
  auto platform = zeq::Platform::start();
  if (!platform) return 1;
  return platform->run(
      zeq::monitor::run_monitor(*platform, std::nullopt, zeq::monitor::FirstOpen::wait));
}
