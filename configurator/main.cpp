// zeq-cfg: writes ZEQ-MON.CFG for zeq-mon. Takes no arguments.
#include "configurator.h"

int main() {
  auto platform = zeq::Platform::start();
  if (!platform) return 1;
  try {
    return zeq::configurator::run_configurator(*platform);
  } catch (const zeq::ProgramEnd& end) {
    return platform->end(end.status);
  }
}
