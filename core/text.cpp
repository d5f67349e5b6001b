// Text and number operations of the console's 8-bit code page: reading a
// number out of a text, the printed form of a number, upper-casing, cuts and
// byte-wise comparison; and the escaped form of an echoed value.
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zeq {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = upper_ascii(c);
  return upper;
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

namespace {

// The value of `c` as a digit of `base`, or -1 when it is none.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  return v < base ? v : -1;
}

// Digits after "&", "&H", "&O", "&Q" or "&B"; `rest` starts after the '&'.
double radix_value(std::string_view rest) {
  int base = 8;
  if (!rest.empty()) {
    switch (rest.front()) {
      case 'H':
      case 'h':
        base = 16;
        rest.remove_prefix(1);
        break;
      case 'O':
      case 'o':
      case 'Q':
      case 'q':
        rest.remove_prefix(1);
        break;
      case 'B':
      case 'b':
        base = 2;
        rest.remove_prefix(1);
        break;
      default:
        break;
    }
  }
  constexpr double most = std::numeric_limits<double>::max();
  double value = 0;
  for (char c : rest) {
    int d = digit_value(c, base);
    if (d < 0) break;
    // A very long digit run stops at the largest finite value, as a decimal
    // overflow does, rather than reaching infinity.
    value = value > (most - d) / base ? most : value * base + d;
  }
  return value;
}

// A decimal number with optional sign, fraction and E or D exponent at the
// start of `text`; stops at the first byte that does not fit.
double decimal_value(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The mantissa is gathered without sign, leading whole-part zeros or the
  // D exponent letter, a form from_chars accepts whatever the input looked
  // like; `magnitude` tells overflow from underflow when it refuses.
  std::string mantissa;
  long magnitude = 0;  // decimal order of the first significant digit, roughly
  bool any_digit = false;
  while (i < text.size() && is_digit(text[i])) {
    any_digit = true;
    if (!mantissa.empty() || text[i] != '0') {
      mantissa += text[i];
      ++magnitude;
    }
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    std::size_t j = i + 1;
    std::string fraction;
    long zeros = 0;
    while (j < text.size() && is_digit(text[j])) {
      if (mantissa.empty() && zeros == static_cast<long>(fraction.size()) && text[j] == '0') {
        ++zeros;
      }
      fraction += text[j];
      ++j;
    }
    if (j > i + 1) {
      any_digit = true;
      if (mantissa.empty()) magnitude = -zeros;
      mantissa += "." + fraction;
      i = j;
    }
  }
  if (!any_digit || mantissa.find_first_not_of("0.") == std::string::npos) return 0;

  long exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    std::size_t j = i + 1;
    bool exp_negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      exp_negative = text[j] == '-';
      ++j;
    }
    if (j < text.size() && is_digit(text[j])) {
      constexpr long limit = 100000000;  // far past any double's range
      while (j < text.size() && is_digit(text[j])) {
        if (exponent < limit) exponent = exponent * 10 + (text[j] - '0');
        ++j;
      }
      if (exp_negative) exponent = -exponent;
    }
  }

  std::string form = mantissa + "e" + std::to_string(exponent);
  double value = 0;
  auto [end, ec] =
      std::from_chars(form.data(), form.data() + form.size(), value, std::chars_format::scientific);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::max() : 0.0;
  } else if (ec != std::errc()) {
    value = 0;
  }
  return negative ? -value : value;
}

// The shortest text that reads back as `magnitude` (positive), in the
// console's style: no leading zero before the point, exponents as "E-07".
std::string magnitude_text(double magnitude) {
  char buffer[400];
  bool whole = magnitude == std::floor(magnitude);
  bool exponent_form = !whole && (magnitude < 1e-6 || magnitude > 1e15);
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                    exponent_form ? std::chars_format::scientific : std::chars_format::fixed);
  std::string digits(buffer, result.ptr);
  if (exponent_form) {
    for (char& c : digits) {
      if (c == 'e') c = 'E';
    }
  } else if (digits.size() > 1 && digits[0] == '0' && digits[1] == '.') {
    digits.erase(0, 1);
  }
  return digits;
}

}  // namespace

double numeric_value(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  if (text.front() == '&') return radix_value(text.substr(1));
  return decimal_value(text);
}

std::string number_text(double value) {
  return decimal_form(value) + ' ';
}

std::string decimal_form(double value) {
  if (std::isnan(value)) return " NAN";
  std::string text = std::signbit(value) && value != 0 ? "-" : " ";
  double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return text + "INF";
  return text + magnitude_text(magnitude);
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    unsigned char u = b;
    if (b >= 'a' && b <= 'z') {
      u = static_cast<unsigned char>(b - 'a' + 'A');
    } else {
      switch (b) {
        case 0x84:
          u = 0x8E;
          break;
        case 0x94:
          u = 0x99;
          break;
        case 0x81:
          u = 0x9A;
          break;
        case 0x82:
          u = 0x90;
          break;
        case 0xA4:
          u = 0xA5;
          break;
        case 0x86:
          u = 0x8F;
          break;
        case 0x87:
          u = 0x80;
          break;
        default:
          break;
      }
    }
    c = static_cast<char>(u);
  }
  return out;
}

std::string left(std::string_view text, long n, Where where) {
  if (n < 0) raise(err::bad_argument, where);
  return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string right(std::string_view text, long n, Where where) {
  if (n < 0) raise(err::bad_argument, where);
  auto count = static_cast<std::size_t>(n);
  if (count >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - count));
}

std::string middle(std::string_view text, long start, long length, Where where) {
  if (start < 1 || length < 0) raise(err::bad_argument, where);
  auto from = static_cast<std::size_t>(start - 1);
  if (from >= text.size()) return {};
  return std::string(text.substr(from, static_cast<std::size_t>(length)));
}

void replace_in_place(std::string& text, long start, long length, std::string_view replacement,
                      Where where) {
  if (start < 1 || length < 0) raise(err::bad_argument, where);
  auto from = static_cast<std::size_t>(start - 1);
  if (from >= text.size()) return;
  std::size_t count =
      std::min({static_cast<std::size_t>(length), replacement.size(), text.size() - from});
  text.replace(from, count, replacement.substr(0, count));
}

std::string character(long code, Where where) {
  if (code < 0 || code > 255) raise(err::bad_argument, where);
  return std::string(1, static_cast<char>(static_cast<unsigned char>(code)));
}

int compare(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string first_item(std::string_view line) {
  std::size_t start = line.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  if (line.front() == '"') {
    line.remove_prefix(1);
    return std::string(line.substr(0, line.find('"')));
  }
  return std::string(line.substr(0, line.find(',')));
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (Unicode's table of well-formed byte sequences), 0 when there is none.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  const auto in = [](unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (in(lead, 0xc2, 0xdf)) return in(byte(1), 0x80, 0xbf) ? 2 : 0;
  if (in(lead, 0xe0, 0xef)) {
    // E0 would be overlong below A0; ED would be a surrogate from A0.
    const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xbf) ? 3 : 0;
  }
  if (in(lead, 0xf0, 0xf4)) {
    // F0 would be overlong below 90; F4 would pass U+10FFFF from 90.
    const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xbf) && in(byte(3), 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0xf];
}

// Appends an ASCII byte as shown_value shows it.
void append_ascii(std::string& out, unsigned char byte) {
  if (byte == '\\') {
    out += "\\\\";
  } else if (byte < 0x20 || byte == 0x7f) {
    append_escape(out, byte);
  } else {
    out += static_cast<char>(byte);
  }
}

}  // namespace

std::string shown_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x80) {
      append_ascii(out, byte);
      ++i;
    } else if (const std::size_t n = utf8_length(value.substr(i)); n == 0) {
      append_escape(out, byte);  // raw C1 as well: none is a UTF-8 lead byte
      ++i;
    } else if (byte == 0xc2 && static_cast<unsigned char>(value[i + 1]) < 0xa0) {
      append_escape(out, byte);  // U+0080-U+009F: a C1 control in UTF-8
      append_escape(out, static_cast<unsigned char>(value[i + 1]));
      i += 2;
    } else {
      out.append(value.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string shown_code_page_value(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      append_ascii(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zeq
