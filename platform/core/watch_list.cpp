// Reading watch-list rules and matching spots against them.
#include "watch_list.h"

#include <charconv>

#include "text.h"

namespace zeq {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool pattern_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '*' || c == '?';
}

// The index of `word` in `bands` (any case), or -1.
int band_index(std::string_view word) {
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const std::string_view name = bands[i].name;
    if (name.size() != word.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k)
      same = upper_ascii(word[k]) == upper_ascii(name[k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

int band_index_at(std::string_view frequency_text) {
  const std::optional<double> khz = frequency_khz(frequency_text);
  if (!khz) return -1;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (*khz >= bands[i].low_khz && *khz <= bands[i].high_khz) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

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
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const Band* band_of(std::string_view frequency_text) {
  const int index = band_index_at(frequency_text);
  return index < 0 ? nullptr : &bands[static_cast<std::size_t>(index)];
}

bool call_matches(std::string_view pattern, std::string_view call) {
  // The classic walk that goes back only to the last '*': a later star
  // makes any earlier choice final, so no case costs more than
  // pattern x call steps.
  std::size_t p = 0, c = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (c < call.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = c;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == upper_ascii(call[c]))) {
      ++p;
      ++c;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      c = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool WatchList::watched(std::string_view dx_call, std::string_view frequency_text) const {
  const std::string_view call = trimmed(dx_call);
  // The band is found once; each rule then costs a mask test and its pattern.
  const int band = band_index_at(frequency_text);
  const std::uint16_t bit = band < 0 ? 0 : static_cast<std::uint16_t>(1u << band);
  for (const WatchRule& rule : rules_) {
    if (rule.band_mask != 0 && (rule.band_mask & bit) == 0) continue;
    if (call_matches(rule.pattern, call)) return true;
  }
  return false;
}

void WatchListReader::fault(int code, Where where) const {
  Error error(code, where.line());
  error.about(Subject{Subject::Kind::file, name_, 0, static_cast<int>(line_number_)});
  throw error;
}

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
    take_line(line);
    line_.clear();
  }
}

void WatchListReader::take_line(std::string_view line) {
  if (line.size() > max_watch_line) fault(err::watch_line_too_long);
  std::string_view rest = trimmed(line);
  if (rest.empty() || rest.front() == '#') return;
  WatchRule rule;
  bool first = true;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    const std::string_view word = rest.substr(0, end);
    rest = trimmed(rest.substr(end));
    if (first) {
      for (const char c : word) {
        if (!pattern_byte(c)) fault(err::watch_bad_pattern);
        rule.pattern.push_back(upper_ascii(c));
      }
      first = false;
      continue;
    }
    const int band = band_index(word);
    if (band < 0) fault(err::watch_unknown_band);
    rule.band_mask = static_cast<std::uint16_t>(rule.band_mask | (1u << band));
  }
  if (list_.rules_.size() >= max_watch_rules) fault(err::watch_too_many_rules);
  list_.rules_.push_back(std::move(rule));
}

WatchList WatchListReader::finish() {
  if (!line_.empty()) {
    ++line_number_;
    std::string_view line = line_;
    if (line.back() == '\r') line.remove_suffix(1);
    take_line(line);
    line_.clear();
  }
  return std::move(list_);
}

WatchList parse_watch_list(std::string_view text, std::string_view name) {
  WatchListReader reader{std::string(name)};
  reader.feed(text);
  return reader.finish();
}

}  // namespace zeq
