// The band-map page's JSON, event frames, backlog, stream queue and routes.
#include "web_data.h"

#include <array>
#include <charconv>
#include <cstring>

#include "cp437.h"
#include "watch_list.h"

namespace zeq {

namespace {

// Builds the JSON text, event frames and route choices for a page, and holds finished text in two
// bounded stores. Spot and status texts pass through json_string before append_field joins them to
// an object, since append_field escapes nothing itself. WebBacklog keeps whole spot objects and
// joins them on request, while WebStreamQueue takes whole frames in and gives bytes out in pieces
// of whatever size is asked for. Neither store takes a lock, so calls on one object must not
// overlap.
constexpr char hex_digits[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t code_point) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex_digits[(code_point >> shift) & 0xF];
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`
// (Unicode's table of well-formed byte sequences: no overlong form, no
// surrogate, nothing past U+10FFFF), with its code point; 0 for none.
std::size_t utf8_sequence(std::string_view bytes, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Reads the first byte unchecked, so `bytes` must not be empty.
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0, a second byte below A0 would spell a code point under U+0800, which two bytes can
    // hold. After ED, one above 9F would spell a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so the reads of the second and later bytes stay inside the view.
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  // The shift leaves just the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // C3 A9 gives 3, then (3 << 6) | 0x29 = U+00E9.
  code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3F);
  return length;
}

// `out` must already hold its opening brace: a size above 1 means an earlier field is there and a
// comma is due. `json_value` goes in raw, so it must be complete JSON.
void append_field(std::string& out, std::string_view name, std::string_view json_value) {
  if (out.size() > 1) out += ',';
  out += '"';
  out += name;
  out += "\":";
  out += json_value;
}

// A text that may be unknown: null when empty.
std::string known(std::string_view text) {
  return text.empty() ? std::string("null") : json_string(text);
}

std::string number(std::int64_t value) {
  return std::to_string(value);
}

// A frequency in kHz as JSON: as short as it can be and still exact.
std::string khz_json(double khz) {
  std::array<char, 32> text{};
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // whatever the locale: 14025.0 becomes 14025.
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), khz);
  if (error != std::errc()) return "null";
  return std::string(text.data(), end);
}

}  // namespace

std::string_view page_state_name(PageLinkState state) {
  switch (state) {
    case PageLinkState::waiting:
      return "waiting";
    case PageLinkState::up:
      return "up";
    case PageLinkState::lost:
      return "lost";
    case PageLinkState::back:
      return "back";
  }
  return "up";
}

std::string json_string(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 16);
  out += '"';
  // No step in the loop header: each branch moves `i` on by what it consumed, one byte or a whole
  // sequence.
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F || byte == '<' || byte == '>' || byte == '&' ||
          byte == '\'') {
        append_u_escape(out, byte);
      } else if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    char32_t code_point = 0;
    if (const std::size_t length = utf8_sequence(bytes.substr(i), code_point); length > 0) {
      if ((code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 ||
          code_point == 0x2029) {
        append_u_escape(out, code_point);
      } else {
        out.append(bytes.substr(i, length));
      }
      i += length;
      continue;
    }
    // Only this one byte is consumed, so the scan starts afresh at the next. In C3 41, C3 goes
    // through the code page and 41 is still read as 'A'.
    out += cp437::utf8(byte);
    ++i;
  }
  out += '"';
  return out;
}

std::string spot_json(const WebSpot& spot, std::int64_t run, std::uint64_t n,
                      std::int64_t received_ms) {
  std::string out = "{";
  append_field(out, "id", json_string(std::to_string(run) + "-" + std::to_string(n)));
  append_field(out, "received", number(received_ms));
  append_field(out, "time", known(spot.time));
  append_field(out, "call", json_string(spot.dx_call));
  append_field(out, "freq", json_string(spot.frequency));
  // "freq" keeps the received text even when it does not parse; only "khz" turns null then.
  const std::optional<double> khz = frequency_khz(spot.frequency);
  append_field(out, "khz", khz ? khz_json(*khz) : std::string("null"));
  append_field(out, "band", known(spot.band));
  append_field(out, "spotter", json_string(spot.spotter));
  append_field(out, "comment", json_string(spot.comment));
  append_field(out, "entity", known(spot.entity));
  append_field(out, "prefix", known(spot.prefix));
  append_field(out, "continent", known(spot.continent));
  append_field(out, "mode", known(spot.mode_class));
  append_field(out, "watched", spot.watched ? "true" : "false");
  append_field(out, "why", known(spot.why));
  append_field(out, "line", json_string(spot.line));
  out += '}';
  return out;
}

std::string status_json(PageLinkState state, std::string_view words, std::int64_t since_ms,
                        std::int64_t now_ms) {
  std::string out = "{";
  append_field(out, "state", json_string(page_state_name(state)));
  append_field(out, "words", json_string(words));
  append_field(out, "since", number(since_ms));
  append_field(out, "now", number(now_ms));
  // The page draws a column for each band of the watch list's table.
  std::string table = "[";
  for (const Band& band : bands) {
    if (table.size() > 1) table += ',';
    table += "[" + json_string(band.name) + "," + khz_json(band.low_khz) + "," +
             khz_json(band.high_khz) + "]";
  }
  append_field(out, "bands", table + "]");
  out += '}';
  return out;
}

std::string event_frame(std::string_view name, std::string_view json) {
  std::string frame;
  // The 16 is exactly the fixed text: 7 for "event: ", 7 for the line end and "data: ", 2 for the
  // closing line ends.
  frame.reserve(name.size() + json.size() + 16);
  frame.append("event: ").append(name).append("\ndata: ").append(json).append("\n\n");
  return frame;
}

void WebBacklog::add(std::string json) {
  // The oldest spot goes before the new one enters, so the deque never exceeds its limit.
  if (spots_.size() == web_backlog_size) spots_.pop_front();
  spots_.push_back(std::move(json));
}

std::string WebBacklog::json_array() const {
  // Two brackets, plus a comma's room for each spot, so the text is built in one allocation.
  std::size_t size = 2;
  for (const std::string& spot : spots_) size += spot.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const std::string& spot : spots_) {
    if (out.size() > 1) out += ',';
    out += spot;
  }
  out += ']';
  return out;
}

bool WebStreamQueue::push(std::string_view frame) {
  if (dropped_) return false;
  // Only unsent bytes count, and a frame that brings them to the limit exactly still fits.
  if (queued() + frame.size() > web_stream_limit) {
    dropped_ = true;
    // Swapping with an empty string releases the memory, where clear() may keep the capacity.
    std::string().swap(bytes_);
    sent_ = 0;
    return false;
  }
  // What went out is let go before the queue grows, so its memory is its bound.
  if (sent_ > 0) {
    bytes_.erase(0, sent_);
    sent_ = 0;
  }
  bytes_.append(frame);
  return true;
}

// `out` must have room for `max` bytes. With 10 queued, taking 4 leaves `sent_` at 4 and 6 queued;
// the bytes stay in place until push() or the last take() removes them.
std::size_t WebStreamQueue::take(char* out, std::size_t max) {
  const std::size_t n = std::min(max, queued());
  std::memcpy(out, bytes_.data() + sent_, n);
  sent_ += n;
  if (sent_ == bytes_.size()) {
    bytes_.clear();
    sent_ = 0;
  }
  return n;
}

WebRoute web_route(std::string_view method, std::string_view path) {
  WebRoute route;
  if (path == "/") {
    route = WebRoute::page;
  } else if (path == "/app.js") {
    route = WebRoute::script;
  } else if (path == "/app.css") {
    route = WebRoute::style;
  } else if (path == "/spots") {
    route = WebRoute::spots;
  } else if (path == "/events") {
    route = WebRoute::events;
  } else {
    return WebRoute::not_found;
  }
  // The path is judged first, so an unknown path is not_found under any method. HEAD gets the same
  // route as GET, and the result does not tell them apart.
  return method == "GET" || method == "HEAD" ? route : WebRoute::bad_method;
}

}  // namespace zeq
