// The key decoder: a push parser that turns the bytes a terminal sends into
// keys of the console's form. A key is one byte, or two bytes for an extended
// key: code 0 and the scan code (F10 is "\0D"). No I/O; time is given to it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "charset.h"
#include "clock.h"

namespace zeq {

// Scan codes of extended keys.
namespace scan {
inline constexpr unsigned char f1 = 59, f10 = 68;
inline constexpr unsigned char shift_f1 = 84, ctrl_f1 = 94, alt_f1 = 104;
inline constexpr unsigned char home = 71, up = 72, page_up = 73, left = 75, right = 77, end = 79,
                               down = 80, page_down = 81, insert = 82, del = 83;
}  // namespace scan

// True for F10 with or without Shift, Ctrl or Alt.
bool is_f10(std::string_view key);

// Time after which a lone Esc is taken as the Esc key.
inline constexpr std::chrono::milliseconds esc_timeout{50};

// Ordinary keys are single bytes: Enter is "\r" (CR), Ctrl+J "\n" (LF),
// Backspace "\x08" (DEL or BS), Ctrl+C "\x03"; a typed character (UTF-8, or one byte of an
// 8-bit set) becomes its code-page byte, and characters the code page lacks
// are counted (take_unmapped) instead, for the bell. Escape sequences of the common
// terminals (xterm, VT220, rxvt, the Linux console) become extended keys;
// unknown, malformed and overlong sequences are dropped whole. Esc followed
// by a byte that starts no sequence (Alt+key) gives Esc and then that key.
class KeyDecoder {
 public:
  // Typed characters arrive in `set`, the terminal's character set.
  explicit KeyDecoder(const Charset& set = utf8_charset());
  // Feeds bytes received at `now`. An Esc still pending from more than
  // esc_timeout before `now` is resolved first, as expire() would.
  void feed(std::string_view bytes, Clock::time_point now);
  // Lets time pass: a pending lone Esc older than esc_timeout becomes a key.
  void expire(Clock::time_point now);
  // When expire() should next be called, if anything is pending.
  std::optional<Clock::time_point> deadline() const;
  // The next decoded key, if any.
  std::optional<std::string> next();
  // How many typed characters had no code-page byte since the last call.
  int take_unmapped() { return std::exchange(unmapped_, 0); }

 private:
  // Decodes the complete keys at the front of pending_; returns how many
  // bytes were used. An incomplete tail stays pending.
  std::size_t decode();
  void emit(std::string key) { keys_.push_back(std::move(key)); }

  std::string pending_;
  Clock::time_point pending_since_{};
  std::deque<std::string> keys_;
  // Inside an overlong sequence: its remaining bytes are skipped up to its final byte.
  bool discarding_ = false;
  int unmapped_ = 0;
  bool utf8_ = true;
  // An 8-bit set: the code-page byte of each byte of the set, -1 for none.
  std::array<short, 256> from_set_{};
};

}  // namespace zeq
