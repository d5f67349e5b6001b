// zeq-mon: watches a TNC for DX spots. Takes no arguments.
#include "monitor.h"

int main() {
  auto platform = zeq::Platform::start();
  if (!platform) return 1;
  try {
    return zeq::monitor::run_monitor(*platform);
  } catch (const zeq::ProgramEnd& end) {
    return platform->end(end.status);
  }
}
