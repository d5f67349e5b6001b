// The lines of a wait for the TNC: a new reason is told at once, the same
// reason again only after ten minutes, and a link that came back starts the
// next wait afresh. Time is the test's own.
#include "wait_report.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zeq {
namespace {

using namespace std::chrono_literals;
using Kind = Cause::Kind;

Error failure(int code, Kind cause, std::string link) {
  Error error(code, 1, {cause});
  error.about({Subject::Kind::link, std::move(link), 1});
  return error;
}

const Error refused = failure(68, Kind::refused, "kiss-tcp:127.0.0.1:8002");
const Error not_found = failure(68, Kind::host_not_found, "kiss-tcp:locahost:8001");
const Error timed_out = failure(68, Kind::timed_out, "tcp:192.0.2.7:4001");
const Error no_device = failure(68, Kind::unknown, "/dev/ttyUSB9");
const Error other_port = failure(68, Kind::refused, "kiss-tcp:127.0.0.1:8003");

TEST(WaitLine, SaysTheLinkTheReasonAndTheNextTry) {
  struct Case {
    const Error* error;
    Clock::duration next_try;
    const char* line;
  };
  const Error blank = failure(68, Kind::refused, "kiss-tcp:127.0.0.1:8002 ");
  const Error control = failure(68, Kind::unknown, "/dev/tty\x1b[2J");
  const Case cases[] = {
      {&refused, 8s,
       "zeq-mon: waiting for kiss-tcp:127.0.0.1:8002: connection refused; next try in 8 s"},
      {&not_found, 8s,
       "zeq-mon: waiting for kiss-tcp:locahost:8001: host name locahost not found; next try in 8 "
       "s"},
      {&timed_out, 10s,
       "zeq-mon: waiting for tcp:192.0.2.7:4001: no answer within 10 seconds; next try in 10 s"},
      {&no_device, 8s, "zeq-mon: waiting for /dev/ttyUSB9: no such device; next try in 8 s"},
      // Part of a second counts as a whole one; a try already due is in 0 s.
      {&refused, 7100ms,
       "zeq-mon: waiting for kiss-tcp:127.0.0.1:8002: connection refused; next try in 8 s"},
      {&refused, -1s,
       "zeq-mon: waiting for kiss-tcp:127.0.0.1:8002: connection refused; next try in 0 s"},
      {&blank, 8s,
       "zeq-mon: waiting for 'kiss-tcp:127.0.0.1:8002 ': connection refused; next try in 8 s"},
      {&control, 8s, "zeq-mon: waiting for /dev/tty\\x1b[2J: no such device; next try in 8 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(wait_line(*c.error, c.next_try), c.line);
}

// Tries every 8 s, each with its reason and time; the lines that come out.
TEST(WaitReport, NewReasonsAtOnceTheSameOnlyAfterTenMinutes) {
  struct Try {
    Clock::duration at;
    const Error* error;
    bool told;
  };
  const Try tries[] = {
      {0s, &refused, true},   // the first try of the wait
      {8s, &refused, false},  // the same reason
      {16s, &refused, false},
      {24s, &not_found, true},  // a new reason: at once
      {32s, &not_found, false},
      {40s, &refused, false},    // told 40 s ago
      {48s, &other_port, true},  // another address is another reason
      {56s, &timed_out, true},
      {9min + 59s, &refused, false},  // just under ten minutes after it was told
      {10min, &refused, true},        // ten minutes on: told again
      {10min + 8s, &refused, false},
      {10min + 16s, &not_found, false},  // told at 24 s: 9 min 52 s ago
      {10min + 24s, &not_found, true},   // ten minutes on
      {20min + 8s, &refused, true},
  };
  WaitReport report;
  const Clock::time_point start{1h};
  for (const Try& t : tries) {
    const std::optional<std::string> line = report.failed(*t.error, start + t.at, 8s);
    EXPECT_EQ(line.has_value(), t.told)
        << std::chrono::duration_cast<std::chrono::seconds>(t.at).count()
        << " s: " << t.error->subject().name;
    if (line) {
      EXPECT_EQ(*line, wait_line(*t.error, 8s));
    }
  }
}

// A link that came back and was lost again tells its reason at once, even
// within ten minutes of the last time.
TEST(WaitReport, ALinkBackStartsTheNextWaitAfresh) {
  WaitReport report;
  const Clock::time_point start{1h};
  EXPECT_TRUE(report.failed(refused, start, 8s));
  EXPECT_FALSE(report.failed(refused, start + 8s, 8s));
  report.link_back();
  EXPECT_TRUE(report.failed(refused, start + 60s, 8s));
  EXPECT_FALSE(report.failed(refused, start + 68s, 8s));
}

// The repeat limit is the report's own: a night of tries every 8 s (4500
// tries in ten hours) with the one reason writes a line per ten minutes.
TEST(WaitReport, ANightOfOneReasonWritesALinePerTenMinutes) {
  WaitReport report;
  const Clock::time_point start{1h};
  int lines = 0;
  for (int i = 0; i < 4500; ++i) {
    if (report.failed(refused, start + i * 8s, 8s)) ++lines;
  }
  EXPECT_EQ(lines, 60);
}

}  // namespace
}  // namespace zeq
