// Reading watch-list rules and matching spots against them.
#include "watch_list.h"

#include <charconv>

#include "mode_class.h"
#include "text.h"
#include "worked_log.h"

namespace zeq {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Also vets entity prefixes in take_line, which then turns away '*' and '?' itself, since a prefix
// is compared literally.
bool pattern_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '*' || c == '?';
}

// The index of `word` in `bands` (any case), or -1.
int band_index(std::string_view word) {
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const std::string_view name = bands[i].name;
    // Equal lengths are settled first, so that word[k] below cannot run past the end of the
    // shorter text.
    if (name.size() != word.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k)
      same = upper_ascii(word[k]) == upper_ascii(name[k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

bool same_word(std::string_view word, std::string_view name) {
  if (word.size() != name.size()) return false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (upper_ascii(word[k]) != upper_ascii(name[k])) return false;
  }
  return true;
}

constexpr std::string_view continents[] = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> words_of(std::string_view rest) {
  // The words are views into the caller's line, so they hold only while that buffer is unchanged;
  // take_line copies what a rule keeps.
  std::vector<std::string_view> words;
  rest = trimmed(rest);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    words.push_back(rest.substr(0, end));
    // Trimming the rest drops a whole run of separators, so each turn starts on a non-blank byte,
    // takes at least one and yields no empty word.
    rest = trimmed(rest.substr(end));
  }
  return words;
}

int band_index_at(std::string_view frequency_text) {
  const std::optional<double> khz = frequency_khz(frequency_text);
  if (!khz) return -1;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    // The bands do not overlap, so the first hit is the only one: 14350 is still 20m, 14350.1 lies
    // in no band.
    if (*khz >= bands[i].low_khz && *khz <= bands[i].high_khz) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// The bytes are checked before the conversion because from_chars alone would also take a minus
// sign, an exponent or "inf". "14025.0" counts one point and six digits and passes; "." has no
// digit and gives nothing.
std::optional<double> frequency_khz(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  int points = 0;
  int digits = 0;
  for (const char c : text) {
    if (c == '.') {
      ++points;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (points > 1 || digits == 0) return std::nullopt;
  // from_chars reads the decimal point whatever the locale says.
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value out of a double's range, or text left unread, also counts as no frequency.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const Band* band_of(std::string_view frequency_text) {
  const int index = band_index_at(frequency_text);
  return index < 0 ? nullptr : &bands[static_cast<std::size_t>(index)];
}

// Only the call is upper-cased here, so a small letter in the pattern would match nothing;
// take_line stores patterns in capitals.
bool call_matches(std::string_view pattern, std::string_view call) {
  // The classic walk that goes back only to the last '*': a later star
  // makes any earlier choice final, so no case costs more than
  // pattern x call steps.
  std::size_t p = 0, c = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (c < call.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for an empty run; its place and the call position are kept so that
      // the run can grow later.
      star = p++;
      resume = c;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == upper_ascii(call[c]))) {
      ++p;
      ++c;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more byte and the rest of the pattern starts over.
      // "*1A" against "K11A": the star takes "K", "1" fits but "A" meets the second "1", so the
      // star takes "K1" and "1A" then fits to the end.
      p = star + 1;
      c = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over apart from stars means the call was too short: "K1AB" does not match "K1A".
  return p == pattern.size();
}

bool WatchList::watched(std::string_view dx_call, std::string_view frequency_text) const {
  // The entity stays unset, so in answer() only call rules can match.
  WatchedSpot spot;
  spot.call = dx_call;
  spot.frequency = frequency_text;
  return answer(spot).watched;
}

bool WatchList::needs_country_file() const {
  for (const WatchRule& rule : rules_) {
    if (rule.kind != RuleKind::call) return true;
  }
  return false;
}

WatchAnswer WatchList::answer(const WatchedSpot& spot) const {
  WatchAnswer answer;
  const std::string_view call = trimmed(spot.call);
  const int band = band_index_at(spot.frequency);
  // One bit per index in `bands`: 20m is entry 5, so its bit is 32. A spot outside the bands has
  // no bit and fails each rule that names bands. The 14 entries fit the 16-bit mask; a table
  // beyond 16 would need a wider one.
  const std::uint16_t bit = band < 0 ? 0 : static_cast<std::uint16_t>(1u << band);
  const Band* spot_band = band < 0 ? nullptr : &bands[static_cast<std::size_t>(band)];
  const std::string prefix = upper_ascii(spot.prefix);
  const WorkedLog empty;
  const WorkedLog& log = spot.log ? *spot.log : empty;
  for (const WatchRule& rule : rules_) {
    if (rule.band_mask != 0 && (rule.band_mask & bit) == 0) continue;
    // Once watched, only a need rule can still add to the answer.
    if (answer.watched && rule.kind != RuleKind::need) continue;
    bool match = false;
    switch (rule.kind) {
      case RuleKind::call:
        match = call_matches(rule.pattern, call);
        break;
      case RuleKind::entity:
        match = spot.entity && prefix == rule.pattern;
        break;
      case RuleKind::continent:
        match = spot.entity && same_word(spot.continent, rule.pattern);
        break;
      case RuleKind::need:
        // The entity test must come first, as it guards the dereference in the call; spot_band may
        // be null here.
        match = spot.entity &&
                needed(log, rule.need, *spot.entity, spot_band, spot.mode, rule.confirmed);
        break;
    }
    if (!match) continue;
    answer.watched = true;
    if (rule.kind == RuleKind::need) {
      answer.need = rule.need;
      // Rules run in file order, so the first matching need rule settles the answer. With "K1*"
      // before "need band", a K1 call is watched at once, yet the loop goes on to look for the
      // need.
      break;
    }
  }
  return answer;
}

// Reports line_number_ as it stands, so feed() and finish() count a line before they hand it on.
void WatchListReader::fault(int code, Where where) const {
  Error error(code, where.line());
  error.about(Subject{Subject::Kind::file, name_, 0, static_cast<int>(line_number_)});
  throw error;
}

// Pieces may be cut anywhere, even between CR and LF: line_ carries the unfinished line from one
// call to the next.
void WatchListReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // Held back no further than a whole line and the CR of a CR LF, so that
    // a file with no line ends (a device) ends the reading at once.
    if (line_.size() + piece.size() > max_watch_line + 1) {
      ++line_number_;
      fault(err::watch_line_too_long);
    }
    line_.append(piece);
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    ++line_number_;
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // `line` is a view into line_, which may therefore be cleared only afterwards.
    take_line(line);
    line_.clear();
  }
}

void WatchListReader::take_line(std::string_view line) {
  // Catches 256 bytes with no CR at the end, which feed() lets through. It precedes the comment
  // test, so overlong comments are refused too.
  if (line.size() > max_watch_line) fault(err::watch_line_too_long);
  const std::string_view rest = trimmed(line);
  if (rest.empty() || rest.front() == '#') return;
  const std::vector<std::string_view> words = words_of(rest);
  WatchRule rule;
  std::size_t next = 1;
  // A keyword followed by a word that is no band opens a rule of its kind;
  // alone, or before a band, it is the call pattern it always was.
  const bool keyword_rule = words.size() >= 2 && band_index(words[1]) < 0;
  if (keyword_rule && same_word(words[0], "entity")) {
    rule.kind = RuleKind::entity;
    for (const char c : words[1]) {
      if (!pattern_byte(c) || c == '*' || c == '?') fault(err::watch_bad_rule);
    }
    rule.pattern = upper_ascii(words[1]);
    next = 2;
  } else if (keyword_rule && same_word(words[0], "continent")) {
    rule.kind = RuleKind::continent;
    bool known = false;
    for (const std::string_view code : continents) known = known || same_word(words[1], code);
    if (!known) fault(err::watch_bad_rule);
    rule.pattern = upper_ascii(words[1]);
    next = 2;
  } else if (keyword_rule && same_word(words[0], "need")) {
    rule.kind = RuleKind::need;
    if (same_word(words[1], "entity")) {
      rule.need = Need::entity;
    } else if (same_word(words[1], "band")) {
      rule.need = Need::band;
    } else if (same_word(words[1], "mode")) {
      rule.need = Need::mode;
    } else {
      fault(err::watch_bad_rule);
    }
    next = 2;
    // The word is optional: in "need band 20m" the third word is left for the band loop and
    // `confirmed` stays false.
    if (words.size() > 2 && (same_word(words[2], "worked") || same_word(words[2], "confirmed"))) {
      rule.confirmed = same_word(words[2], "confirmed");
      next = 3;
    }
  } else {
    for (const char c : words[0]) {
      if (!pattern_byte(c)) fault(err::watch_bad_pattern);
      rule.pattern.push_back(upper_ascii(c));
    }
  }
  for (std::size_t i = next; i < words.size(); ++i) {
    const int band = band_index(words[i]);
    if (band < 0)
      fault(rule.kind == RuleKind::call ? err::watch_unknown_band : err::watch_bad_rule);
    // A band named twice sets the same bit again; "20m 40m" gives 32 + 8 = 40.
    rule.band_mask = static_cast<std::uint16_t>(rule.band_mask | (1u << band));
  }
  if (context_ && rule.kind != RuleKind::call) {
    // A context without the function means no country file; this test also keeps the empty
    // function from being called below.
    if (!context_->known_prefix) fault(err::watch_no_country_file);
    if (rule.kind == RuleKind::entity && !context_->known_prefix(rule.pattern)) {
      fault(err::watch_unknown_entity);
    }
  }
  if (list_.rules_.size() >= max_watch_rules) fault(err::watch_too_many_rules);
  list_.rules_.push_back(std::move(rule));
}

WatchList WatchListReader::finish() {
  // A file that ends in a line end leaves line_ empty, so no extra line is counted.
  if (!line_.empty()) {
    ++line_number_;
    std::string_view line = line_;
    if (line.back() == '\r') line.remove_suffix(1);
    take_line(line);
    line_.clear();
  }
  // Moves the rules out of the reader, so it is to be called once, after the last feed().
  return std::move(list_);
}

WatchList parse_watch_list(std::string_view text, std::string_view name,
                           std::optional<WatchContext> context) {
  WatchListReader reader{std::string(name), std::move(context)};
  reader.feed(text);
  return reader.finish();
}

}  // namespace zeq
