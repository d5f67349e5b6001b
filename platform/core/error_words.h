// The one line in words that each way out with an error leaves on standard
// error once the terminal is handed back: the program, the number, what it
// means and the file, device or address concerned, with a hint at the usual
// cause where one is known. Pure: the line is a function of its arguments.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace zeq {

enum class Program { monitor, configurator };

// "zeq-mon" or "zeq-cfg".
std::string_view program_name(Program program);

// "zeq-mon: error 68: nothing answers at kiss-tcp:127.0.0.1:8001 (is Dire Wolf
// running, with KISSPORT 8001?)", without a line end. Every code has its
// words; a code no table knows is "unknown error". A name is shown through
// shown_value (text.h), so the line cannot act on the terminal. Never fails.
std::string error_line(Program program, int code, const Subject& subject);

}  // namespace zeq
