// What a wait for the TNC tells the journal: each failed try to open the
// link that gives a reason not told lately writes one line on standard error
// ("zeq-mon: waiting for kiss-tcp:127.0.0.1:8002: connection refused; next
// try in 8 s"), and a reason already told is told again at most every ten
// minutes, so a night's wait for a TNC that is off writes a few lines, not
// thousands. Pure: fed each failure and the time, it gives the line or nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "error.h"

namespace zeq {

class WaitReport {
 public:
  explicit WaitReport(Clock::duration repeat_after = std::chrono::minutes(10))
      : repeat_after_(repeat_after) {}

  // One try failed with `error` (its code, cause and subject, as the link's
  // open raised it) at `now`, and the next try comes after `next_try`. The
  // line to write then, without a line end, when the reason is new or was
  // last told `repeat_after` or longer ago; nothing otherwise. Never fails.
  std::optional<std::string> failed(const Error& error, Clock::time_point now,
                                    Clock::duration next_try);

  // The TNC is back: the next wait starts with nothing told.
  void link_back() { told_.clear(); }

 private:
  struct Told {
    int code;
    Cause::Kind cause;
    Subject subject;
    Clock::time_point when;
  };
  Clock::duration repeat_after_;
  std::vector<Told> told_;  // the reasons told within repeat_after_, one entry each
};

// The pause before a try to open again what could not be opened (the TNC's
// link, the spot feed's address), after `tries` failed tries: 1 s, doubling
// up to 30 s, and 30 s from then on.
inline constexpr std::chrono::seconds first_retry_pause{1};
inline constexpr std::chrono::seconds max_retry_pause{30};
std::chrono::seconds retry_pause(int tries);

// "zeq-mon: waiting for LINK: REASON; next try in N s", N the whole seconds
// of `next_try` rounded up.
std::string wait_line(const Error& error, Clock::duration next_try);

}  // namespace zeq
