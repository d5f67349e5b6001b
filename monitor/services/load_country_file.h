// The country file read from disk: the whole file at once, at start, for
// the pure reader in country_file.h.
#pragma once

#include <string>

#include "country_file.h"

namespace zeq {

// Debian's hamradio-files installs it here.
inline constexpr const char* default_country_file = "/usr/share/hamradio-files/cty.dat";

// Reads and parses the country file at `path`. Raises Error about the file:
// the mapped code of the open or a read (53 when it does not exist, 75
// without permission or for a directory, 76 for a path that does not
// exist), err::country_too_large past max_country_file_bytes (read no
// further), or parse_country_file's err::country_bad_entry with the line.
// A FIFO or a device gives what it has without waiting.
CountryFile load_country_file(const std::string& path);

}  // namespace zeq
