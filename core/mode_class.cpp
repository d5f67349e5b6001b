// Finding a mode's class from a log's mode, a spot's comment or a frequency.
#include "mode_class.h"

#include <array>

namespace zeq {

namespace {

char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool same_word(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper_ascii(text[i]) != upper[i]) return false;
  }
  return true;
}

struct ModeWord {
  std::string_view word;
  ModeClass mode;
};

// The words that name a mode, as ADIF's MODE and SUBMODE write them and as
// spotters put them in comments. Digital voice is phone: awards count it so.
// A mode of a log that is none of these is data; a word of a comment that is
// none of these names no mode.
constexpr std::array mode_words = std::to_array<ModeWord>({
    {"CW", ModeClass::cw},
    {"PCW", ModeClass::cw},
    {"SSB", ModeClass::phone},
    {"USB", ModeClass::phone},
    {"LSB", ModeClass::phone},
    {"AM", ModeClass::phone},
    {"FM", ModeClass::phone},
    {"PHONE", ModeClass::phone},
    {"DIGITALVOICE", ModeClass::phone},
    {"DV", ModeClass::phone},
    {"DSTAR", ModeClass::phone},
    {"C4FM", ModeClass::phone},
    {"DMR", ModeClass::phone},
    {"FREEDV", ModeClass::phone},
    {"M17", ModeClass::phone},
    {"FT8", ModeClass::data},
    {"FT4", ModeClass::data},
    {"RTTY", ModeClass::data},
    {"PSK", ModeClass::data},
    {"PSK31", ModeClass::data},
    {"PSK63", ModeClass::data},
    {"PSK125", ModeClass::data},
    {"BPSK", ModeClass::data},
    {"BPSK31", ModeClass::data},
    {"BPSK63", ModeClass::data},
    {"QPSK31", ModeClass::data},
    {"JT65", ModeClass::data},
    {"JT9", ModeClass::data},
    {"JT4", ModeClass::data},
    {"JS8", ModeClass::data},
    {"MSK144", ModeClass::data},
    {"Q65", ModeClass::data},
    {"FST4", ModeClass::data},
    {"FST4W", ModeClass::data},
    {"WSPR", ModeClass::data},
    {"FSK441", ModeClass::data},
    {"MFSK", ModeClass::data},
    {"MFSK16", ModeClass::data},
    {"OLIVIA", ModeClass::data},
    {"CONTESTI", ModeClass::data},
    {"CONTESTIA", ModeClass::data},
    {"THOR", ModeClass::data},
    {"HELL", ModeClass::data},
    {"DOMINO", ModeClass::data},
    {"MT63", ModeClass::data},
    {"PACKET", ModeClass::data},
    {"PKT", ModeClass::data},
    {"PACTOR", ModeClass::data},
    {"VARA", ModeClass::data},
    {"SSTV", ModeClass::data},
    {"DIGI", ModeClass::data},
});

ModeClass word_class(std::string_view word) {
  for (const ModeWord& entry : mode_words) {
    if (same_word(word, entry.word)) return entry.mode;
  }
  return ModeClass::unknown;
}

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

ModeClass adif_word_class(std::string_view word) {
  const ModeClass mode = word_class(word);
  return mode == ModeClass::unknown ? ModeClass::data : mode;
}

constexpr ModeClass cw = ModeClass::cw;
constexpr ModeClass phone = ModeClass::phone;
constexpr ModeClass data = ModeClass::data;

// The band plan, kHz. IARU Region 1's segments: CW below, the narrow data
// modes next, phone (its "all modes") above; each band's first segment starts
// at its edge in `bands`, so the wider allocations of Regions 2 and 3 fall in
// the segment next to them. The international beacons (NCDXF/IARU on 14100,
// 18110, 21150, 24930, 28200 kHz; the VHF beacon segments) count as CW. The
// data modes' watering holes that lie in a phone segment (FT8 on 7074 and
// 5357 kHz, on 144.174 and 432.174 MHz) count as data. 30 m has no phone.
constexpr std::array plan = std::to_array<PlanSegment>({
    // 160 m: FT8 on 1840.
    {1800, cw},
    {1838, data},
    {1843, phone},
    // 80 m: FT8 on 3573, RTTY up to 3600.
    {3500, cw},
    {3570, data},
    {3600, phone},
    // 60 m: the national channels are phone (USB); the common segment has CW
    // from 5351.5 and FT8 on 5357.
    {5250, phone},
    {5351.5, cw},
    {5354, phone},
    {5356, data},
    {5358, phone},
    // 40 m: FT4 on 7047.5; FT8 on 7074 and JS8 on 7078 in the phone segment.
    {7000, cw},
    {7040, data},
    {7053, phone},
    {7070, data},
    {7080, phone},
    // 30 m: FT8 on 10136.
    {10100, cw},
    {10130, data},
    // 20 m: FT8 on 14074, FT4 and RTTY on 14080 and up.
    {14000, cw},
    {14070, data},
    {14099, cw},
    {14101, data},
    {14112, phone},
    // 17 m: FT8 on 18100.
    {18068, cw},
    {18095, data},
    {18109, cw},
    {18111, data},
    {18120, phone},
    // 15 m: FT8 on 21074, FT4 on 21140.
    {21000, cw},
    {21070, data},
    {21149, cw},
    {21151, phone},
    // 12 m: FT8 on 24915.
    {24890, cw},
    {24915, data},
    {24929, cw},
    {24931, data},
    {24940, phone},
    // 10 m: FT8 on 28074, FT4 on 28180; phone up to FM at the top.
    {28000, cw},
    {28070, data},
    {28190, cw},
    {28225, phone},
    // 6 m: MSK144 on 50260 and 50280, FT8 on 50313 and 50323; beacons from
    // 50400.
    {50000, cw},
    {50100, phone},
    {50260, data},
    {50400, cw},
    {50500, phone},
    // 4 m: FT8 on 70154.
    {70000, cw},
    {70150, data},
    {70160, phone},
    // 2 m: CW and EME, FT8 on 144174, MSK144 on 144360, beacons from 144400,
    // FM above 144500.
    {144000, cw},
    {144110, data},
    {144150, phone},
    {144170, data},
    {144180, phone},
    {144360, data},
    {144400, cw},
    {144500, phone},
    // 70 cm: below 432 MHz (Region 2's wider band) phone and television.
    {420000, phone},
    {432000, cw},
    {432100, phone},
    {432170, data},
    {432180, phone},
    {432400, cw},
    {432500, phone},
});

}  // namespace

std::string_view mode_class_name(ModeClass mode) {
  switch (mode) {
    case ModeClass::cw:
      return "CW";
    case ModeClass::phone:
      return "PHONE";
    case ModeClass::data:
      return "DATA";
    case ModeClass::unknown:
      break;
  }
  return "";
}

ModeClass mode_class_of_adif(std::string_view mode, std::string_view submode) {
  mode = trimmed(mode);
  if (!mode.empty()) return adif_word_class(mode);
  submode = trimmed(submode);
  if (!submode.empty()) return adif_word_class(submode);
  return ModeClass::unknown;
}

ModeClass mode_class_of_comment(std::string_view comment) {
  std::size_t at = 0;
  while (at < comment.size()) {
    while (at < comment.size() && !is_word_byte(comment[at])) ++at;
    const std::size_t start = at;
    while (at < comment.size() && is_word_byte(comment[at])) ++at;
    // No mode word is longer than 12 letters: longer words are not looked up.
    if (at - start >= 2 && at - start <= 12) {
      const ModeClass mode = word_class(comment.substr(start, at - start));
      if (mode != ModeClass::unknown) return mode;
    }
  }
  return ModeClass::unknown;
}

const Band* band_at(double khz) {
  for (const Band& band : bands) {
    if (khz >= band.low_khz && khz <= band.high_khz) return &band;
  }
  return nullptr;
}

ModeClass mode_class_of_frequency(double khz) {
  const Band* band = band_at(khz);
  if (band == nullptr) return ModeClass::unknown;
  ModeClass mode = ModeClass::unknown;
  for (const PlanSegment& segment : plan) {
    if (segment.from_khz < band->low_khz) continue;
    if (segment.from_khz > khz) break;
    mode = segment.mode;
  }
  return mode;
}

std::span<const PlanSegment> band_plan() {
  return plan;
}

}  // namespace zeq
