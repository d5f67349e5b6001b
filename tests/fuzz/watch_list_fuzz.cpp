// Fuzzes the watch list: its reading, and the matching of spot fields from
// the air against its rules. The input is the file's text, then 16 bytes:
// the DX call and frequency fields of a spot (8 columns each); its first
// byte also picks where the text is cut in two for the reader. Only the
// reader's own codes (90 to 93, and 86 for a rule of no known form) may escape, about a line of the
// file; the text fed in two pieces reads as it does whole; and each answer agrees with a plain
// recursive matcher over the same rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "watch_list.h"

namespace {

using zeq::fuzz::check;

// '*' any run, '?' one byte, others their capital: the table of which
// ends of the pattern match which ends of the call.
bool glob(std::string_view pattern, std::string_view call) {
  const std::size_t rows = pattern.size() + 1, cols = call.size() + 1;
  std::vector<char> ends(rows * cols, 0);
  auto at = [&](std::size_t p, std::size_t c) -> char& { return ends[p * cols + c]; };
  at(pattern.size(), call.size()) = 1;
  for (std::size_t p = pattern.size(); p-- > 0;) {
    for (std::size_t c = call.size() + 1; c-- > 0;) {
      if (pattern[p] == '*') {
        at(p, c) = at(p + 1, c) || (c < call.size() && at(p, c + 1));
      } else if (c < call.size()) {
        char u = call[c];
        if (u >= 'a' && u <= 'z') u = static_cast<char>(u - 'a' + 'A');
        at(p, c) = (pattern[p] == '?' || pattern[p] == u) && at(p + 1, c + 1);
      }
    }
  }
  return at(0, 0) != 0;
}

std::string_view without_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct Outcome {
  int code = 0;
  int line = 0;
  zeq::WatchList list;
};

Outcome read(std::string_view text, std::size_t cut) {
  Outcome outcome;
  try {
    zeq::WatchListReader reader("w");
    reader.feed(text.substr(0, cut));
    reader.feed(text.substr(cut));
    outcome.list = reader.finish();
  } catch (const zeq::Error& error) {
    outcome.code = error.code();
    outcome.line = error.subject().line;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view text = bytes.substr(0, size - 16);
  const std::string_view call = bytes.substr(size - 16, 8);
  const std::string_view frequency = bytes.substr(size - 8);
  const std::size_t cut = text.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % text.size();

  const Outcome whole = read(text, text.size());
  const Outcome split = read(text, cut);
  const bool watch_code = (whole.code >= zeq::err::watch_line_too_long &&
                           whole.code <= zeq::err::watch_too_many_rules) ||
                          whole.code == zeq::err::watch_bad_rule;
  check(whole.code == 0 || (watch_code && whole.line >= 1), [&] {
    return "code " + std::to_string(whole.code) + " at line " + std::to_string(whole.line);
  });
  check(whole.code == split.code && whole.line == split.line &&
            whole.list.rules() == split.list.rules(),
        "the text fed in two pieces reads otherwise than whole");
  if (whole.code != 0) return 0;

  const zeq::Band* band = zeq::band_of(frequency);
  bool expected = false;
  for (const zeq::WatchRule& rule : whole.list.rules()) {
    check(rule.pattern.size() <= zeq::max_watch_line, "a pattern longer than a line");
    bool on_band = rule.band_mask == 0;
    for (std::size_t i = 0; i < zeq::bands.size() && !on_band; ++i) {
      on_band = (rule.band_mask & (1u << i)) != 0 && band == &zeq::bands[i];
    }
    // Only call rules look at the call; the others need a country file.
    if (on_band && rule.kind == zeq::RuleKind::call && glob(rule.pattern, without_blanks(call))) {
      expected = true;
    }
  }
  check(whole.list.watched(call, frequency) == expected,
        "watched() disagrees with the plain matcher");
  return 0;
}
