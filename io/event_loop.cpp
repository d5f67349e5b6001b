// The one poll(2) over the sources.
#include "event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zeq {

void EventLoop::add(Source& source) {
  if (!holds(source)) sources_.push_back(&source);
}

void EventLoop::remove(Source& source) {
  // Left as a hole while a round may be walking the table; squeezed out at
  // the start of the next.
  std::replace(sources_.begin(), sources_.end(), &source, static_cast<Source*>(nullptr));
}

bool EventLoop::holds(const Source& source) const {
  return std::find(sources_.begin(), sources_.end(), &source) != sources_.end();
}

// Marks the loop as turning for as long as it lives; a second one while the
// first lives is the fault the header describes.
class EventLoop::Entry {
 public:
  explicit Entry(EventLoop& loop) : loop_(loop) {
    if (loop_.turning_) {
      std::fputs("zeq: the loop was entered from inside itself\n", stderr);
      std::abort();
    }
    loop_.turning_ = true;
  }
  ~Entry() { loop_.turning_ = false; }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

 private:
  EventLoop& loop_;
};

void EventLoop::run_once(Clock::time_point deadline) {
  const Entry entry(*this);
  turn(deadline);
}

void EventLoop::turn(Clock::time_point deadline) {
  std::erase(sources_, nullptr);
  const bool blocking = deadline > Clock::now();
  Clock::time_point until = deadline;
  for (Source* source : sources_) {
    if (auto due = source->deadline(blocking)) until = std::min(until, *due);
  }
  int timeout_ms = 0;
  if (blocking) {
    if (until == Clock::time_point::max()) {
      timeout_ms = -1;
    } else {
      const auto left = until - Clock::now();
      // Rounded up, so that a wait never ends before its deadline and loops.
      timeout_ms = left <= Clock::duration::zero()
                       ? 0
                       : static_cast<int>(std::min<long long>(
                             std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
    }
  }
  if (timeout_ms != 0) {
    // A source may change what it waits on as it prepares (the terminal's
    // output gains bytes to write), so the table is built after.
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i]) sources_[i]->before_sleep();
    }
  }
  // Each source's descriptors, taken at the same moment as the copy of the
  // sources, with where its part of the table begins and ends.
  std::vector<Polled>& polled = polled_;
  std::vector<pollfd>& fds = fds_;
  polled.clear();
  fds.clear();
  for (Source* source : sources_) {
    if (!source) continue;
    const std::size_t first = fds.size();
    source->poll_fds(blocking, fds);
    polled.push_back({source, first, fds.size(), source->deadline(blocking)});
  }
  // A signal (EINTR) or a failed poll reports nothing; the deadlines still run.
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
    for (pollfd& entry : fds) entry.revents = 0;
  }
  const auto now = Clock::now();
  for (const Polled& entry : polled) {
    // A source removed by one that ran before it in this round is skipped.
    if (!holds(*entry.source)) continue;
    const std::span<const pollfd> own(fds.data() + entry.first, entry.end - entry.first);
    const bool ready = std::any_of(own.begin(), own.end(),
                                   [](const pollfd& p) { return p.fd >= 0 && p.revents != 0; });
    if (ready || (entry.due && now >= *entry.due)) entry.source->on_ready(own, now);
  }
}

bool EventLoop::run_until(const std::function<bool()>& done, Clock::time_point deadline) {
  const Entry entry(*this);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    turn(deadline);
  }
}

}  // namespace zeq
