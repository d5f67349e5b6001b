// The wait's lines: the reasons told, and when, decide whether a failed try
// writes one.
#include "wait_report.h"

#include <algorithm>

#include "error_words.h"

namespace zeq {

std::string wait_line(const Error& error, Clock::duration next_try) {
  using std::chrono::seconds;
  const auto whole = std::chrono::ceil<seconds>(std::max(next_try, next_try.zero())).count();
  const Subject& subject = error.subject();
  const std::string link =
      subject.kind == Subject::Kind::none ? std::string("the TNC") : error_name(subject.name);
  return std::string(program_name(Program::monitor)) + ": waiting for " + link + ": " +
         failure_reason(error) + "; next try in " + std::to_string(whole) + " s";
}

std::optional<std::string> WaitReport::failed(const Error& error, Clock::time_point now,
                                              Clock::duration next_try) {
  // Reasons told long enough ago are forgotten, so the list stays as short
  // as the reasons of the last ten minutes.
  std::erase_if(told_, [&](const Told& t) { return now - t.when >= repeat_after_; });
  const auto same = [&](const Told& t) {
    return t.code == error.code() && t.cause == error.cause().kind && t.subject == error.subject();
  };
  if (std::any_of(told_.begin(), told_.end(), same)) return std::nullopt;
  told_.push_back({error.code(), error.cause().kind, error.subject(), now});
  return wait_line(error, next_try);
}

std::chrono::seconds retry_pause(int tries) {
  // 1, 2, 4, 8, 16, then 30 s for good; the shift stops before it could overflow.
  if (tries >= 5) return max_retry_pause;
  return std::min(max_retry_pause, first_retry_pause * (1 << std::max(tries, 0)));
}

}  // namespace zeq
