// The line in words for every error code either program can end with: the
// program, the number, the meaning, and the file, device or address that the
// failing step named; and the first name given to a failure is the one kept.
#include "error_words.h"

#include <string>

#include <gtest/gtest.h>

#include "error.h"

namespace zeq {
namespace {

using Kind = Subject::Kind;

Subject file(std::string name) {
  return Subject{Kind::file, std::move(name)};
}
// The port says which of the two settings the address came from, and the words turn it into a
// variable name: port 1 gives ZEQ_COM1 and port 2 gives ZEQ_COM2. Most rows concern the first
// port, hence the default; a row that expects ZEQ_COM2 must pass 2.
Subject link(std::string address, int port = 1) {
  return Subject{Kind::link, std::move(address), port};
}
// A settings string has a kind of its own because one code can mean different things. Code 64
// gives the list of baud rates for this kind, the rules for a TNC address for a link, and "an
// empty file name" for a file whose name is empty.
Subject port_settings(std::string text) {
  return Subject{Kind::port_string, std::move(text)};
}

// One row gives the three inputs of error_line and the whole line expected back. The kind of
// subject matters as much as the code: 55 on a link says that another program holds the port, but
// 55 on the file COM1: says that the log name is the TNC's own port. A change of wording in
// error_line therefore needs the same change in every row that quotes it.
struct Case {
  Program program;
  int code;
  // An empty {} stands for a failure for which no step gave a name. The words must then read well
  // without one, or supply it themselves, as code 99 does with ZEQ-MON.CFG.
  Subject subject;
  // The long lines are split into adjacent literals, which the compiler joins with nothing between
  // them. The blank at a split must therefore stand inside one of the two pieces, or two words run
  // together and the row fails.
  const char* line;
};

// Every code of both manuals' ERRORS tables and the configuration codes, in
// the forms the programs meet them, then the platform's other codes.
const Case cases[] = {
    // zeq-mon: the link to the TNC.
    {Program::monitor, 24, link("/dev/ttyUSB0"),
     "zeq-mon: error 24: no handshake from the TNC at /dev/ttyUSB0: CTS and DSR were not on "
     "within 1.15 seconds (is the TNC on, and does the cable carry CTS and DSR?)"},
    {Program::monitor, 55, link("/dev/ttyS0"),
     "zeq-mon: error 55: the serial port /dev/ttyS0 is in use by another program (a terminal "
     "program, or a second zeq-mon)"},
    {Program::monitor, 57, link("/dev/ttyUSB0"),
     "zeq-mon: error 57: the line from the TNC at /dev/ttyUSB0 failed (an overrun, a framing "
     "error or a break, or the adapter was unplugged)"},
    {Program::monitor, 57, link("tcp:192.0.2.7:4001"),
     "zeq-mon: error 57: the TNC at tcp:192.0.2.7:4001 closed the connection"},
    {Program::monitor, 57, link("kiss-tcp:127.0.0.1:8001"),
     "zeq-mon: error 57: the TNC at kiss-tcp:127.0.0.1:8001 closed the connection"},
    {Program::monitor, 64, link("kiss-tcp:127.0.0.1", 2),
     "zeq-mon: error 64: bad TNC address kiss-tcp:127.0.0.1 in ZEQ_COM2 (tcp: and kiss-tcp: need "
     "HOST:PORT with a port from 1 to 65535, kiss: a device)"},
    // Without a cause, a network link's 68 names every cause it may have.
    {Program::monitor, 68, link("kiss-tcp:127.0.0.1:8001"),
     "zeq-mon: error 68: nothing answers at kiss-tcp:127.0.0.1:8001 (the host is not found, "
     "refuses, or gave no answer within 10 seconds)"},
    {Program::monitor, 68, link("tcp:tnc.example:4001"),
     "zeq-mon: error 68: nothing answers at tcp:tnc.example:4001 (the host is not found, "
     "refuses, or gave no answer within 10 seconds)"},
    {Program::monitor, 68, link("/dev/ttyS0"),
     "zeq-mon: error 68: no serial device /dev/ttyS0 (set ZEQ_COM1 to the TNC's device, and "
     "check that the adapter is plugged in)"},
    {Program::monitor, 68, link("kiss:/dev/ttyACM0", 2),
     "zeq-mon: error 68: no serial device kiss:/dev/ttyACM0 (set ZEQ_COM2 to the TNC's device, "
     "and check that the adapter is plugged in)"},
    {Program::monitor, 69, link("/dev/ttyUSB0"),
     "zeq-mon: error 69: the receive buffer for the TNC at /dev/ttyUSB0 overflowed (the TNC "
     "sends faster than the monitor can take it)"},
    {Program::monitor, 75, link("/dev/ttyUSB0"),
     "zeq-mon: error 75: no permission to open /dev/ttyUSB0 (add the user to the dialout group "
     "and log in again)"},
    // zeq-mon: the port's settings, built from the configuration.
    {Program::monitor, 64, port_settings("COM1:200,n,8,1"),
     "zeq-mon: error 64: bad port settings COM1:200,n,8,1 (the rates offered are 75, 110, 150, "
     "300, 600, 1200, 1800, 2400, 4800 and 9600; check the baud rate in ZEQ-MON.CFG)"},
    // zeq-mon: the configuration file and the logs.
    {Program::monitor, 53, file("ZEQ-MON.CFG"),
     "zeq-mon: error 53: no ZEQ-MON.CFG in the current directory (run zeq-cfg here, or start "
     "zeq-mon in the directory that holds it)"},
    {Program::monitor, 55, file("COM1:"),
     "zeq-mon: error 55: the log name COM1: names the TNC's own serial port"},
    {Program::monitor, 61, file("spots.log"),
     "zeq-mon: error 61: disk full: a write to spots.log fell short (the disk, a quota, or a "
     "file size limit set with ulimit -f)"},
    {Program::monitor, 62, file("ZEQ-MON.CFG"),
     "zeq-mon: error 62: ZEQ-MON.CFG ends before the TNC type (run zeq-cfg again)"},
    {Program::monitor, 64, file(""), "zeq-mon: error 64: an empty file name"},
    {Program::monitor, 71, file("spots.fifo"),
     "zeq-mon: error 71: spots.fifo is not ready (the reader of the FIFO has gone away, or the "
     "device is off)"},
    {Program::monitor, 75, file("all.log"),
     "zeq-mon: error 75: no permission for all.log (a read-only file, a directory, or a "
     "directory that may not be written to)"},
    {Program::monitor, 76, file("no/such/dir/all.log"),
     "zeq-mon: error 76: the path of no/such/dir/all.log does not exist"},
    {Program::monitor, 95, file("ZEQ-MON.CFG"),
     "zeq-mon: error 95: not enough lines in ZEQ-MON.CFG (run zeq-cfg again)"},
    {Program::monitor, 96, file("ZEQ-MON.CFG"),
     "zeq-mon: error 96: the TNC type in ZEQ-MON.CFG is neither A nor B (choose A unless the "
     "TNC has WA8DED firmware)"},
    {Program::monitor, 97, file("ZEQ-MON.CFG"),
     "zeq-mon: error 97: the baud rate in ZEQ-MON.CFG is above 9600 (choose 9600 baud or less)"},
    {Program::monitor, 98, file("ZEQ-MON.CFG"),
     "zeq-mon: error 98: the baud rate in ZEQ-MON.CFG is not a rate from 150 to 9600"},
    {Program::monitor, 99, file("ZEQ-MON.CFG"),
     "zeq-mon: error 99: the port in ZEQ-MON.CFG is neither 1 nor 2 (the TNC must be on COM1 or "
     "COM2)"},
    // The configuration codes name the file even when no step did.
    {Program::monitor,
     99,
     {},
     "zeq-mon: error 99: the port in ZEQ-MON.CFG is neither 1 nor 2 (the TNC must be on COM1 or "
     "COM2)"},
    // zeq-cfg: the file it writes.
    {Program::configurator, 61, file("ZEQ-MON.CFG"),
     "zeq-cfg: error 61: disk full: a write to ZEQ-MON.CFG fell short (the disk, a quota, or a "
     "file size limit set with ulimit -f)"},
    {Program::configurator, 70, file("ZEQ-MON.CFG"),
     "zeq-cfg: error 70: the disk of ZEQ-MON.CFG is write-protected (a file system mounted "
     "read-only)"},
    {Program::configurator, 75, file("ZEQ-MON.CFG"),
     "zeq-cfg: error 75: no permission to write ZEQ-MON.CFG (the file is read-only, or the "
     "directory may not be written to)"},
    // The platform's other codes, by what they concern.
    {Program::monitor,
     5,
     {},
     "zeq-mon: error 5: a value out of range (a text cut, a cursor position, a tone or a delay)"},
    {Program::monitor, 14, {}, "zeq-mon: error 14: no room left for texts or channels"},
    {Program::monitor, 52, file("spots.log"),
     "zeq-mon: error 52: the channel of spots.log is not open"},
    {Program::monitor, 54, file("KYBD:"),
     "zeq-mon: error 54: KYBD: cannot be used that way (KYBD: can only be read, SCRN: and the "
     "printers only written)"},
    {Program::monitor, 67, file("all.log"),
     "zeq-mon: error 67: too many open files to open all.log"},
    {Program::monitor, 67, link("/dev/ttyS0"),
     "zeq-mon: error 67: too many open files to open /dev/ttyS0"},
    {Program::monitor, 68, file("LPT1:"), "zeq-mon: error 68: no device LPT1:"},
    {Program::monitor, 72, file("all.log"),
     "zeq-mon: error 72: a media error on the disk of all.log"},
    {Program::configurator, 53, file("ZEQ-MON.CFG"), "zeq-cfg: error 53: no file ZEQ-MON.CFG"},
    // A code whose subject has no words of its own gets the code's words and the name.
    {Program::monitor, 61, link("/dev/ttyS0"), "zeq-mon: error 61: disk full: /dev/ttyS0"},
    {Program::configurator,
     57,
     {},
     "zeq-cfg: error 57: a line error on the serial port (an overrun, a framing error or a "
     "break)"},
    // zeq-mon: the country file.
    {Program::monitor, 84, Subject{Kind::file, "/usr/share/hamradio-files/cty.dat", 0, 12},
     "zeq-mon: error 84: line 12 of the country file /usr/share/hamradio-files/cty.dat is not a "
     "cty.dat or cty.csv entry"},
    {Program::monitor, 84, file("my cty.csv"),
     "zeq-mon: error 84: the country file 'my cty.csv' holds no entity (it should be a cty.dat "
     "or a cty.csv)"},
    {Program::monitor, 85, file("/dev/zero"),
     "zeq-mon: error 85: the country file /dev/zero is larger than 16 MiB (a cty.dat or cty.csv "
     "is well under 1 MiB)"},
    // zeq-mon: the watch list's rules of the country file and the log.
    {Program::monitor, 86, Subject{Kind::file, "rare.txt", 0, 3},
     "zeq-mon: error 86: line 3 of the watch list rare.txt is a rule of no known form (entity "
     "PREFIX; continent AF, AN, AS, EU, NA, OC or SA; need entity, band or mode, then worked or "
     "confirmed; each then bands)"},
    {Program::monitor, 87, Subject{Kind::file, "rare.txt", 0, 4},
     "zeq-mon: error 87: line 4 of the watch list rare.txt names an entity that is the primary "
     "prefix of none in the country file"},
    {Program::monitor, 88, Subject{Kind::file, "rare.txt", 0, 5},
     "zeq-mon: error 88: line 5 of the watch list rare.txt is a rule that needs the country file, "
     "and none was read"},
    // Codes no table has.
    {Program::monitor, 1, {}, "zeq-mon: error 1: unknown error"},
    {Program::configurator, 96, file("ZEQ-MON.CFG"),
     "zeq-cfg: error 96: unknown error: ZEQ-MON.CFG"},
};

TEST(ErrorWords, EachCodeGivesItsLine) {
  for (const Case& c : cases) {
    // All the rows share one EXPECT_EQ, so a failure's source line alone would not tell which row
    // broke. The trace adds the code and the name, for example "76 no/such/dir/all.log"; for a row
    // without a subject only the number is left.
    SCOPED_TRACE(std::to_string(c.code) + " " + c.subject.name);
    EXPECT_EQ(error_line(c.program, c.code, c.subject), c.line);
  }
}

// Every code the platform raises, and the monitor's own, has words of its
// own with any subject and without one: none falls through to "unknown".
TEST(ErrorWords, NoKnownCodeIsUnknown) {
  // The list is kept by hand, so a new code is tested here only once it is added. Code 89 has no
  // row in either table of lines; for it this test checks the form of the line and not its exact
  // wording.
  const int codes[] = {5,  14, 24, 52, 53, 54, 55, 57, 61, 62, 64, 67, 68,
                       69, 70, 71, 72, 75, 76, 88, 89, 95, 96, 97, 98, 99};
  // One subject without a name and one of each kind. Crossed with the 26 codes they give 104
  // lines, many of them pairs that the tables do not spell out, such as a missing handshake on a
  // file. Those must still get the code's own words.
  const Subject subjects[] = {
      {}, file("x.log"), link("/dev/ttyS0"), port_settings("COM1:9600,n,8,1")};
  for (int code : codes) {
    for (const Subject& subject : subjects) {
      const std::string line = error_line(Program::monitor, code, subject);
      // This is a plain substring search over the whole line, name included. A subject above whose
      // name contained "unknown" would fail for every code that shows it, and so would a known
      // code that used the word in its own text.
      EXPECT_EQ(line.find("unknown"), std::string::npos) << line;
      // The colon and blank after the number are part of the prefix, so the number must match in
      // full: "error 5: " does not accept a line that begins "error 55: ".
      EXPECT_TRUE(line.starts_with("zeq-mon: error " + std::to_string(code) + ": ")) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
}

// A name is shown, not obeyed: its controls, C1 ones too, cannot move the
// cursor, clear or recolour the screen that the line is written to, nor make
// two lines of one.
TEST(ErrorWords, ControlBytesInANameAreShownAsEscapes) {
  // Each control byte becomes a backslash, an x and two lower-case hex digits: ESC turns into
  // \x1b, the newline into \x0a and DEL into \x7f. The printable rest of the sequence, "[2J",
  // stays as it is, since it does nothing on a terminal without the ESC before it.
  EXPECT_EQ(error_line(Program::monitor, 76, file("a\x1b[2J\nb\x7f/x.log")),
            "zeq-mon: error 76: the path of a\\x1b[2J\\x0ab\\x7f/x.log does not exist");
  // The hint repeats the port, taken from the end of the address, so the BEL byte reaches the line
  // twice: once in the address and once after KISSPORT. Both places must escape it; escaping only
  // the full name would let the second one through.
  EXPECT_EQ(error_line(Program::monitor, 68, link("kiss-tcp:h:80\x07"), {Cause::Kind::refused}),
            "zeq-mon: error 68: kiss-tcp:h:80\\x07 refuses the connection (is Dire Wolf running, "
            "with KISSPORT 80\\x07?)");
  // A lone 0x9b is the one-byte C1 form of ESC [. The literal is split after it because a hex
  // escape in C++ takes as many hex digits as follow: unsplit, "\x9b2J" would be read as the
  // escape \x9b2 and a J.
  EXPECT_EQ(error_line(Program::monitor, 64,
                       link("tcp:\x9b"
                            "2J:99999",
                            1)),
            "zeq-mon: error 64: bad TNC address tcp:\\x9b2J:99999 in ZEQ_COM1 (tcp: and "
            "kiss-tcp: need HOST:PORT with a port from 1 to 65535, kiss: a device)");
  // Two rules meet here. The bytes c2 9b are the UTF-8 form of the same C1 control, and both are
  // escaped. A backslash that belongs to the name is doubled, so the line shows C:\\\xc2\x9b31m:
  // the first two are the name's one backslash, the third begins an escape. A reader can thus tell
  // an escape from a name that merely contains such text.
  EXPECT_EQ(error_line(Program::configurator, 75,
                       file("C:\\\xc2\x9b"
                            "31m")),
            "zeq-cfg: error 75: no permission for C:\\\\\\xc2\\x9b31m (a read-only file, a "
            "directory, or a directory that may not be written to)");
  // Bytes of the locale's own characters stay.
  EXPECT_EQ(error_line(Program::monitor, 76, file("caf\xc3\xa9/x")),
            "zeq-mon: error 76: the path of caf\xc3\xa9/x does not exist");
}

// Every code's words, for every kind of subject, show a hostile name escaped.
TEST(ErrorWords, EveryLineShowsAHostileNameEscaped) {
  // The name mixes the ways to steer a terminal: an ESC ] title sequence ended by BEL, cursor and
  // erase sequences, a bare C1 byte, a C1 control in UTF-8, and a newline. It begins with tcp: and
  // ends in :7300 so that it also passes through the words that take an address apart. The splits
  // after \x9b and \x9d keep the next digit out of the hex escape.
  const std::string hostile =
      "tcp:\x1b]2;T\x07\x1b[1;1H\x1b[2K\x9b"
      "2J\xc2\x9d"
      "0;T\x07\n:7300";
  // The same bytes as the line must show them. No split is needed here, because each \\x is a
  // plain backslash and an x in the source and not a hex escape. The two strings must be changed
  // together.
  const std::string escaped =
      "tcp:\\x1b]2;T\\x07\\x1b[1;1H\\x1b[2K\\x9b2J\\xc2\\x9d0;T\\x07\\x0a:7300";
  // The third subject puts the name behind kiss-tcp:h: so that the kiss-tcp: words are tried as
  // well, and with port 2. The escaped form must then turn up inside a longer address.
  const Subject subjects[] = {file(hostile), link(hostile, 1), link("kiss-tcp:h:" + hostile, 2),
                              port_settings(hostile)};
  for (const Program program : {Program::monitor, Program::configurator}) {
    // The range takes in numbers that no table has, so the fallback words for an unknown error are
    // tested too. With two programs and four subjects that makes 2 x 101 x 4 = 808 lines.
    for (int code = 0; code <= 100; ++code) {
      for (const Subject& subject : subjects) {
        const std::string line = error_line(program, code, subject);
        // The bytes are read as unsigned because plain char may be signed. A byte such as 0xc3
        // would then be negative, count as below 0x20, and fail the check although it is allowed.
        for (unsigned char c : line) {
          // Refused are the C0 controls, DEL and every byte from 0x80 to 0x9f. That last range
          // also holds continuation bytes of ordinary UTF-8 characters, so the check fits only
          // while the fixed words are ASCII: a dash written as e2 80 94 in a message would fail
          // here. ASSERT ends the whole test at the first such byte, so later codes are then not
          // tried.
          ASSERT_FALSE(c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) << line;
        }
        EXPECT_EQ(line.find("\xc2\x9d"), std::string::npos) << line;
        // Not every line has to show the name, so the full comparison is made only where its
        // beginning appears. The backslash after tcp: can come only from an escape, since the raw
        // name has ESC at that place. Once the name is begun it must be there whole, through to
        // \x0a:7300, neither cut short nor partly escaped.
        if (line.find("tcp:\\") != std::string::npos) {
          EXPECT_NE(line.find(escaped), std::string::npos) << line;
        }
      }
    }
  }
}

struct CauseCase {
  Program program;
  int code;
  Subject subject;
  // The kind may be followed by two texts, which not_readable uses: who could not read, such as
  // "user zeq" or "uid 61234", and the group that owns the device. File rows leave the group out
  // and get words about the permissions of the file and its directory. The group's text is escaped
  // like a name, as the row with "uucp\x1b" shows.
  Cause cause;
  const char* line;
};

// Where one code has several causes, the words name the one that happened;
// the hint about Dire Wolf's KISS port goes with a refusal on kiss-tcp: only.
const CauseCase cause_cases[] = {
    {Program::monitor,
     68,
     link("kiss-tcp:locahost:8001"),
     {Cause::Kind::host_not_found},
     "zeq-mon: error 68: host name locahost not found, for kiss-tcp:locahost:8001 in ZEQ_COM1"},
    {Program::monitor,
     68,
     link("tcp:[fe80::1]:4001", 2),
     {Cause::Kind::host_not_found},
     "zeq-mon: error 68: host name fe80::1 not found, for tcp:[fe80::1]:4001 in ZEQ_COM2"},
    {Program::monitor,
     68,
     link("kiss-tcp:radio.lan:8001"),
     {Cause::Kind::lookup_failed},
     "zeq-mon: error 68: the host name of kiss-tcp:radio.lan:8001 could not be looked up (no "
     "name server answered)"},
    {Program::monitor,
     68,
     link("kiss-tcp:127.0.0.1:8001"),
     {Cause::Kind::refused},
     "zeq-mon: error 68: kiss-tcp:127.0.0.1:8001 refuses the connection (is Dire Wolf running, "
     "with KISSPORT 8001?)"},
    {Program::monitor,
     68,
     link("kiss-tcp:[::1]:8010"),
     {Cause::Kind::refused},
     "zeq-mon: error 68: kiss-tcp:[::1]:8010 refuses the connection (is Dire Wolf running, with "
     "KISSPORT 8010?)"},
    {Program::monitor,
     68,
     link("tcp:192.0.2.7:4001"),
     {Cause::Kind::refused},
     "zeq-mon: error 68: tcp:192.0.2.7:4001 refuses the connection (nothing listens on port 4001 "
     "there; is ser2net running?)"},
    {Program::monitor,
     68,
     link("kiss-tcp:192.0.2.7:8001"),
     {Cause::Kind::timed_out},
     "zeq-mon: error 68: no answer from kiss-tcp:192.0.2.7:8001 within 10 seconds (is the host "
     "on, and its address right? a firewall may drop the connection)"},
    {Program::monitor,
     68,
     link("tcp:10.9.9.9:4001"),
     {Cause::Kind::unreachable},
     "zeq-mon: error 68: the network of tcp:10.9.9.9:4001 cannot be reached (no route to the "
     "host)"},
    // A misspelt form is a device name, and the hint says what the forms are.
    {Program::monitor,
     68,
     link("kisstcp:127.0.0.1:8001"),
     {},
     "zeq-mon: error 68: no serial device kisstcp:127.0.0.1:8001 (set ZEQ_COM1 to a device path, "
     "or to a form tcp:HOST:PORT, kiss-tcp:HOST:PORT or kiss:DEVICE)"},
    // A value with blanks, or nothing visible, stands in quotes.
    {Program::monitor,
     64,
     link("kiss-tcp:127.0.0.1:8001 "),
     {},
     "zeq-mon: error 64: bad TNC address 'kiss-tcp:127.0.0.1:8001 ' in ZEQ_COM1 (tcp: and "
     "kiss-tcp: need HOST:PORT with a port from 1 to 65535, kiss: a device)"},
    {Program::monitor,
     68,
     link(" "),
     {},
     "zeq-mon: error 68: no serial device ' ' (set ZEQ_COM1 to the TNC's device, and check that "
     "the adapter is plugged in)"},
    {Program::monitor, 53, file("my spots.log"), {}, "zeq-mon: error 53: no file 'my spots.log'"},
    // An IPv6 address needs its brackets.
    {Program::monitor,
     64,
     link("kiss-tcp:::1:8001"),
     {},
     "zeq-mon: error 64: bad TNC address kiss-tcp:::1:8001 in ZEQ_COM1 (an IPv6 address must be "
     "written in brackets, as [::1]:PORT)"},
    {Program::monitor,
     64,
     link("tcp:fe80::1:4001", 2),
     {},
     "zeq-mon: error 64: bad TNC address tcp:fe80::1:4001 in ZEQ_COM2 (an IPv6 address must be "
     "written in brackets, as [::1]:PORT)"},
    // A file its permissions keep from being read says so, and for whom.
    {Program::monitor,
     75,
     file("ZEQ-MON.CFG"),
     {Cause::Kind::not_readable, "user zeq"},
     "zeq-mon: error 75: ZEQ-MON.CFG cannot be read by user zeq (its permissions, or those of its "
     "directory, do not let it)"},
    {Program::configurator,
     75,
     file("/var/lib/zeq-mon/ZEQ-MON.CFG"),
     {Cause::Kind::not_readable, "uid 61234"},
     "zeq-cfg: error 75: /var/lib/zeq-mon/ZEQ-MON.CFG cannot be read by uid 61234 (its "
     "permissions, or those of its directory, do not let it)"},
    // A device its permissions keep from being read names the user and its group.
    {Program::monitor,
     75,
     link("/dev/ttyUSB0"),
     {Cause::Kind::not_readable, "user zeq", "dialout"},
     "zeq-mon: error 75: /dev/ttyUSB0 cannot be read by user zeq (the device belongs to the "
     "group dialout: add the user to it and log in again)"},
    {Program::monitor,
     75,
     link("kiss:/dev/ttyACM0", 2),
     {Cause::Kind::not_readable, "uid 61234", "uucp\x1b"},
     "zeq-mon: error 75: kiss:/dev/ttyACM0 cannot be read by uid 61234 (the device belongs to "
     "the group uucp\\x1b: add the user to it and log in again)"},
    // A device that is no serial port says what it is.
    {Program::monitor,
     68,
     link("/dev/tty0"),
     {Cause::Kind::virtual_console},
     "zeq-mon: error 68: /dev/tty0 is a virtual console, not a serial port (set ZEQ_COM1 to the "
     "TNC's device, such as /dev/ttyS0 or /dev/ttyUSB0)"},
    {Program::monitor,
     68,
     link("kiss:/dev/console", 2),
     {Cause::Kind::system_console},
     "zeq-mon: error 68: kiss:/dev/console is the system console, not a serial port (set "
     "ZEQ_COM2 to the TNC's device, such as /dev/ttyS0 or /dev/ttyUSB0)"},
    {Program::monitor,
     68,
     link("/dev/tty"),
     {Cause::Kind::own_terminal},
     "zeq-mon: error 68: /dev/tty is the program's own terminal, not a serial port (set ZEQ_COM1 "
     "to the TNC's device, such as /dev/ttyS0 or /dev/ttyUSB0)"},
    {Program::monitor,
     68,
     link("/dev/ptmx"),
     {Cause::Kind::pty_multiplexer},
     "zeq-mon: error 68: /dev/ptmx is the pseudo-terminal multiplexer, not a serial port (set "
     "ZEQ_COM1 to the TNC's device, such as /dev/ttyS0 or /dev/ttyUSB0)"},
    // The configuration named by its whole path keeps its hint.
    {Program::monitor,
     53,
     file("/var/lib/zeq-mon/ZEQ-MON.CFG"),
     {},
     "zeq-mon: error 53: no /var/lib/zeq-mon/ZEQ-MON.CFG (run zeq-cfg in that directory, or start "
     "zeq-mon in the directory that holds ZEQ-MON.CFG)"},
    {Program::monitor,
     95,
     file("/var/lib/zeq-mon/ZEQ-MON.CFG"),
     {},
     "zeq-mon: error 95: not enough lines in /var/lib/zeq-mon/ZEQ-MON.CFG (run zeq-cfg again)"},
};

// The words are partly built from pieces of the address. For tcp:[fe80::1]:4001 the host is shown
// without its brackets, as fe80::1, while the full address keeps them; for kiss-tcp:[::1]:8010 the
// hint takes 8010 as the KISSPORT. Rows with IPv6 addresses guard against splitting at the first
// colon.
TEST(ErrorWords, EachCauseGivesItsLine) {
  for (const CauseCase& c : cause_cases) {
    // The cause is not in the trace. If two rows ever share a code and a name, only the expected
    // line in the failure message tells them apart.
    SCOPED_TRACE(std::to_string(c.code) + " " + c.subject.name);
    EXPECT_EQ(error_line(c.program, c.code, c.subject, c.cause), c.line);
  }
}

// The line of a raised error carries its cause, and reports a lost link as 57.
TEST(ErrorWords, TheLineOfARaisedError) {
  // Here the code, cause and subject travel inside an Error, and about() adds the subject after
  // construction, as a step further out would. The two-argument error_line must draw all three
  // from it and give the same line as the matching row of cause_cases.
  Error refused(68, 1, {Cause::Kind::refused});
  refused.about(link("kiss-tcp:127.0.0.1:8001"));
  EXPECT_EQ(error_line(Program::monitor, refused),
            "zeq-mon: error 68: kiss-tcp:127.0.0.1:8001 refuses the connection (is Dire Wolf "
            "running, with KISSPORT 8001?)");
  // The error is raised as err::link_gone, but the user must see the number 57, and for a tcp:
  // address the words about a closed connection and not those about a line error.
  Error gone(err::link_gone, 1);
  gone.about(link("tcp:192.0.2.7:4001"));
  EXPECT_EQ(error_line(Program::monitor, gone),
            "zeq-mon: error 57: the TNC at tcp:192.0.2.7:4001 closed the connection");
}

// The few words of a failed try, as a wait's line gives them.
TEST(ErrorWords, FailureReasons) {
  // There is no program in the row because the reason is a fragment to be set into another line:
  // it carries neither the program's name nor "error" and a number.
  struct ReasonCase {
    int code;
    Subject subject;
    Cause cause;
    const char* reason;
  };
  // With no cause given, the form of the address still decides for code 68: tcp:radio.lan:4001
  // gives "nothing answers", while /dev/ttyUSB9 and kiss:/dev/ttyACM9 give "no such device", since
  // kiss: leads to a device and not to a host.
  const ReasonCase reasons[] = {
      {68, link("kiss-tcp:127.0.0.1:8002"), {Cause::Kind::refused}, "connection refused"},
      {68,
       link("kiss-tcp:locahost:8001"),
       {Cause::Kind::host_not_found},
       "host name locahost not found"},
      {68, link("tcp:192.0.2.7:4001"), {Cause::Kind::timed_out}, "no answer within 10 seconds"},
      {68, link("tcp:10.9.9.9:4001"), {Cause::Kind::unreachable}, "network unreachable"},
      {68, link("tcp:radio.lan:4001"), {Cause::Kind::lookup_failed}, "no name server answered"},
      {68, link("tcp:radio.lan:4001"), {}, "nothing answers"},
      {68, link("/dev/ttyUSB9"), {}, "no such device"},
      {68, link("kiss:/dev/ttyACM9"), {}, "no such device"},
      {68,
       link("/dev/tty1"),
       {Cause::Kind::virtual_console},
       "a virtual console, not a serial port"},
      {68,
       link("/dev/console"),
       {Cause::Kind::system_console},
       "the system console, not a serial port"},
      {68,
       link("/dev/tty"),
       {Cause::Kind::own_terminal},
       "the program's own terminal, not a serial port"},
      {68,
       link("/dev/ptmx"),
       {Cause::Kind::pty_multiplexer},
       "the pseudo-terminal multiplexer, not a serial port"},
      {75, link("/dev/ttyUSB0"), {}, "no permission to open it"},
      {75,
       link("/dev/ttyUSB0"),
       {Cause::Kind::not_readable, "user zeq", "dialout"},
       "cannot be read by user zeq (the device's group is dialout)"},
      {55, link("/dev/ttyUSB0"), {}, "in use by another program"},
      {24, link("/dev/ttyUSB0"), {}, "no handshake (CTS and DSR not on)"},
      {err::link_gone,
       link("/dev/ttyUSB0"),
       {},
       "a line error on the serial port (an overrun, a framing error or a break)"},
  };
  for (const ReasonCase& c : reasons) {
    Error error(c.code, 1, c.cause);
    // The subject has to be set before the reason is asked for, because some reasons depend on it:
    // "host name locahost not found" takes the host out of the address, and the two meanings of 68
    // without a cause are told apart by its form.
    error.about(c.subject);
    // The name is added to the failure message because many rows share code 68, and the reason
    // alone would not say which address was tried.
    EXPECT_EQ(failure_reason(error), c.reason) << c.subject.name;
  }
}

// In the journal a file is named by its whole path; device names and links
// stay as they are.
TEST(ErrorWords, NamesMadeWhole) {
  // The directory and the name are joined with a slash when the directory does not end in one. The
  // comparison is between whole subjects, so the kind and the other fields must come through
  // unchanged as well.
  EXPECT_EQ(in_directory(file("spots.log"), "/var/lib/zeq-mon"),
            file("/var/lib/zeq-mon/spots.log"));
  // Two details of the join: a leading ./ is dropped, and the slash that ends /srv/ is not
  // doubled, so the result is /srv/logs/all.log and not /srv/.//logs/all.log or the like.
  EXPECT_EQ(in_directory(file("./logs/all.log"), "/srv/"), file("/srv/logs/all.log"));
  // A path that is already absolute is returned as it is; putting the directory in front would
  // name a different file.
  EXPECT_EQ(in_directory(file("/var/log/zeq-mon/all.log"), "/srv"),
            file("/var/log/zeq-mon/all.log"));
  // LPT1: has the kind of a file but names a device, so the kind alone cannot decide whether to
  // add the directory; the name has to be looked at too.
  EXPECT_EQ(in_directory(file("LPT1:"), "/srv"), file("LPT1:"));
  // An empty name must stay empty. Joined to the directory it would become /srv/, and the line for
  // code 64 could no longer say that the file name is empty.
  EXPECT_EQ(in_directory(file(""), "/srv"), file(""));
  EXPECT_EQ(in_directory(link("/dev/ttyS0"), "/srv"), link("/dev/ttyS0"));
}

// A failure passes outwards through each with_subject on its way, and the nearest one knows best
// what failed. The first to see an error without a subject names it, and those further out must
// leave that name alone. The two cases differ only in whether an inner name exists.
TEST(ErrorSubject, TheInnermostNameIsKept) {
  try {
    // The error leaves raise() without a name, gets the link from the inner call, and then meets
    // the outer call with a file. If the outer one overwrote it, a missing device would be
    // reported as a fault of outer.log.
    with_subject(file("outer.log"),
                 [] { with_subject(link("/dev/ttyUSB0", 2), [] { raise(68); }); });
    // Reached only if no exception came. Without it the test would pass when nothing is raised,
    // since every check on the error sits in the catch block.
    FAIL() << "nothing raised";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), 68);
    // Port 2 is used on purpose in the comparison: it differs from the default of link(), so a
    // subject rebuilt from the name alone would not be equal.
    EXPECT_EQ(error.subject(), link("/dev/ttyUSB0", 2));
  }
  try {
    // With a single level there is no inner name to keep, so the file must be attached. This
    // guards against a with_subject that passes errors on without naming them, which the nested
    // case above would not show for the outer call.
    with_subject(file("outer.log"), [] { raise(61); });
    FAIL() << "nothing raised";
  } catch (const Error& error) {
    EXPECT_EQ(error.subject(), file("outer.log"));
  }
  // A step that succeeds hands its value through unchanged.
  EXPECT_EQ(with_subject(file("x"), [] { return 42; }), 42);
}

}  // namespace
}  // namespace zeq
