// The fuzz targets' way to report a broken property: the reason goes to
// stderr and the process traps, so libFuzzer records the input as a crash.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "../test_data.h"

namespace zeq::fuzz {

// Prints `what` and stops the process; libFuzzer saves the input.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "\nPROPERTY VIOLATED: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  __builtin_trap();
}

// Fails unless `ok`. `what` is the message, or a function that makes it:
// messages that show the input are built only when the check fails.
template <typename What>
void check(bool ok, const What& what) {
  if (ok) return;
  if constexpr (std::is_invocable_v<const What&>) {
    fail(what());
  } else {
    fail(what);
  }
}

// `bytes` with every byte outside printable ASCII as \xNN, for messages.
using zeq::test::shown;

}  // namespace zeq::fuzz
