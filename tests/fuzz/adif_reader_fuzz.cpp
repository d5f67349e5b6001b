// Fuzzes the ADIF reader, and the mode classes of the same bytes as a
// comment and as a log's mode. The input is a log's text; its first byte
// picks where it is cut in two, its second the size of the pieces it is fed
// in. Fed whole, cut in two and in pieces it reads the same QSOs and skips
// the same records; every QSO has a call in capitals of at most
// max_adif_value bytes and a band of the table or none; no more QSOs are read
// than the text has <EOR> tags; the first skip lies within the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adif.h"
#include "fuzz_check.h"
#include "mode_class.h"

namespace {

using zeq::fuzz::check;

struct Outcome {
  std::vector<zeq::Qso> qsos;
  std::uint64_t records = 0;
  std::uint64_t skipped = 0;
  std::optional<zeq::AdifPlace> first;
  std::uint64_t offset = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome read(std::string_view text, std::size_t cut, std::size_t piece) {
  Outcome outcome;
  zeq::AdifReader reader([&](const zeq::Qso& qso) { outcome.qsos.push_back(qso); });
  if (piece == 0) {
    reader.feed(text.substr(0, cut));
    reader.feed(text.substr(cut));
  } else {
    for (std::size_t at = 0; at < text.size(); at += piece) reader.feed(text.substr(at, piece));
  }
  outcome.records = reader.records();
  outcome.skipped = reader.skipped();
  outcome.first = reader.first_skipped();
  outcome.offset = reader.offset();
  return outcome;
}

std::size_t eor_tags(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 5 <= text.size(); ++i) {
    const std::string_view tag = text.substr(i, 5);
    if (tag[0] == '<' && (tag[1] | 0x20) == 'e' && (tag[2] | 0x20) == 'o' &&
        (tag[3] | 0x20) == 'r' && tag[4] == '>')
      ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::size_t piece = size < 2 ? 1 : 1 + data[1] % 16;

  const Outcome whole = read(text, size, 0);
  check(whole.offset == size, "the reader's offset is not the bytes fed");
  check(read(text, cut, 0) == whole, "the text cut in two reads otherwise than whole");
  check(read(text, 0, piece) == whole, "the text fed in pieces reads otherwise than whole");
  check(whole.records == whole.qsos.size(), "records() is not the QSOs handed on");
  check(whole.records <= eor_tags(text), "more QSOs than <EOR> tags");
  check(whole.skipped == 0 || (whole.first && whole.first->offset < size &&
                               whole.first->line >= 1 && whole.first->record >= 1),
        "a skip without its place, or a place outside the text");
  for (const zeq::Qso& qso : whole.qsos) {
    check(!qso.call.empty() && qso.call.size() <= zeq::max_adif_value, "a call of a bad length");
    for (const char c : qso.call) {
      check(!(c >= 'a' && c <= 'z'), [&] { return "a call not in capitals: " + qso.call; });
    }
    check(qso.call.front() != ' ' && qso.call.back() != ' ', "a call with blanks around it");
    check(qso.band == nullptr ||
              (qso.band >= zeq::bands.data() && qso.band < zeq::bands.data() + zeq::bands.size()),
          "a band not of the table");
    check(qso.dxcc >= 0, "a negative DXCC");
  }

  // The same bytes as a spot's comment and as a log's mode.
  const zeq::ModeClass comment = zeq::mode_class_of_comment(text);
  check(comment >= zeq::ModeClass::unknown && comment <= zeq::ModeClass::data, "a bad class");
  const zeq::ModeClass mode = zeq::mode_class_of_adif(text.substr(0, cut), text.substr(cut));
  check(mode >= zeq::ModeClass::unknown && mode <= zeq::ModeClass::data, "a bad class");
  return 0;
}
