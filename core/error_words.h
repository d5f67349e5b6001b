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
// A value with blanks in it, or with nothing visible, stands in quotes:
// "bad TNC address 'kiss-tcp:127.0.0.1:8001 '". Where the code covers several
// causes, `cause` picks the one that happened ("host name locahost not found").
std::string error_line(Program program, int code, const Subject& subject, const Cause& cause = {});
// The line of a raised error, its code as the table reports it.
std::string error_line(Program program, const Error& error);

// A name or value as a message shows it: its control bytes shown, and in
// quotes when it has blanks or nothing visible ("'kiss-tcp:127.0.0.1:8001 '").
std::string error_name(std::string_view name);

// Why one try to open the TNC's link failed, in a few words for the line of
// a wait ("connection refused", "host name locahost not found", "no such
// device"); the link itself is not named. Never fails.
std::string failure_reason(const Error& error);

// The subject with a file's relative name made whole from `directory` (the
// current directory), so that a line in the journal names the file exactly;
// a device name ("LPT1:") and every other subject stay as they are.
Subject in_directory(Subject subject, std::string_view directory);

}  // namespace zeq
