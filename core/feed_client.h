// The spot feed's side of one client connection, as a push parser with no
// I/O: the login (prompt, call, greeting), line assembly from the client's
// bytes with telnet commands skipped, "bye" and "quit", "sh/dx" answered from
// the backlog of recent spots as the client takes the answer, the login
// time-out as a deadline, and the bounded queue of lines waiting to go out.
// Also how a received spot line is made safe to send, and the parsing of the
// feed's address setting ("PORT", "HOST:PORT", "[IPV6]:PORT").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include "clock.h"

namespace zeq {

// Bytes of the stream a client may have waiting to go out; one more line and
// it is dropped. An answer to "sh/dx" in progress does not count.
inline constexpr std::size_t feed_queue_limit = 64 * 1024;
// Bytes of an answer to "sh/dx" taken from the backlog at a time to go out:
// the answer is held as a place in the backlog, so this is all it costs.
inline constexpr std::size_t feed_reply_chunk = 4 * 1024;
// Longest line a client may send; the rest of a longer line is skipped.
inline constexpr std::size_t feed_line_limit = 256;
// Time a client has from its connect to send its call, unless the feed is
// given another.
inline constexpr std::chrono::seconds feed_login_time{60};
// Spots the feed keeps for "sh/dx", and how many "sh/dx" without a count sends.
inline constexpr std::size_t feed_backlog_size = 100;
inline constexpr std::size_t feed_backlog_default = 10;

// The fixed texts a client can receive (each ends in CR LF but the prompt).
namespace feed_text {
inline constexpr std::string_view prompt = "login: ";
inline constexpr std::string_view full =
    "Sorry, this spot feed has 16 clients already; try again later.\r\n";
inline constexpr std::string_view not_a_call = "Sorry, that is not a call sign.\r\n";
inline constexpr std::string_view farewell = "73 de ZEQ-MON\r\n";
// The answer to a line that is no command the feed knows.
inline constexpr std::string_view unknown =
    "Sorry, this feed knows only sh/dx [N] [on BAND] [CALL], sh/dxcc PREFIX-OR-CALL, bye and "
    "quit.\r\n";
// The answer to sh/dxcc when the monitor has no country file, or the
// prefix or call is in no entity of it.
inline constexpr std::string_view no_country_file =
    "Sorry, sh/dxcc needs the country file, which this monitor has not read.\r\n";
inline constexpr std::string_view no_entity =
    "Sorry, that is in no entity of the country file.\r\n";
// The greeting is greeting_head, the call, greeting_tail.
inline constexpr std::string_view greeting_head = "Hello ";
inline constexpr std::string_view greeting_tail =
    ", this is ZEQ-MON: DX spots heard on the air.\r\n";
}  // namespace feed_text

// The login time a setting gives ($ZEQ_FEED_LOGIN): a whole number of
// seconds from 1 to 3600. Null, empty or anything else gives feed_login_time.
std::chrono::seconds feed_login_time_setting(const char* text);

// The line a client that sent no call within `login_time` gets as it is
// closed: "No call sign within 60 seconds; bye." and CR LF.
std::string feed_timed_out_text(std::chrono::seconds login_time);

// A received spot line (or notice) as a client gets it: BEL left out, every
// other byte below 32 except TAB a blank, every byte from 127 up "?", then
// CR LF. So a line from the air can drive neither a client's telnet layer
// (0xFF) nor its terminal (ESC, C1 controls).
std::string feed_spot_text(std::string_view line);

// True for a call sign a client may log in with: 1 to 15 letters, digits,
// "/" and "-" ("DL1ABC", "VE3/DL1ABC/P", "N0CALL-2").
bool feed_call_valid(std::string_view call);

// What a client's sh/dx or sh/dxcc asks of the backlog.
struct FeedQuery {
  std::size_t count = feed_backlog_default;  // the last this many that match
  std::string pattern;  // a call pattern in capitals ('*', '?'), empty: any call
  int band = -1;        // an index of `bands` (watch_list.h); -1: any band
  std::string dxcc;     // sh/dxcc's prefix or call in capitals; empty for sh/dx
  bool operator==(const FeedQuery&) const = default;
};

// Reads a client line as a query: "sh/dx" or "show/dx" in any case, then,
// in any order and each at most once, a count (digits), "on BAND" (a band
// of the watch list's table) and a call pattern (letters, digits, '/', '*',
// '?'); or "sh/dxcc" or "show/dxcc" and a prefix or call, and optionally a
// count and "on BAND". Words are separated by blanks. No count gives
// feed_backlog_default; a count over feed_backlog_size gives that size.
// Nothing for any other line ("sh/dx5", "sh/dx on", "sh/dx 5 6").
std::optional<FeedQuery> feed_query(std::string_view line);

// How many spots a plain sh/dx asks for: a query (feed_query()) without a
// call, a band or sh/dxcc's entity gives its count; nothing for any other.
std::optional<std::size_t> feed_backlog_request(std::string_view line);

// What the feed knows of a spot it keeps, for the queries: its whole DX
// call (empty for a line that is no readable spot), its band (-1: none) and
// its entity in the country file (none when unknown).
struct FeedSpotFacts {
  std::string call;
  int band = -1;
  std::optional<std::size_t> entity;
};

// Gives the entity of the country file that a prefix or call names (its
// primary prefix, else the entity the call is placed in); nothing when none.
using FeedEntityFinder = std::function<std::optional<std::size_t>(std::string_view)>;

// The last feed_backlog_size spots the feed sent, as it sent them, each
// with its number in the order of sending (0 for the first of the run), so
// that an answer in progress can hold its place while newer spots come.
// Memory is bounded by the count of spots and the length of a line.
class FeedBacklog {
 public:
  // Keeps `text` (a spot made safe by feed_spot_text()) and what is known
  // of it as the newest spot, letting the oldest go once feed_backlog_size
  // are kept; returns the kept text.
  const std::string& add(std::string text, FeedSpotFacts facts = {});
  // The number the next spot added will get.
  std::uint64_t next() const { return next_; }
  // The number of the oldest spot kept; next() when none is.
  std::uint64_t first() const { return next_ - ring_.size(); }
  // The spot numbered `n`, for first() <= n < next().
  const std::string& at(std::uint64_t n) const { return ring_[n % feed_backlog_size].text; }
  // What is known of the spot numbered `n`, for first() <= n < next().
  const FeedSpotFacts& facts(std::uint64_t n) const { return ring_[n % feed_backlog_size].facts; }
  // Whether the spot numbered `n` is one that `query` asks for, `entity`
  // being the entity its sh/dxcc names.
  bool matches(std::uint64_t n, const FeedQuery& query, std::optional<std::size_t> entity) const;

 private:
  struct Kept {
    std::string text;
    FeedSpotFacts facts;
  };
  std::vector<Kept> ring_;  // spot n at n % feed_backlog_size, once full
  std::uint64_t next_ = 0;
};

class FeedClient {
 public:
  enum class State {
    login,    // "login: " sent, waiting for the call
    feeding,  // greeted; gets every spot
    leaving,  // says its last line; to be closed once that is sent (or cannot be)
    dropped,  // its queue overflowed: to be closed at once
  };

  // A client that connected at `now`, answered from `backlog` (which must
  // outlive it), with `login_time` to send its call: the prompt is queued.
  // `find_entity` answers sh/dxcc; without it sh/dxcc says there is no
  // country file.
  FeedClient(Clock::time_point now, const FeedBacklog& backlog,
             std::chrono::seconds login_time = feed_login_time,
             FeedEntityFinder find_entity = nullptr);

  // Bytes the client sent. Lines end at CR, LF or CR LF; telnet commands
  // (IAC ...) are skipped; a line over feed_line_limit is cut there. At the
  // login, an empty line prompts again, a call is greeted, anything else is
  // refused. Once logged in, "bye" or "quit" (any case, blanks around) ends
  // the session, a query (feed_query()) is answered with the last spots of
  // the backlog that match it, oldest first, whether the client has had them
  // or not, an empty or overlong line is ignored, and any other line is
  // answered with feed_text::unknown. The answer goes out after
  // the stream's lines queued before the request and before those queued
  // after it; it is taken from the backlog as the client takes it, and the
  // client's next lines are held, unread, until it has gone out. A spot
  // that leaves the backlog before its turn in the answer is left out.
  void receive(std::string_view bytes);
  // True while the client's bytes are read: false while an answer goes out
  // (bytes received then are held until it has).
  bool wants_input() const { return !reply_.has_value(); }
  // Queues a line of the stream (a spot or a notice) already made safe by
  // feed_spot_text(), once logged in; drops the client when the stream's
  // bytes waiting would pass feed_queue_limit.
  void send_line(std::string_view text);
  // Lets time pass: past the login deadline the client is told and leaves.
  void expire(Clock::time_point now);
  // The login deadline while waiting for the call; nothing otherwise.
  std::optional<Clock::time_point> deadline() const;

  // The bytes to go out next (the stream's, or the answer's taken so far);
  // empty when nothing waits.
  std::string_view output() const;
  // `n` bytes of output() went out.
  void sent(std::size_t n);
  // The stream's bytes waiting to go out (the bound's measure).
  std::size_t queued() const { return out_.size() - sent_ + after_reply_.size(); }

  State state() const { return state_; }
  // The call, upper-cased, once logged in.
  const std::string& call() const { return call_; }

 private:
  enum class Telnet { data, command, option, sub, sub_command };
  // The spots numbered next to before end still to be taken for an answer.
  struct Reply {
    std::uint64_t next;
    std::uint64_t end;
    FeedQuery query;
    std::optional<std::size_t> entity;  // sh/dxcc's
  };
  // Starts the answer to `query`.
  void answer(const FeedQuery& query);
  // Reads client bytes up to the end of a request whose answer is still
  // going out; holds the rest.
  void read(std::string_view bytes);
  void line_done();
  // Takes the next spots of the answer into reply_out_; once none is left
  // and all has gone out, ends the answer and reads the bytes held.
  void take_reply();
  // Queues a text; false (and the client dropped) when it does not fit.
  bool queue(std::string_view text);
  void leave(std::string_view last_line);
  void drop();

  const FeedBacklog* backlog_;
  FeedEntityFinder find_entity_;
  State state_ = State::login;
  Clock::time_point deadline_;
  std::chrono::seconds login_time_;
  Telnet telnet_ = Telnet::data;
  bool after_cr_ = false;
  std::string line_;
  std::string call_;
  // The stream's bytes (and the fixed texts) waiting, ahead of an answer.
  std::string out_;
  std::size_t sent_ = 0;
  // An answer in progress: its place in the backlog, the part of it taken
  // out to be sent, the stream's lines that came after the request, and the
  // client bytes after the request, read once the answer has gone out.
  std::optional<Reply> reply_;
  std::string reply_out_;
  std::size_t reply_sent_ = 0;
  std::string after_reply_;
  std::string held_;
};

// Where the feed listens: a numeric address and a port.
struct FeedAddress {
  std::string host = "127.0.0.1";  // IPv4 dotted quad, or IPv6 without brackets
  bool ipv6 = false;
  int port = 0;
  bool loopback = false;  // "localhost": 127.0.0.1 and ::1
  bool operator==(const FeedAddress&) const = default;
};

// Parses the setting: "PORT" (on 127.0.0.1), "HOST:PORT" with an IPv4 host,
// "[HOST]:PORT" with an IPv6 host, "localhost:PORT" (any case) for both
// loopback addresses; PORT 1 to 65535. The host's form is checked
// when the socket is made. Returns the reason when the text is none of these.
std::variant<FeedAddress, std::string> parse_feed_address(std::string_view text);

}  // namespace zeq
