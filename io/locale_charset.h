// The character set of the locale the program was started in (LC_ALL,
// LC_CTYPE, LANG), which the terminal is taken to use for what it shows and
// the file system for names.
#pragma once

#include <string_view>

#include "charset.h"

namespace zeq {

// The set named `codeset` as nl_langinfo(CODESET) names it: a fixed table,
// else iconv's single-byte answers, else (iconv does not know it) ASCII.
Charset charset_for(std::string_view codeset);

// The locale's set, by charset_for; ASCII when the locale is not installed.
// Never fails. Leaves the process's own locale as it was.
Charset locale_charset();

}  // namespace zeq
