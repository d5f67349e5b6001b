// One spot-feed client's protocol: telnet commands are skipped byte by byte
// so that no negotiation a client starts can end up in its call or its
// commands; everything a client can make the feed hold is bounded (its line,
// its queue), and what it is sent is either a fixed text, its call (checked
// to be letters, digits, "/" and "-") or a spot made safe. A backlog answer
// is a place in the backlog, taken a few KiB at a time as the client takes
// it: a reader gets any answer whole, and the queue bound, which catches a
// client that stops reading, counts only the stream's lines, which wait
// behind the answer, so the spots shown while it goes out follow it.
#include "feed_client.h"

#include <algorithm>

#include "text.h"
#include "watch_list.h"

namespace zeq {

namespace {

constexpr unsigned char bel = 0x07;
constexpr unsigned char tab = 0x09;
constexpr unsigned char lf = 0x0A;
constexpr unsigned char cr = 0x0D;
constexpr unsigned char del = 0x7F;
// Telnet: IAC starts a command; WILL, WONT, DO, DONT take one option byte;
// SB opens a subnegotiation that IAC SE closes.
constexpr unsigned char iac = 255;
constexpr unsigned char will = 251, dont = 254;
constexpr unsigned char sb = 250, se = 240;

bool same_word(std::string_view line, std::string_view word) {
  if (line.size() != word.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (upper_ascii(line[i]) != upper_ascii(word[i])) return false;
  }
  return true;
}

bool leave_word(std::string_view line) {
  return same_word(line, "bye") || same_word(line, "quit");
}

}  // namespace

std::chrono::seconds feed_login_time_setting(const char* text) {
  if (text == nullptr || *text == '\0') return feed_login_time;
  int n = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!is_digit(*c) || n > 3600) return feed_login_time;
    n = n * 10 + (*c - '0');
  }
  if (n < 1 || n > 3600) return feed_login_time;
  return std::chrono::seconds(n);
}

std::string feed_timed_out_text(std::chrono::seconds login_time) {
  const auto n = login_time.count();
  return "No call sign within " + std::to_string(n) + (n == 1 ? " second" : " seconds") +
         "; bye.\r\n";
}

std::string feed_spot_text(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 2);
  for (char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b == bel) continue;
    if (b < 32 && b != tab) {
      text += ' ';
    } else if (b >= del) {
      text += '?';
    } else {
      text += c;
    }
  }
  text += "\r\n";
  return text;
}

bool feed_call_valid(std::string_view call) {
  if (call.empty() || call.size() > 15) return false;
  return std::all_of(call.begin(), call.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '-';
  });
}

namespace {

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

int band_named(std::string_view word) {
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (same_word(word, bands[i].name)) return static_cast<int>(i);
  }
  return -1;
}

bool pattern_word(std::string_view word) {
  return !word.empty() && word.size() <= feed_line_limit &&
         std::all_of(word.begin(), word.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '/' ||
                  c == '*' || c == '?';
         });
}

}  // namespace

std::optional<FeedQuery> feed_query(std::string_view line) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.empty()) return std::nullopt;
  const bool dxcc = same_word(words[0], "sh/dxcc") || same_word(words[0], "show/dxcc");
  if (!dxcc && !same_word(words[0], "sh/dx") && !same_word(words[0], "show/dx")) {
    return std::nullopt;
  }
  FeedQuery query;
  bool counted = false, banded = false, named = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (std::all_of(word.begin(), word.end(), is_digit)) {
      if (counted) return std::nullopt;
      counted = true;
      std::size_t n = 0;
      for (const char c : word) {
        // Past the backlog's size every count means the same; stop before overflow.
        n = std::min(n * 10 + static_cast<std::size_t>(c - '0'), feed_backlog_size);
      }
      query.count = n;
    } else if (same_word(word, "on")) {
      if (banded || i + 1 >= words.size()) return std::nullopt;
      query.band = band_named(words[++i]);
      if (query.band < 0) return std::nullopt;
      banded = true;
    } else if (pattern_word(word)) {
      if (named) return std::nullopt;
      named = true;
      (dxcc ? query.dxcc : query.pattern) = upper_ascii(word);
    } else {
      return std::nullopt;
    }
  }
  if (dxcc && (!named || query.dxcc.find_first_of("*?") != std::string::npos)) {
    return std::nullopt;
  }
  return query;
}

std::optional<std::size_t> feed_backlog_request(std::string_view line) {
  const std::optional<FeedQuery> query = feed_query(line);
  if (!query || !query->pattern.empty() || query->band >= 0 || !query->dxcc.empty()) {
    return std::nullopt;
  }
  return query->count;
}

const std::string& FeedBacklog::add(std::string text, FeedSpotFacts facts) {
  const std::size_t slot = static_cast<std::size_t>(next_ % feed_backlog_size);
  if (ring_.size() < feed_backlog_size) {
    ring_.push_back({std::move(text), std::move(facts)});
  } else {
    ring_[slot] = {std::move(text), std::move(facts)};
  }
  ++next_;
  return ring_[slot].text;
}

bool FeedBacklog::matches(std::uint64_t n, const FeedQuery& query,
                          std::optional<std::size_t> entity) const {
  const FeedSpotFacts& spot = facts(n);
  if (query.band >= 0 && spot.band != query.band) return false;
  if (!query.pattern.empty() && (spot.call.empty() || !call_matches(query.pattern, spot.call))) {
    return false;
  }
  if (!query.dxcc.empty() && (!entity || spot.entity != entity)) return false;
  return true;
}

FeedClient::FeedClient(Clock::time_point now, const FeedBacklog& backlog,
                       std::chrono::seconds login_time, FeedEntityFinder find_entity)
    : backlog_(&backlog),
      find_entity_(std::move(find_entity)),
      deadline_(now + login_time),
      login_time_(login_time) {
  queue(feed_text::prompt);
}

void FeedClient::receive(std::string_view bytes) {
  if (reply_) {
    // Read once the answer has gone out (the feed reads no more meanwhile).
    held_ += bytes;
    return;
  }
  read(bytes);
}

void FeedClient::read(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (state_ == State::leaving || state_ == State::dropped) return;
    if (reply_) {
      held_.assign(bytes.substr(i));
      return;
    }
    const char c = bytes[i];
    const auto b = static_cast<unsigned char>(c);
    switch (telnet_) {
      case Telnet::command:
        if (b == iac) {
          // IAC IAC: a data 0xFF, which no call or command holds.
          telnet_ = Telnet::data;
          break;
        }
        telnet_ = b >= will && b <= dont ? Telnet::option : b == sb ? Telnet::sub : Telnet::data;
        continue;
      case Telnet::option:
        telnet_ = Telnet::data;
        continue;
      case Telnet::sub:
        if (b == iac) telnet_ = Telnet::sub_command;
        continue;
      case Telnet::sub_command:
        telnet_ = b == se ? Telnet::data : Telnet::sub;
        continue;
      case Telnet::data:
        if (b == iac) {
          telnet_ = Telnet::command;
          continue;
        }
        break;
    }
    if (b == cr || b == lf) {
      // CR LF (and telnet's CR NUL) end one line, not two.
      if (!(b == lf && after_cr_)) line_done();
      after_cr_ = b == cr;
      continue;
    }
    const bool nul_after_cr = b == 0 && after_cr_;
    after_cr_ = false;
    if (nul_after_cr) continue;
    // One byte past the limit marks the line as overlong; the rest is skipped.
    if (line_.size() <= feed_line_limit) line_ += c;
  }
}

void FeedClient::line_done() {
  std::string line = std::move(line_);
  line_.clear();
  const bool overlong = line.size() > feed_line_limit;
  const std::string_view text = trimmed(line);
  if (state_ == State::feeding) {
    // An overlong line is junk, cut where it passed the bound: no command.
    if (overlong) return;
    if (leave_word(text)) {
      leave(feed_text::farewell);
    } else if (const std::optional<FeedQuery> query = feed_query(text)) {
      answer(*query);
    } else if (!text.empty()) {
      queue(feed_text::unknown);
    }
    return;
  }
  if (state_ != State::login) return;
  if (!overlong && text.empty()) {
    queue(feed_text::prompt);
  } else if (!overlong && leave_word(text)) {
    leave(feed_text::farewell);
  } else if (!overlong && feed_call_valid(text)) {
    call_.clear();
    for (char c : text) call_ += upper_ascii(c);
    std::string greeting(feed_text::greeting_head);
    greeting += call_;
    greeting += feed_text::greeting_tail;
    if (queue(greeting)) state_ = State::feeding;
  } else {
    leave(feed_text::not_a_call);
  }
}

void FeedClient::answer(const FeedQuery& query) {
  std::optional<std::size_t> entity;
  if (!query.dxcc.empty()) {
    if (!find_entity_) {
      queue(feed_text::no_country_file);
      return;
    }
    entity = find_entity_(query.dxcc);
    if (!entity) {
      queue(feed_text::no_entity);
      return;
    }
  }
  // The last `count` spots that match now, found from the newest back (the
  // backlog is small); those shown from here on are the stream's.
  std::uint64_t start = backlog_->next();
  std::size_t found = 0;
  while (start > backlog_->first() && found < query.count) {
    if (backlog_->matches(start - 1, query, entity)) ++found;
    --start;
  }
  reply_ = Reply{start, backlog_->next(), query, entity};
  take_reply();
}

void FeedClient::take_reply() {
  reply_out_.clear();
  reply_sent_ = 0;
  Reply& reply = *reply_;
  // Spots that left the backlog meanwhile are gone from the answer too.
  reply.next = std::max(reply.next, backlog_->first());
  while (reply.next < reply.end && reply_out_.size() < feed_reply_chunk) {
    const std::uint64_t n = reply.next++;
    if (backlog_->matches(n, reply.query, reply.entity)) reply_out_ += backlog_->at(n);
  }
  if (!reply_out_.empty()) return;
  // All of the answer has gone out: the stream's lines since the request
  // follow it, and the client's next lines are read.
  reply_.reset();
  reply_out_.shrink_to_fit();
  out_.erase(0, sent_);
  sent_ = 0;
  out_ += after_reply_;
  after_reply_.clear();
  const std::string held = std::move(held_);
  held_.clear();
  read(held);
}

std::string_view FeedClient::output() const {
  if (sent_ < out_.size() || !reply_) return std::string_view(out_).substr(sent_);
  return std::string_view(reply_out_).substr(reply_sent_);
}

void FeedClient::send_line(std::string_view text) {
  if (state_ == State::feeding) queue(text);
}

void FeedClient::expire(Clock::time_point now) {
  if (state_ == State::login && now >= deadline_) leave(feed_timed_out_text(login_time_));
}

std::optional<Clock::time_point> FeedClient::deadline() const {
  if (state_ != State::login) return std::nullopt;
  return deadline_;
}

void FeedClient::sent(std::size_t n) {
  if (sent_ == out_.size() && reply_) {
    reply_sent_ += std::min(n, reply_out_.size() - reply_sent_);
    if (reply_sent_ == reply_out_.size()) take_reply();
    return;
  }
  sent_ += std::min(n, out_.size() - sent_);
  if (sent_ == out_.size()) {
    out_.clear();
    sent_ = 0;
  } else if (sent_ >= feed_queue_limit / 2) {
    // Sent bytes are let go in large steps, so the queue never moves its
    // tail one small write at a time.
    out_.erase(0, sent_);
    sent_ = 0;
  }
}

bool FeedClient::queue(std::string_view text) {
  if (queued() + text.size() > feed_queue_limit) {
    drop();
    return false;
  }
  if (reply_) {
    after_reply_ += text;
    return true;
  }
  // Sent bytes at the front are let go before the string would grow.
  if (sent_ > 0 && out_.size() + text.size() > out_.capacity()) {
    out_.erase(0, sent_);
    sent_ = 0;
  }
  out_ += text;
  return true;
}

void FeedClient::leave(std::string_view last_line) {
  if (queue(last_line)) state_ = State::leaving;
  line_.clear();
}

void FeedClient::drop() {
  state_ = State::dropped;
  for (std::string* bytes : {&out_, &reply_out_, &after_reply_, &held_, &line_}) {
    bytes->clear();
    bytes->shrink_to_fit();
  }
  sent_ = 0;
  reply_sent_ = 0;
  reply_.reset();
}

std::variant<FeedAddress, std::string> parse_feed_address(std::string_view text) {
  FeedAddress address;
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::string("no \"]\" after the IPv6 address");
    if (close + 1 >= text.size() || text[close + 1] != ':') {
      return std::string("no \":PORT\" after the IPv6 address");
    }
    address.host = std::string(text.substr(1, close - 1));
    address.ipv6 = true;
    if (address.host.empty()) return std::string("an empty IPv6 address");
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    if (address.host.empty()) return std::string("an empty host before \":\"");
    if (address.host.find(':') != std::string::npos) {
      return std::string("an IPv6 address must be written in brackets, as [::1]:PORT");
    }
    port = text.substr(colon + 1);
    if (same_word(address.host, "localhost")) {
      address.host = "127.0.0.1";
      address.loopback = true;
    }
  }
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string("the port must be a number from 1 to 65535");
  }
  int number = 0;
  for (char c : port) number = number * 10 + (c - '0');
  if (number < 1 || number > 65535) {
    return std::string("the port must be a number from 1 to 65535");
  }
  address.port = number;
  return address;
}

}  // namespace zeq
