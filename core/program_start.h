// Why the --on-watch program could not be started, in words an operator
// mends it by: the kernel says only "exec format error" or "no such file"
// for a script without a #! line, a #! line saved with DOS line ends, an
// interpreter that is not installed, or a file that is no program at all.
// Pure: the first bytes of the file and what the system said are given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeq {

// What the start of a program file says it is.
struct ProgramHead {
  enum class Kind {
    empty,   // no bytes at all
    script,  // a "#!" line
    binary,  // an ELF file
    text,    // text without a "#!" line (a script that lacks it)
    other,   // bytes that are neither
  };
  Kind kind = Kind::empty;
  // For a script: the interpreter's path, as the kernel takes it (up to the
  // first blank, tab or line end), and whether a CR stands in the line.
  std::string interpreter;
  bool carriage_return = false;
};

// How many leading bytes program_head() needs to look at.
inline constexpr std::size_t program_head_size = 256;

// Reads what the first bytes of a file (up to program_head_size) say.
ProgramHead program_head(std::string_view first_bytes);

// What the system said when the program could not be started.
enum class StartFault {
  bad_format,  // ENOEXEC: not a format the kernel runs
  missing,     // ENOENT: the file, or its interpreter or loader, is not there
  denied,      // EACCES: it, or its interpreter, may not be executed
  busy,        // ETXTBSY: it is open for writing
  no_process,  // EAGAIN, ENOMEM: no process could be made
  other,
};

// The cause in words, without the program's name (it follows "could not be
// started: "). `head` is what the file begins with (Kind::empty when it
// could not be read), `program_exists` whether the file is still there,
// `interpreter_exists` whether a script's interpreter is, and `system_words`
// what the system calls the fault (strerror), for the faults not named here.
std::string start_fault_words(StartFault fault, const ProgramHead& head, bool program_exists,
                              bool interpreter_exists, std::string_view system_words);

}  // namespace zeq
