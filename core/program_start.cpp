// Reading a program file's first bytes, and the words for a start that
// failed.
#include "program_start.h"

#include "text.h"

namespace zeq {

ProgramHead program_head(std::string_view bytes) {
  // Bytes past the limit are ignored even if given, so a #! line longer than that is judged by its
  // start, and a path running past it is cut.
  bytes = bytes.substr(0, program_head_size);
  ProgramHead head;
  if (bytes.empty()) return head;
  if (bytes.starts_with("#!")) {
    head.kind = ProgramHead::Kind::script;
    // The line end is counted from the start of the file, hence the 2 taken off for "#!": in
    // "#!/bin/sh\n" it stands at 9, which leaves the 7 characters of "/bin/sh". Without a line end
    // the rest of the bytes is the line.
    std::string_view line =
        bytes.substr(2, bytes.find('\n') == std::string_view::npos ? std::string_view::npos
                                                                   : bytes.find('\n') - 2);
    // Looked for in the whole line, since after an argument, as in "#!/bin/sh -e\r\n", the CR is
    // not part of the path.
    head.carriage_return = line.find('\r') != std::string_view::npos;
    // The kernel skips blanks and tabs after "#!" and takes the path up to
    // the next blank, tab or line end; a CR is part of the path.
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    std::size_t end = start;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    // Empty when nothing but blanks follows "#!".
    head.interpreter = std::string(line.substr(start, end - start));
    return head;
  }
  // The literal is in two pieces because E is a hex digit: written as one, the escape would take
  // it in as part of the number.
  if (bytes.starts_with("\x7f"
                        "ELF")) {
    head.kind = ProgramHead::Kind::binary;
    return head;
  }
  // Text: printable ASCII, blanks, tabs and line ends, or the bytes of UTF-8
  // and 8-bit letters, and no NUL or other control.
  bool text = true;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes from 0x80 up pass. They are not checked as UTF-8, so a letter
    // cut in two at the limit does no harm.
    if (byte < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') text = false;
    if (byte == 0x7f) text = false;
  }
  head.kind = text ? ProgramHead::Kind::text : ProgramHead::Kind::other;
  return head;
}

// Within each fault the more specific causes are tested first and the last return is the general
// one, so the order of the tests decides which words the operator reads.
std::string start_fault_words(StartFault fault, const ProgramHead& head, bool program_exists,
                              bool interpreter_exists, std::string_view system_words) {
  const bool script = head.kind == ProgramHead::Kind::script;
  switch (fault) {
    case StartFault::bad_format:
      if (script) {
        return "its #! line names no interpreter the system can run (" +
               shown_value(head.interpreter) + ")";
      }
      if (head.kind == ProgramHead::Kind::binary) {
        return "it is not a program this machine can run (built for another machine, or "
               "damaged)";
      }
      // An empty head is also what the caller gives for a file it could not read, so these words
      // can stand for that too.
      if (head.kind == ProgramHead::Kind::text || head.kind == ProgramHead::Kind::empty) {
        return "it has no #! line (a script must begin with one, such as #!/bin/sh)";
      }
      return "it is not a program (neither a script with a #! line nor a program this machine "
             "runs)";
    case StartFault::missing:
      if (!program_exists) return "it is not there";
      // Asked before the interpreter is: with "#!/bin/sh\r\n" the path read is "/bin/sh" plus the
      // CR, and the words below would report an interpreter missing when only the line end is
      // wrong.
      if (script && head.carriage_return) {
        return "its #! line ends in a CR (the file was saved with DOS line ends; dos2unix mends "
               "it)";
      }
      if (script && !interpreter_exists) {
        return "its interpreter " + shown_value(head.interpreter) + " is not there";
      }
      // The file itself is there at this point, so for an ELF file what the system missed is taken
      // to be its loader.
      if (head.kind == ProgramHead::Kind::binary) {
        return "the loader it needs is not there (a program built for another system)";
      }
      return "something it needs is not there";
    case StartFault::denied:
      // The system does not say which of the two was refused, so both are named. A script whose
      // interpreter is not there gets the general words.
      if (script && interpreter_exists) {
        return "it, or its interpreter " + shown_value(head.interpreter) +
               ", may not be executed (permissions, or a file system mounted noexec)";
      }
      return "it may not be executed (permissions, or a file system mounted noexec)";
    case StartFault::busy:
      return "it is open for writing (being saved or copied)";
    case StartFault::no_process:
      return "no process could be made (too many processes, or no memory)";
    case StartFault::other:
      break;
  }
  // Reached by the fault with no words of its own, which gets the system's.
  return shown_value(system_words);
}

}  // namespace zeq
