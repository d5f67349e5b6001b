// A scratch station for end-to-end tests of zeq-mon: a configuration for a
// WA8DED TNC on COM1 at 9600 baud, and tnc-sim started as that TNC.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace zeq::e2e {

struct DedTnc {
  std::unique_ptr<Process> sim;
  std::string slave;  // the pty the monitor opens as COM1
};

// Writes ZEQ-MON.CFG into `dir` and starts tnc-sim --type ded with `sim_args`.
// Throws std::runtime_error when the simulator names no device.
inline DedTnc start_ded_tnc(const TempDir& dir, const std::vector<std::string>& sim_args) {
  write_file(dir / "ZEQ-MON.CFG",
             "*\tZEQ-MON Configuration file.\r\n1                    COM port\r\n"
             "9600                 Baud rate\r\nB                    TNC type\r\n");
  std::vector<std::string> argv = {build_path("tnc-sim"), "--type", "ded"};
  argv.insert(argv.end(), sim_args.begin(), sim_args.end());
  DedTnc tnc{std::make_unique<Process>(argv), {}};
  const std::optional<std::string> line = tnc.sim->read_line();
  if (!line) throw std::runtime_error("tnc-sim printed no slave path");
  tnc.slave = *line;
  return tnc;
}

}  // namespace zeq::e2e
