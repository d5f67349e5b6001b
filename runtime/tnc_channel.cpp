// The TNC channel: the link with its spot lines.
#include "tnc_channel.h"

#include <utility>

namespace zeq {

Task<> TncChannel::open(const PortSettings& settings, StepWait& waiter,
                        const std::function<bool()>& stop, bool for_feed, Where where) {
  link_ = co_await TncLink::open(settings, waiter, stop, for_feed || keep_lines_, where);
  loop_.add(*link_);
}

TncLink& TncChannel::usable(Where where) {
  // The channel outlives its link: between a loss and the return there is none.
  if (!link_ || link_->released()) raise(err::link_gone, where);
  return *link_;
}

void TncChannel::keep_spot_lines() {
  keep_lines_ = true;
  if (link_) link_->keep_lines(true);
}

std::optional<std::string> TncChannel::read(SpotFeed* feed, bool& kind_hint, Where where) {
  TncLink& link = usable(where);
  std::optional<std::string> item = link.try_read_item(where);
  if (feed || !takers_.empty()) pass_lines(feed);
  if (link.take_kind_hint()) kind_hint = true;
  return item;
}

bool TncChannel::serve_spot(std::string_view item, std::function<void(const std::string&)> then,
                            SpotFeed* feed) {
  if (!(feed || then) || !(feed || keep_lines_) || !link_ || link_->released()) return false;
  link_->shown(item);
  takers_.push_back(std::move(then));
  pass_lines(feed);
  return true;
}

void TncChannel::serve_notice(std::string_view item, SpotFeed* feed) {
  if (!feed || !link_ || link_->released()) return;
  link_->noticed(item);
  pass_lines(feed);
}

void TncChannel::pass_lines(SpotFeed* feed) {
  if (!link_) return;
  // Each shown item gives exactly one line, in order, until the link's
  // lines are forgotten (its release or close), when the entries go too.
  for (const TncLink::PassedLine& line : link_->take_passed_lines()) {
    if (line.notice) {
      if (feed) feed->publish_notice(line.text);
      continue;
    }
    std::function<void(const std::string&)> then;
    if (!takers_.empty()) {
      then = std::move(takers_.front());
      takers_.pop_front();
    }
    if (feed) feed->publish(line.text);
    if (then) then(line.text);
  }
}

void TncChannel::drop() {
  if (link_) link_->drop();
}

std::optional<std::string> TncChannel::release() {
  if (!link_) return std::nullopt;
  // The cut line is never passed on, nor joined to what comes after.
  takers_.clear();
  return link_->release();
}

Task<> TncChannel::reopen(StepWait& waiter, const std::function<bool()>& stop, Where where) {
  if (!link_) raise(err::not_open, where);
  co_await link_->reopen(waiter, stop, where);
}

void TncChannel::close() {
  takers_.clear();
  if (!link_) return;
  loop_.remove(*link_);
  link_.reset();
}

}  // namespace zeq
