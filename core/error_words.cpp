// The words for each error code, by what the failure concerns: the link to
// the TNC, a file (the configuration or a log) or the port's settings. The
// hints name the usual cause on Linux, as the ERRORS sections of the manuals
// do.
#include "error_words.h"

#include "text.h"
#include "watch_list.h"

namespace zeq {

namespace {

using Kind = Subject::Kind;

// Must stay in capitals: is_config raises the letters of the name under test and compares them
// with this as it stands. config_words also falls back on it when the failure names no file.
constexpr std::string_view config_name = "ZEQ-MON.CFG";

// A value that a reader could not tell from its surroundings (blanks in it
// or at its ends, or nothing visible at all) stands in quotes.
bool needs_quotes(std::string_view name) {
  // Starting from false makes an empty name count as invisible, so it is shown as '' and leaves no
  // gap in the sentence.
  bool visible = false;
  for (char c : name) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would fail the test
    // against ' '. Without the cast a name made up of such letters alone would count as invisible
    // and be quoted.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte == '\t') return true;
    if (byte > ' ' && byte != 0x7f) visible = true;
  }
  return !visible;
}

// The name as the message shows it: its controls as escapes, and quoted where it needs it.
std::string named(std::string_view name) {
  std::string text = shown_value(name);
  // The test looks at the raw name, not at the escaped text: a name of nothing but control bytes
  // becomes visible characters once escaped, and would then miss its quotes.
  if (needs_quotes(name)) text = "'" + text + "'";
  return text;
}

// The configuration file by its name, in the current directory or in a
// path made whole.
bool is_config(std::string_view name) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so nothing is removed. In
  // "/home/x/zeq-mon.cfg" the last slash is at 7, so 8 characters go and "zeq-mon.cfg" is left.
  name.remove_prefix(name.rfind('/') + 1);
  // Equal lengths keep config_name[i] in range in the loop below, and rule out longer names that
  // merely begin the same way.
  if (name.size() != config_name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Folds ASCII letters by hand, so the result does not depend on the locale, as toupper's
    // would.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != config_name[i]) return false;
  }
  return true;
}

enum class LinkForm { device, tcp, kiss_device, kiss_tcp };

// The prefixes are matched in lower case as written, and none of them begins another ("kiss-tcp:"
// has '-' where "kiss:" has ':'), so the order of the tests does not matter. Whatever matches none
// is taken for a device, misspelt forms included; link_words sorts those out with looks_like_form.
LinkForm link_form(std::string_view address) {
  if (address.starts_with("kiss-tcp:")) return LinkForm::kiss_tcp;
  if (address.starts_with("tcp:")) return LinkForm::tcp;
  if (address.starts_with("kiss:")) return LinkForm::kiss_device;
  return LinkForm::device;
}

// The variable that says where the link's COM port leads.
std::string com_variable(const Subject& subject) {
  // A subject whose port was not set holds 0; the message then names both variables and does not
  // invent a ZEQ_COM0.
  if (subject.port == 1 || subject.port == 2) return "ZEQ_COM" + std::to_string(subject.port);
  return "ZEQ_COM1 or ZEQ_COM2";
}

// The TCP port at the end of a "HOST:PORT" address.
std::string_view tcp_port(std::string_view address) {
  // Searches from the end because an IPv6 host has colons of its own: "kiss-tcp:[::1]:8001" gives
  // "8001".
  const std::size_t colon = address.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : address.substr(colon + 1);
}

// The host of a tcp: or kiss-tcp: address, without an IPv6 address's brackets.
std::string_view tcp_host(std::string_view address) {
  // Drops the form's prefix first, so that its colon is not taken for the one before the port.
  // "tcp:[::1]:8001" becomes "[::1]:8001", where ']' is at 4 and substr(1, 3) gives "::1";
  // "tcp:shack:8001" becomes "shack:8001" and then "shack".
  address.remove_prefix(address.find(':') + 1);
  if (address.starts_with('[')) return address.substr(1, address.find(']') - 1);
  return address.substr(0, address.rfind(':'));
}

// True for a tcp: or kiss-tcp: address whose host holds colons outside
// brackets: an IPv6 address written as it is.
bool bare_ipv6(std::string_view address) {
  address.remove_prefix(address.find(':') + 1);
  // With the prefix gone, a plain HOST:PORT has one colon, so the first and the last are the same.
  // "tcp:::1:8001" leaves "::1:8001", with the first at 0 and the last at 3, hence true. With no
  // colon both searches give npos, hence false.
  return !address.starts_with('[') && address.find(':') != address.rfind(':');
}

// True for a device name that reads as a misspelt form ("kisstcp:HOST:PORT"):
// a word and a colon where a device path starts with '/'.
bool looks_like_form(std::string_view name) {
  const std::size_t colon = name.find(':');
  // npos is the largest size_t, so a name without a slash passes the last test:
  // "kisstcp:shack:8001" has its colon at 7 and counts as a form. A path such as
  // "/dev/serial/by-path/pci-0:1" has its slash at 0, before the colon, and does not.
  return colon != std::string_view::npos && colon > 0 && name.find('/') > colon;
}

// What a device that is no serial port is, for the words of 68; empty for
// any other cause.
std::string_view device_kind(Cause::Kind kind) {
  // The empty default doubles as the answer "not one of these devices", which link_words tests
  // for. A new kind of device needs a case here and in the list of failure_reason, which puts the
  // result straight into its sentence.
  switch (kind) {
    case Cause::Kind::virtual_console:
      return "a virtual console";
    case Cause::Kind::system_console:
      return "the system console";
    case Cause::Kind::own_terminal:
      return "the program's own terminal";
    case Cause::Kind::pty_multiplexer:
      return "the pseudo-terminal multiplexer";
    default:
      return {};
  }
}

// The words of 68 on a network link, by what the connect found.
std::string network_words(const Subject& subject, const Cause& cause) {
  const std::string at = named(subject.name);
  // link_words calls this for the two network forms alone, so false here means tcp:. The form
  // decides which program the advice for a refused connection names.
  const bool kiss = link_form(subject.name) == LinkForm::kiss_tcp;
  switch (cause.kind) {
    case Cause::Kind::host_not_found:
      return "host name " + named(tcp_host(subject.name)) + " not found, for " + at + " in " +
             com_variable(subject);
    case Cause::Kind::lookup_failed:
      return "the host name of " + at + " could not be looked up (no name server answered)";
    case Cause::Kind::refused:
      if (kiss) {
        // The port goes through shown_value and not named, so that it is escaped but not put in
        // quotes in the middle of the advice.
        return at + " refuses the connection (is Dire Wolf running, with KISSPORT " +
               shown_value(tcp_port(subject.name)) + "?)";
      }
      return at + " refuses the connection (nothing listens on port " +
             shown_value(tcp_port(subject.name)) + " there; is ser2net running?)";
    case Cause::Kind::timed_out:
      // The 10 seconds are plain text, not read from the connect's time-out. The default case
      // below and failure_reason give the same figure, so all three must change together with it.
      return "no answer from " + at +
             " within 10 seconds (is the host on, and its address right? a firewall may drop "
             "the connection)";
    case Cause::Kind::unreachable:
      return "the network of " + at + " cannot be reached (no route to the host)";
    // Reached when the cause is unknown or is no network cause; the words then list the
    // possibilities without choosing one.
    default:
      return "nothing answers at " + at +
             " (the host is not found, refuses, or gave no answer within 10 seconds)";
  }
}

// An empty result means that this code has no words special to a link. words() then takes the
// general sentence and appends the address, so a code may be left out here without losing the
// message.
std::string link_words(int code, const Subject& subject, const Cause& cause) {
  const std::string at = named(subject.name);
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
      // A network link has no overrun, framing error or adapter to blame. A lost link (1057) also
      // ends up here, since error_line turns it into 57 through reported_code.
      if (network) return "the TNC at " + at + " closed the connection";
      return "the line from the TNC at " + at +
             " failed (an overrun, a framing error or a break, or the adapter was unplugged)";
    case err::bad_name:
      // The test for a network form must come first: bare_ipv6 cuts at the first colon as though
      // it ended a prefix, which means nothing for a device path.
      if (network && bare_ipv6(subject.name)) {
        return "bad TNC address " + at + " in " + com_variable(subject) +
               " (an IPv6 address must be written in brackets, as [::1]:PORT)";
      }
      return "bad TNC address " + at + " in " + com_variable(subject) +
             " (tcp: and kiss-tcp: need HOST:PORT with a port from 1 to 65535, kiss: a device)";
    case err::no_device:
      // Network links leave here, so the device advice below concerns local devices alone. After
      // that the narrower findings come before the general one: a device known to be no serial
      // port, then a misspelt form, then a device that is simply absent.
      if (network) return network_words(subject, cause);
      if (const std::string_view kind = device_kind(cause.kind); !kind.empty()) {
        return at + " is " + std::string(kind) + ", not a serial port (set " +
               com_variable(subject) + " to the TNC's device, such as /dev/ttyS0 or /dev/ttyUSB0)";
      }
      // The form is tested too because a proper "kiss:/dev/ttyUSB0" would pass looks_like_form:
      // its colon is at 4 and its first slash at 5.
      if (form == LinkForm::device && looks_like_form(subject.name)) {
        return "no serial device " + at + " (set " + com_variable(subject) +
               " to a device path, or to a form tcp:HOST:PORT, kiss-tcp:HOST:PORT or "
               "kiss:DEVICE)";
      }
      return "no serial device " + at + " (set " + com_variable(subject) +
             " to the TNC's device, and check that the adapter is plugged in)";
    case err::buffer_overflow:
      return "the receive buffer for the TNC at " + at +
             " overflowed (the TNC sends faster than the monitor can take it)";
    case err::access_denied:
      // The exact sentence needs to know who the program runs as; without that the general advice
      // below is given. An unknown group falls back to dialout, the usual owner of serial devices
      // on many Linux systems.
      if (cause.kind == Cause::Kind::not_readable && !cause.who.empty()) {
        const std::string group = shown_value(cause.group.empty() ? "dialout" : cause.group);
        return at + " cannot be read by " + cause.who + " (the device belongs to the group " +
               group + ": add the user to it and log in again)";
      }
      return "no permission to open " + at +
             " (add the user to the dialout group and log in again)";
    case err::too_many_files:
      return "too many open files to open " + at;
    default:
      return {};
  }
}

// The code alone is often not enough: the same number gets other words for the configuration file,
// for the program that met it and for the cause. As in link_words, an empty result hands the code
// on to plain_words.
std::string file_words(Program program, int code, const Subject& subject, const Cause& cause) {
  const std::string name = named(subject.name);
  const bool config = is_config(subject.name);
  switch (code) {
    case err::not_open:
      return "the channel of " + name + " is not open";
    case err::file_not_found:
      // A slash means that the name carries its directory, perhaps added by in_directory, so the
      // advice points to that directory. A bare name gets the advice for the current directory
      // below. Both are for the monitor; the configurator gets the plain "no file".
      if (config && program == Program::monitor && subject.name.find('/') != std::string::npos) {
        return "no " + name +
               " (run zeq-cfg in that directory, or start zeq-mon in the directory that holds "
               "ZEQ-MON.CFG)";
      }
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
      // The two causes are mirror images. Here the subject is the log and who holds the watch
      // list's name; under a_log the subject is the watch list and who holds the log's name.
      if (cause.kind == Cause::Kind::watch_list) {
        return "the log " + name + " is the watch list " + named(cause.who) +
               " (a log and the watch list must be two files)";
      }
      if (cause.kind == Cause::Kind::a_log) {
        return "the watch list " + name + " is the log " + named(cause.who) +
               " (a log and the watch list must be two files)";
      }
      // Comes after both watch list causes, which raise the same code; tested earlier, it would
      // claim a clash with the serial port for them as well.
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
      // Caught before the general sentence, which would show an empty name as '' and blame the
      // character set.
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
      // A known read failure is settled before the program is looked at; otherwise the
      // configurator's failure to read its file would be described as a failure to write it.
      if (cause.kind == Cause::Kind::not_readable) {
        return name + " cannot be read by " + (cause.who.empty() ? "this user" : cause.who) +
               " (its permissions, or those of its directory, do not let it)";
      }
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
  // Other codes fall back to the general sentence with the settings appended, so 68 gives "the
  // device is not there: COM1:9600,n,8,1".
  if (code != err::bad_name) return {};
  return "bad port settings " + named(subject.name) +
         " (the rates offered are 75, 110, 150, 300, 600, 1200, 1800, 2400, 4800 and 9600; "
         "check the baud rate in ZEQ-MON.CFG)";
}

// The monitor's own codes: a fault in the configuration file.
std::string config_words(int code, const Subject& subject) {
  // These words are chosen by code, whatever the subject's kind, so the subject may be something
  // other than a file; its name would then be wrong in this place.
  const std::string name =
      subject.kind == Kind::file ? named(subject.name) : std::string(config_name);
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
std::string watch_words(int code, const Subject& subject, const Cause& cause) {
  if (code == err::watch_not_a_file) {
    return "the watch list " + named(subject.name) + " is " +
           (cause.who.empty() ? std::string("not a file") : cause.who + ", not a file") +
           " (a watch list is a regular file, or /dev/null for none)";
  }
  if (code == err::watch_too_large) {
    // The division is in whole numbers, so a limit that is no multiple of 1 MiB would be shown
    // rounded down.
    return "the watch list " + named(subject.name) + " is larger than " +
           std::to_string(max_watch_file / (1024 * 1024)) + " MiB (" +
           std::to_string(max_watch_rules) + " rules of a line each take far less)";
  }
  const std::string where =
      "line " + std::to_string(subject.line) + " of the watch list " + named(subject.name);
  switch (code) {
    case err::watch_line_too_long:
      return where + " is longer than 255 bytes";
    case err::watch_bad_pattern:
      return where +
             ": the call pattern holds a character that no call holds (a pattern is letters, "
             "digits and /, with * for any run and ? for one character)";
    case err::watch_unknown_band: {
      std::string text = where + " names a band that is none of";
      // The list comes from the bands table, so a band added there shows up in the message by
      // itself. Each name brings its own leading blank, which also parts the first from "none of".
      for (const Band& band : bands) text.append(" ").append(band.name);
      return text;
    }
    case err::watch_too_many_rules:
      return where + " is a rule beyond the 10000 that a watch list may hold";
    case err::watch_bad_rule:
      return where +
             " is a rule of no known form (entity PREFIX; continent AF, AN, AS, EU, NA, OC or "
             "SA; need entity, band or mode, then worked or confirmed; each then bands)";
    case err::watch_unknown_entity:
      return where + " names an entity that is the primary prefix of none in the country file";
    case err::watch_no_country_file:
      return where + " is a rule that needs the country file, and none was read";
    default:
      return {};
  }
}

// The monitor's own codes: a country file that is none.
std::string country_words(int code, const Subject& subject) {
  const std::string name = subject.name.empty() ? std::string("the country file")
                                                : "the country file " + named(subject.name);
  if (code == err::country_too_large) {
    return name + " is larger than 16 MiB (a cty.dat or cty.csv is well under 1 MiB)";
  }
  if (subject.line <= 0) {
    return name + " holds no entity (it should be a cty.dat or a cty.csv)";
  }
  return "line " + std::to_string(subject.line) + " of " + name +
         " is not a cty.dat or cty.csv entry";
}

// The words when nothing more is known than the code.
std::string plain_words(int code) {
  // Both callers test for an empty result and put their own words in its place. link_gone has no
  // case here, so a code must have gone through reported_code first to get the line error's words.
  // The monitor's own codes, 84 to 99, have none either.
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

std::string words(Program program, int code, const Subject& subject, const Cause& cause) {
  // The monitor's own codes are sorted out by number before the subject's kind is looked at, since
  // the number already says which file is at fault. For the configurator they mean nothing special
  // and run on to "unknown error".
  if (code >= 95 && code <= 99 && program == Program::monitor) {
    return config_words(code, subject);
  }
  // The watch list's codes are 86 to 94, tested as the run 89 to 94 and three single codes. 84 and
  // 85 just below belong to the country file, and 95 to 99 above to the configuration file, so a
  // new code must stay clear of its neighbours.
  if (((code >= err::watch_not_a_file && code <= err::watch_too_large) ||
       code == err::watch_bad_rule || code == err::watch_unknown_entity ||
       code == err::watch_no_country_file) &&
      program == Program::monitor) {
    return watch_words(code, subject, cause);
  }
  if ((code == err::country_bad_entry || code == err::country_too_large) &&
      program == Program::monitor) {
    return country_words(code, subject);
  }
  std::string text;
  switch (subject.kind) {
    case Kind::link:
      text = link_words(code, subject, cause);
      break;
    case Kind::file:
      text = file_words(program, code, subject, cause);
      break;
    case Kind::port_string:
      text = port_string_words(code, subject);
      break;
    case Kind::none:
      break;
  }
  // A sentence made for the subject already holds its name. The general one does not, so the name
  // is added at the end: code 53 on the link /dev/ttyS0 has no link words and becomes "file not
  // found: /dev/ttyS0".
  if (!text.empty()) return text;
  text = plain_words(code);
  if (text.empty()) text = "unknown error";
  if (subject.kind != Kind::none && !subject.name.empty()) text += ": " + named(subject.name);
  return text;
}

}  // namespace

std::string_view program_name(Program program) {
  return program == Program::monitor ? "zeq-mon" : "zeq-cfg";
}

// Takes the code as it is, without reported_code, so a caller that holds a raw link_gone must map
// it first. Code 62 on the file LOG.TXT gives "zeq-mon: error 62: read past the end of LOG.TXT".
std::string error_line(Program program, int code, const Subject& subject, const Cause& cause) {
  return std::string(program_name(program)) + ": error " + std::to_string(code) + ": " +
         words(program, code, subject, cause);
}

std::string error_line(Program program, const Error& error) {
  // The mapping keeps the internal 1057 out of the message: a lost link to tcp:shack:8001 reads
  // "zeq-mon: error 57: the TNC at tcp:shack:8001 closed the connection".
  return error_line(program, reported_code(error.code()), error.subject(), error.cause());
}

std::string error_name(std::string_view name) {
  return named(name);
}

// Gives a short reason without the program, the code or, but for a host not found, the address.
// The cause is asked first because it is more exact than the code; an unknown cause goes on to the
// code.
std::string failure_reason(const Error& error) {
  const Subject& subject = error.subject();
  const Cause& cause = error.cause();
  switch (cause.kind) {
    case Cause::Kind::host_not_found:
      // Only a link's name has the form that tcp_host takes apart; a file name would be cut at its
      // colons.
      if (subject.kind == Kind::link)
        return "host name " + named(tcp_host(subject.name)) + " not found";
      return "host name not found";
    case Cause::Kind::lookup_failed:
      return "no name server answered";
    case Cause::Kind::refused:
      return "connection refused";
    case Cause::Kind::timed_out:
      return "no answer within 10 seconds";
    case Cause::Kind::unreachable:
      return "network unreachable";
    case Cause::Kind::not_readable:
      return "cannot be read by " + (cause.who.empty() ? std::string("this user") : cause.who) +
             (cause.group.empty() ? ""
                                  : " (the device's group is " + shown_value(cause.group) + ")");
    case Cause::Kind::virtual_console:
    case Cause::Kind::system_console:
    case Cause::Kind::own_terminal:
    case Cause::Kind::pty_multiplexer:
      return std::string(device_kind(cause.kind)) + ", not a serial port";
    case Cause::Kind::not_a_file:
      return "not a file";
    case Cause::Kind::watch_list:
      return "the watch list's file";
    case Cause::Kind::a_log:
      return "a log's file";
    // Every kind is listed and there is no default, so that a compiler with switch warnings on can
    // point out a kind added later without words.
    case Cause::Kind::unknown:
      break;
  }
  switch (error.code()) {
    case err::no_device:
      // Both local forms speak of a device, both network forms of an answer. An error without a
      // subject has an empty name, which link_form takes for a device.
      return link_form(subject.name) == LinkForm::device ||
                     link_form(subject.name) == LinkForm::kiss_device
                 ? "no such device"
                 : "nothing answers";
    case err::access_denied:
      return "no permission to open it";
    case err::already_open:
      return "in use by another program";
    case err::handshake_timeout:
      return "no handshake (CTS and DSR not on)";
    case err::too_many_files:
      return "too many open files";
    default: {
      // The code is mapped here because the cases above test it raw: 1057 matches none of them and
      // gets the words of 57. A code without general words is shown by its number, such as "error
      // 95".
      const std::string text = plain_words(reported_code(error.code()));
      return text.empty() ? "error " + std::to_string(reported_code(error.code())) : text;
    }
  }
}

Subject in_directory(Subject subject, std::string_view directory) {
  // Left as they are: subjects that are no file, empty names, names that are whole already, and
  // device names such as KYBD: or SCRN:, which lie in no directory. An empty directory has nothing
  // to add.
  if (subject.kind != Kind::file || subject.name.empty() || subject.name.starts_with('/') ||
      subject.name.ends_with(':') || directory.empty()) {
    return subject;
  }
  std::string whole(directory);
  // The test keeps the root directory from giving "//". "./ZEQ-MON.CFG" in "/home/op" becomes
  // "/home/op/ZEQ-MON.CFG"; a leading "../" is kept.
  if (!whole.ends_with('/')) whole += '/';
  std::string_view name = subject.name;
  while (name.starts_with("./")) name.remove_prefix(2);
  // name is a view into subject.name, so the joined text must be a string of its own before the
  // assignment overwrites what the view points to.
  subject.name = whole + std::string(name);
  return subject;
}

}  // namespace zeq
