// What a program file's first bytes say it is, the words for a start that
// failed, and the pace at which a recurring fault is told.
#include "program_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "report_throttle.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;

TEST(ProgramHead, ScriptsBinariesAndText) {
  ProgramHead head = program_head("#!/bin/sh -e\necho\n");
  EXPECT_EQ(head.kind, ProgramHead::Kind::script);
  EXPECT_EQ(head.interpreter, "/bin/sh");
  EXPECT_FALSE(head.carriage_return);

  head = program_head("#! /usr/bin/python3\r\nprint()\r\n");
  EXPECT_EQ(head.interpreter, "/usr/bin/python3\r");
  EXPECT_TRUE(head.carriage_return);

  EXPECT_EQ(program_head("\x7f"
                         "ELF\x02\x01")
                .kind,
            ProgramHead::Kind::binary);
  EXPECT_EQ(program_head("echo hello\n").kind, ProgramHead::Kind::text);
  EXPECT_EQ(program_head(std::string("\x01\x00junk", 6)).kind, ProgramHead::Kind::other);
  EXPECT_EQ(program_head("").kind, ProgramHead::Kind::empty);
}

TEST(StartFaultWords, EachCauseInWordsAnOperatorMendsItBy) {
  const ProgramHead cr = program_head("#!/bin/sh\r\n");
  const ProgramHead missing = program_head("#!/opt/none/bin/tclsh\n");
  struct Case {
    StartFault fault;
    ProgramHead head;
    bool exists, interpreter;
    std::string words;
  };
  const Case cases[] = {
      {StartFault::bad_format, program_head("echo\n"), true, false,
       "it has no #! line (a script must begin with one, such as #!/bin/sh)"},
      {StartFault::bad_format,
       program_head("\x7f"
                    "ELF"),
       true, false,
       "it is not a program this machine can run (built for another machine, or damaged)"},
      {StartFault::missing, cr, true, false,
       "its #! line ends in a CR (the file was saved with DOS line ends; dos2unix mends it)"},
      {StartFault::missing, missing, true, false,
       "its interpreter /opt/none/bin/tclsh is not there"},
      {StartFault::missing, missing, false, false, "it is not there"},
      {StartFault::denied, program_head("echo\n"), true, false,
       "it may not be executed (permissions, or a file system mounted noexec)"},
      {StartFault::other, program_head("echo\n"), true, false, "Argument list too long"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(start_fault_words(c.fault, c.head, c.exists, c.interpreter, "Argument list too long"),
              c.words);
  }
  // An interpreter's name is shown, not obeyed.
  EXPECT_EQ(
      start_fault_words(StartFault::missing, program_head("#!/bin/\x1b[2J\n"), true, false, ""),
      "its interpreter /bin/\\x1b[2J is not there");
}

TEST(ReportThrottle, FirstAtOnceThenAtMostOnceAnIntervalWithTheCount) {
  ReportThrottle throttle(10min);
  const auto t0 = Clock::time_point{} + 1h;
  EXPECT_FALSE(throttle.due());
  EXPECT_TRUE(throttle.happened(t0));
  EXPECT_EQ(throttle.take(t0), 1u);
  EXPECT_FALSE(throttle.due());
  EXPECT_FALSE(throttle.happened(t0 + 1min));
  EXPECT_FALSE(throttle.happened(t0 + 2min));
  EXPECT_EQ(throttle.held(), 2u);
  EXPECT_EQ(throttle.due(), t0 + 10min);
  EXPECT_EQ(throttle.take(t0 + 10min), 2u);
  // Quiet for longer than the interval: the next is told at once.
  EXPECT_TRUE(throttle.happened(t0 + 40min));
  EXPECT_EQ(throttle.take(t0 + 40min), 1u);
}

}  // namespace
}  // namespace zeq
