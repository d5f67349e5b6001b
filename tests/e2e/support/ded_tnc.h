// A scratch station for end-to-end tests that run zeq-mon under another
// program (a shell, screen): a configuration for a WA8DED TNC on COM1 at 9600
// baud, and tnc-sim started as that TNC. Tests that run the monitor
// themselves use MonitorRun (monitor_run.h).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "monitor_run.h"

namespace zeq::e2e {

struct DedTnc {
  std::unique_ptr<Process> sim;
  std::string slave;  // the pty the monitor opens as COM1
};

// Writes ZEQ-MON.CFG into `dir` and starts tnc-sim --type ded with `sim_args`.
// Throws std::runtime_error when the simulator names no device.
inline DedTnc start_ded_tnc(const TempDir& dir, const std::vector<std::string>& sim_args) {
  write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "B"));
  std::vector<std::string> argv = {build_path("tnc-sim"), "--type", "ded"};
  argv.insert(argv.end(), sim_args.begin(), sim_args.end());
  DedTnc tnc{std::make_unique<Process>(argv), {}};
  const std::optional<std::string> line = tnc.sim->read_line();
  if (!line) throw std::runtime_error("tnc-sim printed no slave path");
  tnc.slave = *line;
  return tnc;
}

}  // namespace zeq::e2e
