// The words for each error code, by what the failure concerns: the link to
// the TNC, a file (the configuration or a log) or the port's settings. The
// hints name the usual cause on Linux, as the ERRORS sections of the manuals
// do.
#include "error_words.h"

#include "watch_list.h"

namespace zeq {

namespace {

using Kind = Subject::Kind;

constexpr std::string_view config_name = "ZEQ-MON.CFG";

// The name as it may reach a terminal: control bytes become '?'.
std::string shown(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return text;
}

bool is_config(std::string_view name) {
  if (name.size() != config_name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != config_name[i]) return false;
  }
  return true;
}

enum class LinkForm { device, tcp, kiss_device, kiss_tcp };

LinkForm link_form(std::string_view address) {
  if (address.starts_with("kiss-tcp:")) return LinkForm::kiss_tcp;
  if (address.starts_with("tcp:")) return LinkForm::tcp;
  if (address.starts_with("kiss:")) return LinkForm::kiss_device;
  return LinkForm::device;
}

// The variable that says where the link's COM port leads.
std::string com_variable(const Subject& subject) {
  if (subject.port == 1 || subject.port == 2) return "ZEQ_COM" + std::to_string(subject.port);
  return "ZEQ_COM1 or ZEQ_COM2";
}

// The TCP port at the end of a "HOST:PORT" address.
std::string_view tcp_port(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : address.substr(colon + 1);
}

std::string link_words(int code, const Subject& subject) {
  const std::string at = shown(subject.name);
  const LinkForm form = link_form(subject.name);
  const bool network = form == LinkForm::tcp || form == LinkForm::kiss_tcp;
  switch (code) {
    case err::handshake_timeout:
      return "no handshake from the TNC at " + at +
             ": CTS and DSR were not on within 1.15 seconds (is the TNC on, and does the cable "
             "carry CTS and DSR?)";
    case err::already_open:
      return "the serial port " + at +
             " is in use by another program (a terminal program, or a second zeq-mon)";
    case err::line_error:
      if (network) return "the TNC at " + at + " closed the connection";
      return "the line from the TNC at " + at +
             " failed (an overrun, a framing error or a break, or the adapter was unplugged)";
    case err::bad_name:
      return "bad TNC address " + at + " in " + com_variable(subject) +
             " (tcp: and kiss-tcp: need HOST:PORT with a port from 1 to 65535, kiss: a device)";
    case err::no_device:
      if (form == LinkForm::kiss_tcp) {
        return "nothing answers at " + at + " (is Dire Wolf running, with KISSPORT " +
               shown(tcp_port(subject.name)) + "?)";
      }
      if (form == LinkForm::tcp) {
        return "nothing answers at " + at +
               " (the host is not found, refuses, or gave no answer within 10 seconds; is "
               "ser2net running there?)";
      }
      return "no serial device " + at + " (set " + com_variable(subject) +
             " to the TNC's device, and check that the adapter is plugged in)";
    case err::buffer_overflow:
      return "the receive buffer for the TNC at " + at +
             " overflowed (the TNC sends faster than the monitor can take it)";
    case err::access_denied:
      return "no permission to open " + at +
             " (add the user to the dialout group and log in again)";
    case err::too_many_files:
      return "too many open files to open " + at;
    default:
      return {};
  }
}

std::string file_words(Program program, int code, const Subject& subject) {
  const std::string name = shown(subject.name);
  const bool config = is_config(subject.name);
  switch (code) {
    case err::not_open:
      return "the channel of " + name + " is not open";
    case err::file_not_found:
      if (config && program == Program::monitor) {
        return "no " + name +
               " in the current directory (run zeq-cfg here, or start zeq-mon in the directory "
               "that holds it)";
      }
      return "no file " + name;
    case err::bad_mode:
      return name +
             " cannot be used that way (KYBD: can only be read, SCRN: and the printers "
             "only written)";
    case err::already_open:
      if (program == Program::monitor && !config) {
        return "the log name " + name + " names the TNC's own serial port";
      }
      return name + " is already open";
    case err::disk_full:
      return "disk full: a write to " + name +
             " fell short (the disk, a quota, or a file size limit set with ulimit -f)";
    case err::past_end:
      if (config) {
        return name + " ends before the TNC type (run zeq-cfg again)";
      }
      return "read past the end of " + name;
    case err::bad_name:
      if (subject.name.empty()) return "an empty file name";
      return "the file name " + name + " cannot be written in the locale's character set";
    case err::too_many_files:
      return "too many open files to open " + name;
    case err::no_device:
      return "no device " + name;
    case err::write_protected:
      return "the disk of " + name + " is write-protected (a file system mounted read-only)";
    case err::not_ready:
      return name + " is not ready (the reader of the FIFO has gone away, or the device is off)";
    case err::media_error:
      return "a media error on the disk of " + name;
    case err::access_denied:
      if (config && program == Program::configurator) {
        return "no permission to write " + name +
               " (the file is read-only, or the directory may not be written to)";
      }
      return "no permission for " + name +
             " (a read-only file, a directory, or a directory that may not be written to)";
    case err::path_not_found:
      return "the path of " + name + " does not exist";
    default:
      return {};
  }
}

std::string port_string_words(int code, const Subject& subject) {
  if (code != err::bad_name) return {};
  return "bad port settings " + shown(subject.name) +
         " (the rates offered are 75, 110, 150, 300, 600, 1200, 1800, 2400, 4800 and 9600; "
         "check the baud rate in ZEQ-MON.CFG)";
}

// The monitor's own codes: a fault in the configuration file.
std::string config_words(int code, const Subject& subject) {
  const std::string name =
      subject.kind == Kind::file ? shown(subject.name) : std::string(config_name);
  switch (code) {
    case 95:
      return "not enough lines in " + name + " (run zeq-cfg again)";
    case 96:
      return "the TNC type in " + name +
             " is neither A nor B (choose A unless the TNC has WA8DED firmware)";
    case 97:
      return "the baud rate in " + name + " is above 9600 (choose 9600 baud or less)";
    case 98:
      return "the baud rate in " + name + " is not a rate from 150 to 9600";
    case 99:
      return "the port in " + name + " is neither 1 nor 2 (the TNC must be on COM1 or COM2)";
    default:
      return {};
  }
}

// The monitor's own codes: a fault in the watch list, on one of its lines.
std::string watch_words(int code, const Subject& subject) {
  const std::string where =
      "line " + std::to_string(subject.line) + " of the watch list " + shown(subject.name);
  switch (code) {
    case err::watch_line_too_long:
      return where + " is longer than 255 bytes";
    case err::watch_bad_pattern:
      return where +
             ": the call pattern holds a character that no call holds (a pattern is letters, "
             "digits and /, with * for any run and ? for one character)";
    case err::watch_unknown_band: {
      std::string text = where + " names a band that is none of";
      for (const Band& band : bands) text.append(" ").append(band.name);
      return text;
    }
    case err::watch_too_many_rules:
      return where + " is a rule beyond the 10000 that a watch list may hold";
    default:
      return {};
  }
}

// The words when nothing more is known than the code.
std::string plain_words(int code) {
  switch (code) {
    case err::bad_argument:
      return "a value out of range (a text cut, a cursor position, a tone or a delay)";
    case err::out_of_room:
      return "no room left for texts or channels";
    case err::handshake_timeout:
      return "no handshake from the TNC: CTS and DSR were not on within 1.15 seconds (is the TNC "
             "on, and does the cable carry CTS and DSR?)";
    case err::not_open:
      return "a channel that is not open";
    case err::file_not_found:
      return "file not found";
    case err::bad_mode:
      return "not allowed in the channel's mode";
    case err::already_open:
      return "already open";
    case err::line_error:
      return "a line error on the serial port (an overrun, a framing error or a break)";
    case err::disk_full:
      return "disk full";
    case err::past_end:
      return "read past the end of a file";
    case err::bad_name:
      return "a bad file name or port setting";
    case err::too_many_files:
      return "too many open files";
    case err::no_device:
      return "the device is not there";
    case err::buffer_overflow:
      return "the serial receive buffer overflowed";
    case err::write_protected:
      return "the disk is write-protected";
    case err::not_ready:
      return "the device is not ready";
    case err::media_error:
      return "a disk media error";
    case err::access_denied:
      return "no permission";
    case err::path_not_found:
      return "path not found";
    default:
      return {};
  }
}

std::string words(Program program, int code, const Subject& subject) {
  if (code >= 95 && code <= 99 && program == Program::monitor) {
    return config_words(code, subject);
  }
  if (code >= err::watch_line_too_long && code <= err::watch_too_many_rules &&
      program == Program::monitor) {
    return watch_words(code, subject);
  }
  std::string text;
  switch (subject.kind) {
    case Kind::link:
      text = link_words(code, subject);
      break;
    case Kind::file:
      text = file_words(program, code, subject);
      break;
    case Kind::port_string:
      text = port_string_words(code, subject);
      break;
    case Kind::none:
      break;
  }
  if (!text.empty()) return text;
  text = plain_words(code);
  if (text.empty()) text = "unknown error";
  if (subject.kind != Kind::none && !subject.name.empty()) text += ": " + shown(subject.name);
  return text;
}

}  // namespace

std::string_view program_name(Program program) {
  return program == Program::monitor ? "zeq-mon" : "zeq-cfg";
}

std::string error_line(Program program, int code, const Subject& subject) {
  return std::string(program_name(program)) + ": error " + std::to_string(code) + ": " +
         words(program, code, subject);
}

}  // namespace zeq
