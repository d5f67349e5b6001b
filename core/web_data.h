// The band-map page's data, with no I/O: a shown spot and the link's state
// as JSON objects, every byte from the air escaped; the event stream's
// frames; the backlog of the last spots for GET /spots; an event stream's
// bounded queue; and which route a request takes. The server that moves
// these bytes is web_server.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zeq {

// What the page is told of one shown spot. Every text but `band`,
// `mode_class` and `why` comes from the air, as received; an empty text is
// unknown (and goes out as null where the page may not know it).
struct WebSpot {
  std::string time;        // the spot's time as the line gives it ("1200Z")
  std::string dx_call;     // the whole DX call
  std::string frequency;   // kHz as received ("14025.0")
  std::string band;        // the watch list's band name ("20m"); empty off every band
  std::string spotter;     // the spotting station's call
  std::string comment;     // the spot's comment
  std::string entity;      // the DX call's country, where known
  std::string prefix;      // its primary prefix, where known
  std::string continent;   // its continent (AF AN AS EU NA OC SA), where known
  std::string mode_class;  // CW, PHONE or DATA, where known
  bool watched = false;    // stands out on the page
  std::string why;         // why it stands out ("watch list", "new entity"); empty when not
  std::string line;        // the whole received line
};

// The TNC link's state as the page's top line tells it.
enum class PageLinkState {
  waiting,  // a start that waits for its TNC, not reached yet
  up,       // the TNC is reached and has its commands
  lost,     // the TNC went away and is waited for
  back,     // the TNC came back after a loss
};
std::string_view page_state_name(PageLinkState state);

// The limits of the page's server.
inline constexpr std::size_t web_backlog_size = 100;        // spots GET /spots gives
inline constexpr std::size_t web_max_streams = 32;          // event streams at once
inline constexpr std::size_t web_max_others = 16;           // other connections at once
inline constexpr std::size_t web_stream_limit = 64 * 1024;  // bytes waiting for a stream
inline constexpr std::size_t web_request_limit = 8 * 1024;  // request line and headers

// `bytes` as a JSON string, quotes included, valid UTF-8 whatever it holds:
// C0 controls, DEL and the C1 controls as \u00XX; '"' and '\' escaped; '<',
// '>', '&' and '\'' as \u escapes too, so the text can close no markup; a
// well-formed UTF-8 sequence kept (U+2028 and U+2029 escaped); every other
// byte from 0x80 up as the glyph the monitor's screen draws for it (code
// page 437).
std::string json_string(std::string_view bytes);

// The JSON object of a spot: "id" (unique across the monitor's runs:
// `run`-`n`), "received" (`received_ms`, milliseconds since 1970 by the
// monitor's clock), "time", "call", "freq", "khz" (a number, or null when
// the frequency is no number), "band", "spotter", "comment", "entity",
// "prefix", "continent", "mode", "watched" (true or false), "why", "line";
// each unknown text null.
std::string spot_json(const WebSpot& spot, std::int64_t run, std::uint64_t n,
                      std::int64_t received_ms);

// The JSON object of the link's state: "state" (page_state_name), "words"
// (the line the monitor shows for it), "since" (when it began) and "now"
// (when this was made), both milliseconds since 1970 by the monitor's clock,
// and "bands", the watch list's band table as [name, low kHz, high kHz].
std::string status_json(PageLinkState state, std::string_view words, std::int64_t since_ms,
                        std::int64_t now_ms);

// One Server-Sent Events frame: "event: NAME", "data: JSON", an empty line.
// `json` holds no line end (json_string escapes them all).
std::string event_frame(std::string_view name, std::string_view json);
// What opens every event stream: the browser's reconnect delay (3 s).
inline constexpr std::string_view event_stream_start = "retry: 3000\n\n";
// A comment frame that keeps a quiet stream moving, so a client gone away
// is found out and no proxy between closes it.
inline constexpr std::string_view event_heartbeat = ":\n\n";

// The last web_backlog_size spot objects, oldest first.
class WebBacklog {
 public:
  void add(std::string json);
  // The spots as one JSON array, oldest first.
  std::string json_array() const;
  std::size_t size() const { return spots_.size(); }

 private:
  std::deque<std::string> spots_;
};

// The bytes waiting for one event stream: a client that stops reading lets
// them pile up to web_stream_limit, and with the next frame it is dropped
// (its queue freed), as a feed client is.
class WebStreamQueue {
 public:
  // Queues `frame`; false, and the stream dropped, when it does not fit.
  bool push(std::string_view frame);
  // Copies at most `max` waiting bytes to `out`, which then leave the
  // queue; returns how many.
  std::size_t take(char* out, std::size_t max);
  std::size_t queued() const { return bytes_.size() - sent_; }
  bool dropped() const { return dropped_; }

 private:
  std::string bytes_;
  std::size_t sent_ = 0;
  bool dropped_ = false;
};

// Where a request goes, by its method and path (the query already cut off).
enum class WebRoute {
  page,        // GET /
  script,      // GET /app.js
  style,       // GET /app.css
  spots,       // GET /spots
  events,      // GET /events
  not_found,   // any other path: 404
  bad_method,  // a known path with a method other than GET or HEAD: 405
};
WebRoute web_route(std::string_view method, std::string_view path);

}  // namespace zeq
