// The watch list: the spots the operator is after. A file of rules, one a
// line, each a call pattern, an entity, a continent or a need of the
// station's log, and optionally the bands it holds for; a spot is watched
// when any rule matches it. The band table lives here once. Pure: text in,
// rules and answers out; a fault in the file is an Error about its name and
// line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace zeq {

// Declared in mode_class.h and worked_log.h, which use the band table.
enum class ModeClass;
enum class Need;
class WorkedLog;

// An amateur band by its name as rules write it, with its edges in kHz
// (both inside the band).
struct Band {
  std::string_view name;
  double low_khz;
  double high_khz;
};

// The bands a rule may name, with edges the widest of the three IARU
// regions' allocations, so that a spot heard anywhere on a band counts:
// 160 m starts at Regions 2 and 3's 1800 kHz, 80 m and 40 m end at Region 2's
// 4000 and 7300 kHz, 6 m and 2 m at Regions 2 and 3's 54 and 148 MHz, 70 cm
// is Region 2's 420 to 450 MHz, and 4 m Region 1's 70.0 to 70.5 MHz (no
// other region has it). 60 m has only channels and
// national segments beside the common 5351.5 to 5366.5 kHz; 5250 to 5450 kHz
// holds every one of them.
inline constexpr std::array<Band, 14> bands = {{
    {"160m", 1800, 2000},
    {"80m", 3500, 4000},
    {"60m", 5250, 5450},
    {"40m", 7000, 7300},
    {"30m", 10100, 10150},
    {"20m", 14000, 14350},
    {"17m", 18068, 18168},
    {"15m", 21000, 21450},
    {"12m", 24890, 24990},
    {"10m", 28000, 29700},
    {"6m", 50000, 54000},
    {"4m", 70000, 70500},
    {"2m", 144000, 148000},
    {"70cm", 420000, 450000},
}};

// The frequency of a spot's frequency field (kHz, as received: "  14025.0"):
// blanks around it, digits with at most one decimal point. Nothing for any
// other text.
std::optional<double> frequency_khz(std::string_view text);

// The band that `text` (a frequency field) lies in, or nothing.
const Band* band_of(std::string_view frequency_text);

// The limits on a watch list, so that reading it and matching a spot stay
// bounded: a line's bytes before its line end, and the rules of one file.
inline constexpr std::size_t max_watch_line = 255;
inline constexpr std::size_t max_watch_rules = 10000;
// The bytes of one read of the file: beyond them it is refused whole, so a
// file of endless comments cannot hold the reading up.
inline constexpr std::size_t max_watch_file = 4 * 1024 * 1024;

// What a rule asks of a spot.
enum class RuleKind {
  call,       // its DX call matches `pattern`
  entity,     // its entity's primary prefix is `pattern`
  continent,  // its continent is `pattern`
  need,       // its entity is needed by `need` (worked_log.h)
};

// One rule: the call pattern, entity prefix or continent in capitals
// ('*' any run, '?' one character in a pattern), and the bands it holds
// for, one bit per entry of `bands` (none: any band).
struct WatchRule {
  std::string pattern;
  std::uint16_t band_mask = 0;
  RuleKind kind = RuleKind::call;
  Need need{};             // a need rule's kind
  bool confirmed = false;  // a need rule's "confirmed"
  bool operator==(const WatchRule&) const = default;
};

// What the watch list is told of one spot beyond its call and frequency:
// where the country file places it (an empty prefix when it does not), its
// mode class, and the station's log (none: nothing worked yet).
struct WatchedSpot {
  std::string_view call;
  std::string_view frequency;
  std::optional<std::size_t> entity;  // index into the country file's entities
  std::string_view prefix;            // the entity's primary prefix
  std::string_view continent;
  ModeClass mode{};
  const WorkedLog* log = nullptr;
};

// Whether a spot is watched, and by what.
struct WatchAnswer {
  bool watched = false;
  std::optional<Need> need;  // the first need rule that matched
};

// What the reader checks a rule against: whether a country file is read,
// and whether a primary prefix (in capitals) is one of its entities'.
struct WatchContext {
  std::function<bool(std::string_view)> known_prefix;  // none: no country file
};

// True when `call` (case-insensitive) is the whole of what `pattern` (in
// capitals) describes. Costs at most the product of their lengths.
bool call_matches(std::string_view pattern, std::string_view call);

class WatchList {
 public:
  // True when a call rule matches the spot: `dx_call` and `frequency_text`
  // are the spot's DX call and frequency (blanks around them are dropped
  // here). A rule with bands needs a frequency in one of them. Costs at most
  // linear in the rules.
  bool watched(std::string_view dx_call, std::string_view frequency_text) const;
  // Every rule against the spot: whether any matches, and the first need
  // rule that does. A rule of an entity, a continent or a need matches no
  // spot that the country file does not place. Costs at most linear in the
  // rules.
  WatchAnswer answer(const WatchedSpot& spot) const;
  // True when a rule asks what only the country file tells.
  bool needs_country_file() const;
  const std::vector<WatchRule>& rules() const { return rules_; }

 private:
  friend class WatchListReader;
  std::vector<WatchRule> rules_;
};

// Reads a watch list fed its bytes as they come, a line at a time: blank
// lines and those whose first non-blank byte is '#' are skipped; otherwise,
// separated by blanks or tabs (words in any case),
//   a call pattern (letters, digits, '/', '*', '?'),
//   "entity PREFIX" (a primary prefix of the country file: VP8, VP8/g),
//   "continent CODE" (AF AN AS EU NA OC SA), or
//   "need entity|band|mode", optionally then "worked" (the default) or
//   "confirmed",
// then bands from `bands`. A keyword alone, or followed by a band, is the
// call pattern it spells, as it always was. A line may end in LF or CR LF.
// The first fault raises an Error about the file `name` and its line, and
// the reader takes nothing more:
//   err::watch_line_too_long  a line of more than 255 bytes
//   err::watch_bad_pattern    a pattern with a character no call holds
//   err::watch_unknown_band   a band not in the table
//   err::watch_too_many_rules a rule beyond the 10,000th
//   err::watch_bad_rule       a continent or need word of no known kind
//   err::watch_unknown_entity an entity prefix that `context` does not know
//   err::watch_no_country_file an entity, continent or need rule when the
//                             context has no country file
// Without a context (the default) entity prefixes are taken unchecked.
class WatchListReader {
 public:
  explicit WatchListReader(std::string name, std::optional<WatchContext> context = std::nullopt)
      : name_(std::move(name)), context_(std::move(context)) {}
  // Takes the next bytes of the file.
  void feed(std::string_view bytes);
  // The rules, once the file has ended (a last line without a line end
  // counts).
  WatchList finish();

 private:
  void take_line(std::string_view line);
  [[noreturn]] void fault(int code, Where where = Where::current()) const;
  std::string name_;
  std::optional<WatchContext> context_;
  std::string line_;
  std::size_t line_number_ = 0;
  WatchList list_;
};

// The rules of a whole file's text, read as WatchListReader reads them.
WatchList parse_watch_list(std::string_view text, std::string_view name,
                           std::optional<WatchContext> context = std::nullopt);

}  // namespace zeq
