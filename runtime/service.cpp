// The service's state, its feed and the silence of its link; see service.h.
#include "service.h"

#include <cstdlib>
#include <utility>

#include "error_words.h"
#include "port_map.h"
#include "text.h"
#include "tnc_link.h"
#include "wait_report.h"

namespace zeq {

// The spot feed's listener and clients.
class Service::FeedSockets : public Source {
 public:
  explicit FeedSockets(SpotFeed& feed) : feed_(feed) {}
  // The feed has several descriptors, so the single one is declined with -1 and poll_fds()
  // supplies them instead.
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  void poll_fds(bool, std::vector<pollfd>& into) const override {
    pollfd fds[SpotFeed::max_fds];
    const std::size_t count = feed_.poll_fds(fds);
    // Appended, so what the vector already holds stays; just the `count` entries the feed filled
    // are taken from the array.
    into.insert(into.end(), fds, fds + count);
  }
  std::optional<Clock::time_point> deadline(bool) const override { return feed_.deadline(); }
  void on_ready(short, Clock::time_point) override {}
  void on_ready(std::span<const pollfd> ready, Clock::time_point now) override {
    feed_.service(ready.data(), ready.size(), now);
  }

 private:
  SpotFeed& feed_;
};

// The next try to listen for a feed that could not listen yet.
class Service::FeedRetry : public Source {
 public:
  explicit FeedRetry(Service& s) : s_(s) {}
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override {
    // Without a request there is nothing to try: once the feed listens or the service closes, this
    // source stays in the loop but never wakes it.
    if (!s_.feed_request_) return std::nullopt;
    return s_.feed_next_try_;
  }
  void on_ready(short, Clock::time_point now) override {
    if (s_.feed_request_ && now >= s_.feed_next_try_) s_.try_feed(now);
  }

 private:
  Service& s_;
};

// Without a screen: a link that has delivered nothing for a long time is
// told once, until it delivers again.
class Service::SilenceWatch : public Source {
 public:
  explicit SilenceWatch(Service& s) : s_(s) {}
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override {
    // Asked for afresh at each call and never kept, since the function gives null while there is
    // no link.
    const TncLink* link = s_.link_();
    if (!link || link->released()) return std::nullopt;
    const Clock::time_point delivered = link->delivered_at();
    // The last delivery serves as the mark. With a limit of 600 s and a delivery at 12:00:00, the
    // line is due at 12:10:00; once told, no deadline remains until delivered_at() changes, which
    // arms the watch again by itself.
    if (s_.silence_told_ == delivered) return std::nullopt;
    return delivered + s_.silence_after_;
  }
  void on_ready(short, Clock::time_point now) override {
    const std::optional<Clock::time_point> due = deadline(true);
    if (!due || now < *due) return;
    // A due time exists only with a link, so the pointer is not null here.
    const TncLink& link = *s_.link_();
    s_.silence_told_ = link.delivered_at();
    const Subject subject{Subject::Kind::link, device_for_port(link.port()), link.port()};
    s_.console_.say(silent_link_line(subject, link.kiss_link(), s_.silence_after_),
                    Console::Said::journal);
  }

 private:
  Service& s_;
};

Service::Service(EventLoop& loop, Console& console, std::unique_ptr<SpotFeed> feed,
                 std::function<const TncLink*()> link)
    : loop_(loop), console_(console), feed_(std::move(feed)), link_(std::move(link)) {
  if (feed_) serve_feed();
  if (!console_.has_screen()) {
    silence_after_ = silence_time_setting(std::getenv("ZEQ_SILENCE"));
    auto watch = std::make_unique<SilenceWatch>(*this);
    loop_.add(*watch);
    sources_.push_back(std::move(watch));
  }
  // A member, not one of sources_, so close() takes it out of the loop rather than the
  // destructor's walk.
  if (notify_.enabled()) loop_.add(notify_);
}

Service::~Service() {
  // Does nothing if the program's end has closed the service already. The sources then leave the
  // loop before sources_ frees them.
  close();
  for (const auto& source : sources_) loop_.remove(*source);
}

// Needs feed_ set: the source keeps a reference to the feed itself. The plain pointer lets close()
// find this one source among sources_.
void Service::serve_feed() {
  auto sockets = std::make_unique<FeedSockets>(*feed_);
  feed_sockets_ = sockets.get();
  loop_.add(*sockets);
  sources_.push_back(std::move(sockets));
}

namespace {

std::string feed_wait_line(const SpotFeed::Request& request, std::string_view why,
                           std::chrono::seconds next_try) {
  // The value and the host it names are shown escaped, as at a refusal.
  return std::string(program_name(Program::monitor)) +
         ": ZEQ_FEED=" + shown_value(request.setting) + ": " + shown_value(why) +
         "; the monitor goes on without the spot feed, next try in " +
         std::to_string(next_try.count()) + " s";
}

}  // namespace

void Service::listen_later(SpotFeed::Request request) {
  // One feed at most, and none once the service has closed.
  if (feed_ || closed_) return;
  feed_tries_ = 0;
  feed_next_try_ = Clock::now() + retry_pause(feed_tries_);
  feed_told_ = request.first_failure;
  console_.say(feed_wait_line(request, feed_told_, retry_pause(feed_tries_)),
               Console::Said::journal);
  // Moved only now, since the line above is made from it; from here on feeds() is true and the
  // retry has a deadline.
  feed_request_ = std::move(request);
  auto retry = std::make_unique<FeedRetry>(*this);
  loop_.add(*retry);
  sources_.push_back(std::move(retry));
}

void Service::answer_dxcc(std::function<std::optional<std::size_t>(std::string_view)> place,
                          FeedEntityFinder find) {
  dxcc_place_ = std::move(place);
  dxcc_find_ = std::move(find);
  // Passed as copies: the members stay filled for a feed that try_feed() opens later.
  if (feed_) feed_->answer_dxcc(dxcc_place_, dxcc_find_);
}

void Service::try_feed(Clock::time_point now) {
  // Refers into feed_request_, so the request may be reset only after its last use below.
  const SpotFeed::Request& request = *feed_request_;
  std::string why;
  std::unique_ptr<SpotFeed> feed = SpotFeed::listen(request.address, why, request.login_time);
  if (!feed) {
    ++feed_tries_;
    // Counted from this try, not from when it was due, so a late turn of the loop does not shorten
    // the pause.
    feed_next_try_ = now + retry_pause(feed_tries_);
    // A reason told already is not told again at each try.
    if (why != feed_told_) {
      // Only the latest reason is remembered: reasons A, A, B, A give lines for the first A, for B
      // and for the last A.
      feed_told_ = why;
      console_.say(feed_wait_line(request, why, retry_pause(feed_tries_)), Console::Said::journal);
    }
    return;
  }
  feed_ = std::move(feed);
  if (dxcc_place_) feed_->answer_dxcc(dxcc_place_, dxcc_find_);
  serve_feed();
  console_.say(std::string(program_name(Program::monitor)) +
                   ": ZEQ_FEED=" + shown_value(request.setting) + ": the spot feed listens on " +
                   SpotFeed::address_text(request.address),
               Console::Said::journal);
  // Ends the retries. The FeedRetry whose on_ready() is running this call stays in sources_,
  // merely without a deadline.
  feed_request_.reset();
}

void Service::link_state(LinkState state) {
  status_.link = state;
  update_status();
}

void Service::spot_seen() {
  ++status_.seen;
  update_status();
}

void Service::spot_shown(std::string_view line) {
  ++status_.shown;
  status_.last = line;
  update_status();
}

void Service::update_status() {
  // The text is built only when there is someone to send it to; the counts are kept either way.
  if (notify_.enabled()) notify_.status(status_text(status_));
}

void Service::run_end_step() {
  if (!at_end_step_) return;
  const std::function<void()> step = std::move(at_end_step_);
  // Cleared before the call, so the step runs once even if it leads back here, and a new step that
  // it sets is not wiped out.
  at_end_step_ = nullptr;
  step();
}

void Service::close() {
  if (closed_) return;
  closed_ = true;
  // Out of the loop before the feed is destroyed, because the source would otherwise poll through
  // a dangling reference.
  if (feed_sockets_) loop_.remove(*feed_sockets_);
  feed_sockets_ = nullptr;
  feed_.reset();
  // Drops a feed still waiting to listen, so that no later try opens one after the close.
  feed_request_.reset();
  notify_.stopping();
  loop_.remove(notify_);
}

}  // namespace zeq
