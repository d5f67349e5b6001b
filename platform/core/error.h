// The one error type of both programs: a numeric code of the platform's table
// (or one of the monitor's own configuration codes) and the source location of
// the statement that failed.
#pragma once

#include <exception>
#include <source_location>
#include <string>

namespace zeq {

#if defined(__cpp_lib_source_location)
using Where = std::source_location;
#else
// Clang before 15 lacks the builtin that libstdc++'s std::source_location
// needs; this stand-in records the caller's line and file the same way.
class Where {
 public:
  static constexpr Where current(unsigned line = __builtin_LINE(),
                                 const char* file = __builtin_FILE()) noexcept {
    Where where;
    where.line_ = line;
    where.file_ = file;
    return where;
  }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr const char* file_name() const noexcept { return file_; }

 private:
  unsigned line_ = 0;
  const char* file_ = "";
};
#endif

// The numeric codes the platform raises.
namespace err {
inline constexpr int bad_argument = 5;
inline constexpr int out_of_room = 14;
inline constexpr int handshake_timeout = 24;
inline constexpr int not_open = 52;
inline constexpr int file_not_found = 53;
inline constexpr int bad_mode = 54;
inline constexpr int already_open = 55;
inline constexpr int line_error = 57;
inline constexpr int disk_full = 61;
inline constexpr int past_end = 62;
inline constexpr int bad_name = 64;
inline constexpr int too_many_files = 67;
inline constexpr int no_device = 68;
inline constexpr int buffer_overflow = 69;
inline constexpr int write_protected = 70;
inline constexpr int not_ready = 71;
inline constexpr int media_error = 72;
inline constexpr int access_denied = 75;
inline constexpr int path_not_found = 76;
// Not a code of the table: the TNC behind the serial port has gone (a peer
// that closed or reset, a dead peer, a device that hung up or was unplugged).
// The monitor waits such a loss out; where it cannot, it reports a line error.
inline constexpr int link_gone = 1057;
}  // namespace err

// The table's code for `code`: link_gone is reported as the line error it
// once was, every other code as it stands.
constexpr int reported_code(int code) {
  return code == err::link_gone ? err::line_error : code;
}

class Error : public std::exception {
 public:
  Error(int code, unsigned location);
  int code() const noexcept { return code_; }
  // The line of the failing statement in its source file.
  unsigned location() const noexcept { return location_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int code_;
  unsigned location_;
  std::string text_;
};

// Throws Error with the code and the line of `where`.
[[noreturn]] void raise(int code, Where where = Where::current());

// Thrown to end the program in order (F10's exit routine, Break, program
// end); the program's main catches it and returns `status`.
struct ProgramEnd {
  int status = 0;
};

}  // namespace zeq
