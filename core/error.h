// The one error type of both programs: a numeric code of the platform's table
// (or one of the monitor's own configuration codes), the source location of
// the statement that failed, and what it concerns (a file, the TNC's link or
// the port's settings) where the failing step knew that.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <utility>

#include "task.h"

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
// The monitor's own codes for a fault in its watch list (beside the
// configuration file's 95 to 99), each about the file, and 90 to 93 about
// its line too.
inline constexpr int watch_not_a_file = 89;  // a FIFO, a device, a directory
inline constexpr int watch_line_too_long = 90;
inline constexpr int watch_bad_pattern = 91;
inline constexpr int watch_unknown_band = 92;
inline constexpr int watch_too_many_rules = 93;
inline constexpr int watch_too_large = 94;  // more than 4 MiB
// A rule of a form the reader does not know (a continent that is none, a
// need of no kind), an entity prefix that no entity of the country file has,
// and a rule that needs the country file when none is read.
inline constexpr int watch_bad_rule = 86;
inline constexpr int watch_unknown_entity = 87;
inline constexpr int watch_no_country_file = 88;
// The monitor's own codes for the country file: a line that is no entry of
// cty.dat or cty.csv (line 0: no entity at all), and a file too large to be one.
inline constexpr int country_bad_entry = 84;
inline constexpr int country_too_large = 85;
}  // namespace err

// The table's code for `code`: link_gone is reported as the line error it
// once was, every other code as it stands.
constexpr int reported_code(int code) {
  return code == err::link_gone ? err::line_error : code;
}

// What a failure concerns, so that its message can name it. Set where the
// name is at hand (the open of a file or of the TNC's link, a channel's
// reads and writes), not where the code is raised.
struct Subject {
  enum class Kind {
    none,
    file,         // a file or device name as the program gave it
    link,         // where COM1 or COM2 leads: a device path or a tcp:/kiss:/kiss-tcp: form
    port_string,  // the port and its line settings, "COM1:9600,n,8,1"
  };
  Kind kind = Kind::none;
  std::string name;
  int port = 0;  // a link's COM port, 1 or 2
  int line = 0;  // a file's line (from 1) that a fault in its content stands on
  bool operator==(const Subject&) const = default;
};

// Why a step failed, where one code covers several causes an operator mends
// differently (68 is a host that is not found as well as one that refuses),
// so that the words can name the one that happened. Set where the OS said it.
struct Cause {
  enum class Kind {
    unknown,
    host_not_found,  // the name does not resolve
    lookup_failed,   // the name server gave no answer
    refused,         // the host answers, nothing listens on the port
    timed_out,       // no answer within the connect time-out
    unreachable,     // no route to the host or its network
    not_readable,    // a file's permissions keep the user from reading it
    not_a_file,      // a name that must be a regular file is another kind (who: "a FIFO")
    watch_list,      // a log's file is the watch list (who: the watch list's name)
    a_log,           // the watch list's file is a log (who: the log's name)
    // A device that is no serial port, told by its number before it is opened:
    virtual_console,  // /dev/tty0 to /dev/tty63
    system_console,   // /dev/console
    own_terminal,     // /dev/tty, the opener's own terminal
    pty_multiplexer,  // /dev/ptmx, a fresh pseudo-terminal at each open
  };
  Cause(Kind kind_of = Kind::unknown, std::string who_is = {}, std::string group_of = {})
      : kind(kind_of), who(std::move(who_is)), group(std::move(group_of)) {}
  Kind kind;
  // not_readable: who the program runs as, "user zeq" or "uid 1234"; the
  // others: as their kind says.
  std::string who;
  std::string group;  // not_readable, for a device: the group that owns it ("dialout")
  bool operator==(const Cause&) const = default;
};

class Error : public std::exception {
 public:
  Error(int code, unsigned location, Cause cause = {});
  int code() const noexcept { return code_; }
  // The line of the failing statement in its source file.
  unsigned location() const noexcept { return location_; }
  const char* what() const noexcept override { return text_.c_str(); }
  const Subject& subject() const noexcept { return subject_; }
  const Cause& cause() const noexcept { return cause_; }
  // Names what the failure concerns unless a step nearer to it already has:
  // the innermost name is the exact one.
  void about(Subject subject);

 private:
  int code_;
  unsigned location_;
  std::string text_;
  Subject subject_;
  Cause cause_;
};

// Runs `step`; an Error out of it is about `subject` unless it names its own.
template <typename Step>
decltype(auto) with_subject(const Subject& subject, Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (Error& error) {
    error.about(subject);
    throw;
  }
}

// with_subject for a step that awaits: awaits `step`; an Error out of it
// is about `subject` (which must outlive the await) unless it names its own.
template <class T>
Task<T> awaiting_with_subject(const Subject& subject, Task<T> step) {
  try {
    co_return co_await std::move(step);
  } catch (Error& error) {
    error.about(subject);
    throw;
  }
}

// Throws Error with the code and the line of `where`.
[[noreturn]] void raise(int code, Where where = Where::current());
// The same, with the cause the OS gave.
[[noreturn]] void raise(int code, Cause cause, Where where = Where::current());

// Thrown to end the program in order (F10's exit routine, Break, program
// end); the program's main catches it and returns `status`.
struct ProgramEnd {
  int status = 0;
};

}  // namespace zeq
