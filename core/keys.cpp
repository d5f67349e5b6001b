// The key decoder: ordinary bytes, UTF-8 and the escape sequences of the
// common terminals, all turned into the console's one- and two-byte keys. The
// sequences go through one parser (CSI and SS3 grammar) and one table.
#include "keys.h"

#include <vector>

#include "cp437.h"

namespace zeq {

namespace {

constexpr unsigned char esc = 0x1b;
// Longer sequences are junk (or an attack on the parser) and are skipped.
constexpr std::size_t max_sequence = 32;

std::string extended(unsigned char scan) {
  return std::string{'\0', static_cast<char>(scan)};
}

// Modifier bits of the xterm parameter (parameter - 1).
constexpr unsigned mod_shift = 1, mod_alt = 2, mod_ctrl = 4, mod_meta = 8;

// How a table entry becomes a key.
enum class Kind {
  fkey,      // function key number `value` (0 for F1), moved by the modifiers
  fixed,     // the extended key with scan code `value`, modifiers ignored
  ordinary,  // the one-byte key `value`
  drop,      // known and deliberately ignored
};

// A sequence as it arrived: the introducer ('[' CSI, 'O' SS3, 'L' for the
// Linux console's "ESC [ [ x"), the key number (none when absent), the
// final byte.
constexpr int none = -1;
// For the letter finals, "absent" and "1" mean the same (CSI 1;5A is Ctrl+Up).
constexpr int absent_or_one = -2;

struct Form {
  char intro;
  int number;
  char final;
  Kind kind;
  unsigned char value;
  unsigned implied = 0;  // modifiers the form carries by itself (rxvt's Shift+Fn codes)
};

// Every sequence form the decoder knows. The rxvt suffixes $ ^ @ (Shift,
// Ctrl, Ctrl+Shift) are looked up here with the final '~'.
constexpr Form forms[] = {
    // F1-F10 as VT220/xterm/rxvt/Linux console send them.
    {'[', 11, '~', Kind::fkey, 0},
    {'[', 12, '~', Kind::fkey, 1},
    {'[', 13, '~', Kind::fkey, 2},
    {'[', 14, '~', Kind::fkey, 3},
    {'[', 15, '~', Kind::fkey, 4},
    {'[', 17, '~', Kind::fkey, 5},
    {'[', 18, '~', Kind::fkey, 6},
    {'[', 19, '~', Kind::fkey, 7},
    {'[', 20, '~', Kind::fkey, 8},
    {'[', 21, '~', Kind::fkey, 9},
    // Shift+F1-F10 of rxvt and the Linux console (VT220's F11-F20).
    {'[', 23, '~', Kind::fkey, 0, mod_shift},
    {'[', 24, '~', Kind::fkey, 1, mod_shift},
    {'[', 25, '~', Kind::fkey, 2, mod_shift},
    {'[', 26, '~', Kind::fkey, 3, mod_shift},
    {'[', 28, '~', Kind::fkey, 4, mod_shift},
    {'[', 29, '~', Kind::fkey, 5, mod_shift},
    {'[', 31, '~', Kind::fkey, 6, mod_shift},
    {'[', 32, '~', Kind::fkey, 7, mod_shift},
    {'[', 33, '~', Kind::fkey, 8, mod_shift},
    {'[', 34, '~', Kind::fkey, 9, mod_shift},
    // F1-F4 of xterm (CSI 1;mP with modifiers, CSI P in older ones) and SS3.
    {'[', absent_or_one, 'P', Kind::fkey, 0},
    {'[', absent_or_one, 'Q', Kind::fkey, 1},
    {'[', absent_or_one, 'R', Kind::fkey, 2},
    {'[', absent_or_one, 'S', Kind::fkey, 3},
    {'O', absent_or_one, 'P', Kind::fkey, 0},
    {'O', absent_or_one, 'Q', Kind::fkey, 1},
    {'O', absent_or_one, 'R', Kind::fkey, 2},
    {'O', absent_or_one, 'S', Kind::fkey, 3},
    // F1-F5 of the Linux console.
    {'L', none, 'A', Kind::fkey, 0},
    {'L', none, 'B', Kind::fkey, 1},
    {'L', none, 'C', Kind::fkey, 2},
    {'L', none, 'D', Kind::fkey, 3},
    {'L', none, 'E', Kind::fkey, 4},
    // Cursor keys, normal and application mode.
    {'[', absent_or_one, 'A', Kind::fixed, scan::up},
    {'[', absent_or_one, 'B', Kind::fixed, scan::down},
    {'[', absent_or_one, 'C', Kind::fixed, scan::right},
    {'[', absent_or_one, 'D', Kind::fixed, scan::left},
    {'O', absent_or_one, 'A', Kind::fixed, scan::up},
    {'O', absent_or_one, 'B', Kind::fixed, scan::down},
    {'O', absent_or_one, 'C', Kind::fixed, scan::right},
    {'O', absent_or_one, 'D', Kind::fixed, scan::left},
    // Home and End in their xterm, VT220, rxvt and Linux console forms.
    {'[', absent_or_one, 'H', Kind::fixed, scan::home},
    {'[', absent_or_one, 'F', Kind::fixed, scan::end},
    {'O', absent_or_one, 'H', Kind::fixed, scan::home},
    {'O', absent_or_one, 'F', Kind::fixed, scan::end},
    {'[', 1, '~', Kind::fixed, scan::home},
    {'[', 7, '~', Kind::fixed, scan::home},
    {'[', 4, '~', Kind::fixed, scan::end},
    {'[', 8, '~', Kind::fixed, scan::end},
    // The editing keys.
    {'[', 2, '~', Kind::fixed, scan::insert},
    {'[', 3, '~', Kind::fixed, scan::del},
    {'[', 5, '~', Kind::fixed, scan::page_up},
    {'[', 6, '~', Kind::fixed, scan::page_down},
    // Shift+Tab, the console's back-tab (scan code 15).
    {'[', absent_or_one, 'Z', Kind::fixed, 15},
    // The keypad's Enter in application mode.
    {'O', absent_or_one, 'M', Kind::ordinary, '\r'},
    // Bracketed paste markers: the pasted text itself arrives as keys.
    {'[', 200, '~', Kind::drop, 0},
    {'[', 201, '~', Kind::drop, 0},
};

// The key of an F-key with modifiers, the console's precedence (Alt, then
// Ctrl, then Shift) deciding when several are held.
std::string function_key(unsigned index, unsigned mods) {
  if (mods & (mod_alt | mod_meta)) return extended(scan::alt_f1 + index);
  if (mods & mod_ctrl) return extended(scan::ctrl_f1 + index);
  if (mods & mod_shift) return extended(scan::shift_f1 + index);
  return extended(scan::f1 + index);
}

bool is_param(unsigned char c) {
  return c >= 0x30 && c <= 0x3f;
}
bool is_intermediate(unsigned char c) {
  return c >= 0x20 && c <= 0x2f;
}
bool is_final(unsigned char c) {
  return c >= 0x40 && c <= 0x7e;
}

// What the sequence at the front of a buffer is.
struct Scan {
  enum Status { incomplete, complete, malformed, overlong, not_sequence } status;
  std::size_t length = 0;  // bytes used (complete, malformed, overlong)
};

// Looks at the escape sequence at the front of `s` (s[0] is ESC). A
// malformed sequence's length stops before the byte that broke it, which is
// then decoded on its own.
Scan scan_escape(std::string_view s) {
  if (s.size() < 2) return {Scan::incomplete};
  const unsigned char intro = s[1];
  if (intro != '[' && intro != 'O') return {Scan::not_sequence};
  std::size_t j = 2;
  if (intro == '[' && j < s.size() && s[j] == '[') {
    // The Linux console's F1-F5: ESC [ [ and one letter.
    if (s.size() < 4) return {Scan::incomplete};
    if (!is_final(s[3])) return {Scan::malformed, 3};
    return {Scan::complete, 4};
  }
  bool plain_params = true;  // only digits and ';' so far: rxvt's '$' may end it
  while (j < s.size() && is_param(s[j])) {
    const unsigned char c = s[j];
    if (!(c >= '0' && c <= '9') && c != ';') plain_params = false;
    ++j;
  }
  // A sequence that reaches the limit is overlong however its bytes were
  // split: the rest is skipped up to its final byte, so the decision must
  // not wait for the byte that would make it malformed.
  if (j >= max_sequence) return {Scan::overlong, max_sequence};
  if (intro == '[' && j < s.size() && s[j] == '$' && plain_params && j > 2)
    return {Scan::complete, j + 1};
  if (intro == '[') {
    while (j < s.size() && is_intermediate(s[j])) ++j;
  }
  if (j >= max_sequence) return {Scan::overlong, max_sequence};
  if (j >= s.size()) return {Scan::incomplete};
  if (!is_final(s[j])) return {Scan::malformed, j};
  return {Scan::complete, j + 1};
}

// The key of a complete sequence, nothing when it is unknown or ignored.
std::optional<std::string> interpret(std::string_view seq) {
  char intro = seq[1];
  std::string_view body = seq.substr(2);
  if (intro == '[' && !body.empty() && body[0] == '[') {
    intro = 'L';
    body = body.substr(1);
  }
  char final = body.back();
  body.remove_suffix(1);
  unsigned mods = 0;
  if (intro == '[') {
    switch (final) {
      case '$':
        mods = mod_shift, final = '~';
        break;
      case '^':
        mods = mod_ctrl, final = '~';
        break;
      case '@':
        mods = mod_ctrl | mod_shift, final = '~';
        break;
      default:
        break;
    }
  }
  // The parameters: at most two numbers, the key and the modifier.
  std::vector<int> params;
  int value = none;
  for (char c : body) {
    if (c == ';') {
      params.push_back(value);
      value = none;
    } else if (c >= '0' && c <= '9') {
      value = value == none ? 0 : value;
      if (value < 100000) value = value * 10 + (c - '0');
    } else {
      return std::nullopt;  // private markers, sub-parameters, intermediates
    }
  }
  if (!body.empty()) params.push_back(value);
  if (params.size() > 2) return std::nullopt;
  int number = params.empty() ? none : params[0];
  int modifier = params.size() == 2 ? params[1] : none;
  // SS3 carries at most the modifier ("ESC O 5 P" in older xterms).
  if (intro == 'O' && params.size() == 1) {
    modifier = number;
    number = none;
  }
  if (modifier != none) {
    if (modifier < 1 || modifier > 16) return std::nullopt;
    mods |= static_cast<unsigned>(modifier - 1);
  }
  for (const Form& form : forms) {
    if (form.intro != intro || form.final != final) continue;
    const bool number_matches =
        form.number == absent_or_one ? (number == none || number == 1) : form.number == number;
    if (!number_matches) continue;
    switch (form.kind) {
      case Kind::fkey:
        return function_key(form.value, mods | form.implied);
      case Kind::fixed:
        return extended(form.value);
      case Kind::ordinary:
        return std::string(1, static_cast<char>(form.value));
      case Kind::drop:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// What the UTF-8 sequence at the front of `s` (s[0] >= 0x80) is: `length`
// bytes to use and the code point, or none for a broken sequence; length 0
// when more bytes are needed.
struct Utf8 {
  std::size_t length;
  char32_t code_point;
  bool valid;
};

Utf8 scan_utf8(std::string_view s) {
  const unsigned char lead = s[0];
  std::size_t need;
  char32_t cp, min;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 2, cp = lead & 0x1f, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 3, cp = lead & 0x0f, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {1, 0, false};  // a stray continuation byte or an impossible lead
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= s.size()) return {0, 0, false};
    const unsigned char c = s[k];
    if ((c & 0xc0) != 0x80) return {k, 0, false};  // the breaking byte is decoded on its own
    cp = (cp << 6) | (c & 0x3f);
  }
  const bool valid = cp >= min && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
  return {need, cp, valid};
}

}  // namespace

KeyDecoder::KeyDecoder(const Charset& set) : utf8_(set.utf8) {
  from_set_.fill(-1);
  if (utf8_) return;
  // Only code-page bytes above ASCII, as for UTF-8.
  for (int b = 0x80; b < 256; ++b) {
    const short byte = set.bytes[b];
    if (byte >= 0xa0 && from_set_[byte] < 0) from_set_[byte] = static_cast<short>(b);
  }
}

bool is_f10(std::string_view key) {
  if (key.size() != 2 || key[0] != '\0') return false;
  const unsigned char code = key[1];
  return code == scan::f10 || code == scan::shift_f1 + 9 || code == scan::ctrl_f1 + 9 ||
         code == scan::alt_f1 + 9;
}

std::size_t KeyDecoder::decode() {
  const std::string_view s = pending_;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    if (discarding_) {
      if (is_param(c) || is_intermediate(c)) {
        ++i;
      } else {
        discarding_ = false;
        if (is_final(c)) ++i;
      }
      continue;
    }
    if (c == esc) {
      const Scan found = scan_escape(s.substr(i));
      switch (found.status) {
        case Scan::incomplete:
          return i;
        case Scan::not_sequence:
          emit("\x1b");
          ++i;
          break;
        case Scan::complete:
          if (auto key = interpret(s.substr(i, found.length))) emit(std::move(*key));
          i += found.length;
          break;
        case Scan::malformed:
          i += found.length;
          break;
        case Scan::overlong:
          i += found.length;
          discarding_ = !is_final(s[i - 1]);
          break;
      }
      continue;
    }
    if (c >= 0x80 && !utf8_) {
      if (from_set_[c] >= 0) {
        emit(std::string(1, static_cast<char>(from_set_[c])));
      } else if (c >= 0xa0) {
        ++unmapped_;
      }
      // 0x80-0x9F are the C1 controls of an 8-bit terminal, no characters.
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const Utf8 found = scan_utf8(s.substr(i));
      if (found.length == 0) return i;
      if (found.valid) {
        // Only code-page bytes above ASCII: a typed glyph of a control byte
        // (say U+263A for byte 1) must not act as a control key.
        if (auto byte = cp437::from_unicode(found.code_point); byte && *byte >= 0x80) {
          emit(std::string(1, static_cast<char>(*byte)));
        } else {
          ++unmapped_;
        }
      }
      i += found.length;
      continue;
    }
    switch (c) {
      // Only CR is Enter; Ctrl+J (LF) is an ordinary key of its own.
      case '\r':
        emit("\r");
        break;
      case 0x7f:
      case 0x08:
        emit("\x08");
        break;
      case 0:
        break;  // Ctrl+Space: a lone 0 would read as the start of an extended key
      default:
        emit(std::string(1, static_cast<char>(c)));
        break;
    }
    ++i;
  }
  return i;
}

void KeyDecoder::feed(std::string_view bytes, Clock::time_point now) {
  expire(now);
  if (bytes.empty()) return;
  const std::size_t old = pending_.size();
  pending_.append(bytes);
  const std::size_t used = decode();
  pending_.erase(0, used);
  // The deadline runs from the arrival of the oldest byte still waiting.
  if (used >= old) pending_since_ = now;
}

void KeyDecoder::expire(Clock::time_point now) {
  if (pending_.empty() && !discarding_) return;
  if (now - pending_since_ < esc_timeout) return;
  discarding_ = false;
  if (!pending_.empty() && static_cast<unsigned char>(pending_[0]) == esc) {
    // A lone Esc: the key, then whatever followed it taken as typed.
    emit("\x1b");
    pending_.erase(0, 1);
    pending_.erase(0, decode());
  }
  // What is left is an unfinished UTF-8 character that will never complete.
  pending_.clear();
}

std::optional<Clock::time_point> KeyDecoder::deadline() const {
  if (pending_.empty() && !discarding_) return std::nullopt;
  return pending_since_ + esc_timeout;
}

std::optional<std::string> KeyDecoder::next() {
  if (keys_.empty()) return std::nullopt;
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

}  // namespace zeq
