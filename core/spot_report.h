// A spot as a cluster client reads it: the whole received "DX de" line taken
// apart by its blanks rather than by column, so that a long DX call, a comma
// in the comment or a time pushed out of its column still give the right
// fields. The screen and the spot log keep their cut by column (spot.h);
// the watch list, the program's environment, the alerts and the feed's
// queries use this. Pure: text in, fields out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeq {

// The fields of one spot line.
struct SpotReport {
  std::string spotter;    // before the colon: "W3LPL", "DL8AW-#"
  std::string frequency;  // the frequency as written, kHz: "14025.0"
  double khz = 0;         // the same as a number
  std::string dx_call;    // the whole DX call, as written: "PJ7/W1ABCD"
  std::string comment;    // between the call and the time, blanks around dropped
  std::string time;       // the last HHMMZ field after the call ("1234Z"); empty when none
  std::string locator;    // a 4- or 6-character Maidenhead locator at the end; empty when none
  bool operator==(const SpotReport&) const = default;
};

// The longest DX call read; a longer word is no call.
inline constexpr std::size_t max_report_call = 20;

// Reads a received line that begins "DX de": the spotter up to the first
// colon (no blank in it), a frequency in kHz (digits with at most one
// decimal point), a DX call (letters, digits and '/', with a letter and a
// digit), then the comment. The time is the last word of the form HHMMZ
// (hours to 23, minutes to 59) after the call; the comment is what lies
// between the call and it (everything after the call when there is none).
// The locator is a Maidenhead word (AA00 or AA00aa, letters A to R then
// a to x, any case) after the time, or else the comment's last word. Bytes
// below 33 separate words. Nothing for a line without these fields.
std::optional<SpotReport> read_spot_report(std::string_view line);
// The same into `report`, whose strings keep their memory from line to
// line; false for a line without these fields (then `report` holds
// nothing of use).
bool read_spot_report(std::string_view line, SpotReport& report);

// True for a 4- or 6-character Maidenhead locator ("FN20", "jo22ab").
bool is_locator(std::string_view word);

}  // namespace zeq
