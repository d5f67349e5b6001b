// The locale's character set through newlocale(3) and nl_langinfo_l(3), so
// the process keeps the "C" locale that the rest of the program relies on,
// and iconv(3) for the sets that have no fixed table here.
#include "locale_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <string>

namespace zeq {

namespace {

// The set's byte for one code point, through an open converter from
// UTF-32LE; nothing unless it converts to exactly one byte.
std::optional<unsigned char> one_byte(iconv_t converter, char32_t code_point) {
  char in[4] = {static_cast<char>(code_point & 0xFF), static_cast<char>((code_point >> 8) & 0xFF),
                static_cast<char>((code_point >> 16) & 0xFF),
                static_cast<char>((code_point >> 24) & 0xFF)};
  char out[8];
  char* in_at = in;
  char* out_at = out;
  std::size_t in_left = sizeof in;
  std::size_t out_left = sizeof out;
  // Back to the initial shift state, so that one answer never leans on the last.
  ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (::iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) ||
      in_left != 0) {
    return std::nullopt;
  }
  // A stateful set may owe a closing shift sequence: then it is no single byte.
  if (::iconv(converter, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  if (out_at - out != 1) return std::nullopt;
  return static_cast<unsigned char>(out[0]);
}

std::string locale_codeset() {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  // A locale that is named but not installed is the C locale, as setlocale
  // would make it.
  if (locale == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";
  std::string codeset = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return codeset;
}

}  // namespace

Charset charset_for(std::string_view name) {
  if (auto known = known_charset(name)) return *known;
  const std::string codeset(name);
  const iconv_t converter = ::iconv_open(codeset.c_str(), "UTF-32LE");
  if (converter == reinterpret_cast<iconv_t>(-1)) return ascii_charset();
  Charset set = single_byte_charset(
      codeset, [converter](char32_t code_point) { return one_byte(converter, code_point); });
  ::iconv_close(converter);
  return set;
}

Charset locale_charset() {
  return charset_for(locale_codeset());
}

}  // namespace zeq
