// The TNC channel: the link with its spot lines, on its channel.
#include "tnc_channel.h"

#include <utility>

#include "error_words.h"
#include "link_kind.h"
#include "link_state.h"
#include "port_string.h"

namespace zeq {

Subject TncChannel::link_subject(int port) {
  return Subject{Subject::Kind::link, device_for_port(port), port};
}

Task<> TncChannel::open(std::string_view port_string, int channel, Where where) {
  if (!std::holds_alternative<std::monostate>(channels_.at(channel, where))) {
    raise(err::already_open, where);
  }
  // A port already in use is refused before its settings are looked at, so a
  // log named plainly "COM1:" while the TNC is on COM1 is 55, not a bad name.
  if (link_) raise(err::already_open, where);
  const PortSettings settings =
      with_subject(Subject{Subject::Kind::port_string, std::string(port_string)},
                   [&] { return parse_port_string(port_string, where); });
  Subject link = link_subject(settings.port);
  service_.link_address(link.name);
  // F10 cuts a connect or a handshake short.
  const std::function<bool()> f10 = [this] { return console_.f10_pending(); };
  link_ = co_await awaiting_with_subject(
      link, TncLink::open(settings, waiter_, f10, service_.feeds() || keep_lines_, where));
  loop_.add(*link_);
  channels_.at(channel, where) = ChannelTable::TncLinkSlot{};
  channels_.name(channel, std::move(link));
}

void TncChannel::tell_reached(int channel) {
  console_.say(reached_line(channels_.subject(channel)), Console::Said::journal);
  service_.link_state(LinkState::open);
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

bool TncChannel::read(std::string& into, Where where) {
  TncLink& link = usable(where);
  const bool item = link.try_read_item(into, where);
  if (service_.feed() || !takers_.empty()) pass_lines();
  if (link.take_kind_hint()) tell_kind();
  return item;
}

void TncChannel::tell_kind() {
  // On standard error it is the program's line, named as every such line is.
  const std::string words = link_kind_words(link_subject(link_->port()), link_->kiss_link());
  console_.say(
      console_.has_screen() ? words : std::string(program_name(Program::monitor)) + ": " + words,
      Console::Said::everywhere);
}

bool TncChannel::serve_spot(std::string_view item, std::function<void(const std::string&)> then) {
  SpotFeed* feed = service_.feed();
  if (!(feed || then) || !(feed || keep_lines_) || !link_ || link_->released()) return false;
  link_->shown(item);
  takers_.push_back(std::move(then));
  pass_lines();
  return true;
}

void TncChannel::serve_notice(std::string_view item) {
  if (!service_.feed() || !link_ || link_->released()) return;
  link_->noticed(item);
  pass_lines();
}

void TncChannel::pass_lines() {
  if (!link_) return;
  SpotFeed* feed = service_.feed();
  // Each shown item gives exactly one line, in order, until the link's
  // lines are forgotten (its release or close), when the entries go too.
  link_->pass_lines([this, feed](const std::string& line, bool notice) {
    if (notice) {
      if (feed) feed->publish_notice(line);
      return;
    }
    std::function<void(const std::string&)> then;
    if (!takers_.empty()) {
      then = std::move(takers_.front());
      takers_.pop_front();
    }
    if (feed) feed->publish(line);
    if (then) then(line);
  });
}

void TncChannel::lose(int channel, Where where) {
  if (!std::holds_alternative<ChannelTable::TncLinkSlot>(channels_.at(channel, where))) return;
  if (link_) link_->drop();
}

std::optional<std::string> TncChannel::release(int channel, Where where) {
  if (!std::holds_alternative<ChannelTable::TncLinkSlot>(channels_.at(channel, where))) {
    return std::nullopt;
  }
  if (!link_) return std::nullopt;
  // The cut line is never passed on, nor joined to what comes after.
  takers_.clear();
  return link_->release();
}

Task<> TncChannel::reopen(int channel, Where where) {
  if (!std::holds_alternative<ChannelTable::TncLinkSlot>(channels_.at(channel, where))) {
    raise(err::not_open, where);
  }
  if (!link_) raise(err::not_open, where);
  const std::function<bool()> f10 = [this] { return console_.f10_pending(); };
  co_await awaiting_with_subject(channels_.subject(channel), link_->reopen(waiter_, f10, where));
}

void TncChannel::close() {
  takers_.clear();
  if (!link_) return;
  loop_.remove(*link_);
  link_.reset();
}

}  // namespace zeq
