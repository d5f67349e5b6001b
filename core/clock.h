// The one clock of both programs: monotonic, so a change of the wall clock
// (an NTP step, the operator's date) neither ends a wait early nor holds it
// up. Pure pieces take its time points as input; only the adapters read it.
#pragma once

#include <chrono>

namespace zeq {

using Clock = std::chrono::steady_clock;

}  // namespace zeq
