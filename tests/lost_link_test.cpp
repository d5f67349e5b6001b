// The monitor's rules for a TNC link that has gone: the pauses between the
// tries to reopen it, and the code the operator sees where a loss is not
// waited out.
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "monitor.h"

namespace zeq {
namespace {

using std::chrono::seconds;

TEST(RetryPause, OneSecondDoublingToThirtyWithoutEnd) {
  const std::vector<seconds> want = {seconds(1),  seconds(2),  seconds(4),  seconds(8),
                                     seconds(16), seconds(30), seconds(30), seconds(30)};
  for (std::size_t tries = 0; tries < want.size(); ++tries) {
    EXPECT_EQ(monitor::retry_pause(static_cast<int>(tries)), want[tries]) << tries;
  }
  // Days of tries never overflow into a short or negative pause.
  for (int tries : {31, 32, 63, 1000000, 2147483647}) {
    EXPECT_EQ(monitor::retry_pause(tries), seconds(30)) << tries;
  }
}

TEST(ReportedCode, ALostLinkIsALineErrorAndEveryOtherCodeStands) {
  EXPECT_EQ(reported_code(err::link_gone), err::line_error);
  for (int code : {err::line_error, err::no_device, err::buffer_overflow, err::handshake_timeout,
                   err::bad_name, 99}) {
    EXPECT_EQ(reported_code(code), code);
  }
}

}  // namespace
}  // namespace zeq
