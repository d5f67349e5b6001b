// The ADIF reader: a table of records (lengths, case, BAND and FREQ, modes
// and submodes, confirmations) and of what it skips (bad and absurd
// lengths, a missing CALL, junk between records), each read the same fed
// whole, byte by byte and cut anywhere in two; a truncated last record that
// waits for its end; the line that tells of the skipped ones.
#include "adif.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zeq {
namespace {

struct Expected {
  Expected(const char* call_is, std::string band_is = "", ModeClass mode_is = ModeClass::unknown,
           int dxcc_is = 0, bool confirmed_is = false)
      : call(call_is),
        band(std::move(band_is)),
        mode(mode_is),
        dxcc(dxcc_is),
        confirmed(confirmed_is) {}
  std::string call;
  std::string band;  // "" for none
  ModeClass mode = ModeClass::unknown;
  int dxcc = 0;
  bool confirmed = false;
};

Qso qso_of(const Expected& e) {
  return Qso{e.call, e.band.empty() ? nullptr : band_of_adif(e.band), e.mode, e.dxcc, e.confirmed};
}

struct RecordCase {
  RecordCase(const char* what_is, std::string text_is, std::vector<Expected> qsos_are,
             std::uint64_t skipped_are = 0, std::optional<AdifPlace> first_is = std::nullopt)
      : what(what_is),
        text(std::move(text_is)),
        qsos(std::move(qsos_are)),
        skipped(skipped_are),
        first(first_is) {}
  const char* what;
  std::string text;
  std::vector<Expected> qsos;
  std::uint64_t skipped = 0;
  std::optional<AdifPlace> first = std::nullopt;
};

constexpr ModeClass cw = ModeClass::cw;
constexpr ModeClass phone = ModeClass::phone;
constexpr ModeClass data = ModeClass::data;
constexpr ModeClass unknown = ModeClass::unknown;

const std::vector<RecordCase>& record_cases() {
  static const std::vector<RecordCase> cases = {
      {"a header, then a record of every field kept",
       "Log of DL1ABC\n<ADIF_VER:5>3.1.4 <PROGRAMID:6>logger\n<EOH>\n"
       "<CALL:5>K1ABC <BAND:3>20m <MODE:2>CW <DXCC:3>291 <QSL_RCVD:1>Y <EOR>\n",
       {{"K1ABC", "20m", cw, 291, true}}},
      {"no header: the file starts with a record",
       "<CALL:5>VP8LP<BAND:3>40m<MODE:3>FT8<EOR>",
       {{"VP8LP", "40m", data}}},
      {"names, tags and bands in any case, the call in capitals",
       "<Call:4>g3xy<BaNd:3>20M<mode:3>ssb<eOr><call:4>w1aw<band:4>70CM<eor>",
       {{"G3XY", "20m", phone}, {"W1AW", "70cm"}}},
      {"type indicators",
       "<CALL:5:S>K1ABC<FREQ:6:N>14.025<DXCC:3:N>291<EOR>",
       {{"K1ABC", "20m", unknown, 291}}},
      {"FREQ in MHz where BAND is missing",
       "<CALL:4>W1AW<FREQ:9>7.0740000<MODE:3>FT8<EOR>",
       {{"W1AW", "40m", data}}},
      {"BAND before FREQ", "<CALL:4>W1AW<BAND:3>20m<FREQ:5>7.074<EOR>", {{"W1AW", "20m"}}},
      {"FREQ where BAND names no band of the table",
       "<CALL:4>W1AW<BAND:2>xx<FREQ:6>14.074<EOR><CALL:4>W1AX<BAND:4>630m<FREQ:6>0.4755<EOR>",
       {{"W1AW", "20m"}, {"W1AX", ""}}},
      {"no band: none known, off the bands, a FREQ that is no number",
       "<CALL:4>W1AW<EOR><CALL:4>W1AX<FREQ:6>27.555<EOR><CALL:4>W1AY<FREQ:4>14,1<EOR>",
       {{"W1AW", ""}, {"W1AX", ""}, {"W1AY", ""}}},
      {"modes and submodes",
       "<CALL:2>K1<MODE:3>SSB<SUBMODE:3>USB<EOR>"
       "<CALL:2>K2<MODE:12>DIGITALVOICE<SUBMODE:6>FREEDV<EOR>"
       "<CALL:2>K3<MODE:4>MFSK<SUBMODE:3>FT4<EOR>"
       "<CALL:2>K4<SUBMODE:3>LSB<EOR>"
       "<CALL:2>K5<MODE:2>FM<EOR>"
       "<CALL:2>K6<MODE:4>RTTY<EOR>",
       {{"K1", "", phone},
        {"K2", "", phone},
        {"K3", "", data},
        {"K4", "", phone},
        {"K5", "", phone},
        {"K6", "", data}}},
      {"confirmations: Y or V in QSL_RCVD or LOTW_QSL_RCVD",
       "<CALL:2>K1<QSL_RCVD:1>N<LOTW_QSL_RCVD:1>Y<EOR>"
       "<CALL:2>K2<QSL_RCVD:1>V<EOR>"
       "<CALL:2>K3<lotw_qsl_rcvd:1>y<EOR>"
       "<CALL:2>K4<QSL_RCVD:1>N<LOTW_QSL_RCVD:1>N<EOR>"
       "<CALL:2>K5<QSL_RCVD:1>R<LOTW_QSL_RCVD:1>I<EOR>"
       "<CALL:2>K6<QSL_SENT:1>Y<EOR>",
       {{"K1", "", unknown, 0, true},
        {"K2", "", unknown, 0, true},
        {"K3", "", unknown, 0, true},
        {"K4"},
        {"K5"},
        {"K6"}}},
      {"lengths: empty data, a tag or a line end inside the data, leading zeros",
       "<COMMENT:0><CALL:4>K1AB<NOTES:9>a <EOR> b<EOR>"
       "<NOTES:11>line1\nline2<CALL:04>W1AW\r\n<EOR>\r\n",
       {{"K1AB"}, {"W1AW"}}},
      {"a DXCC that is no number",
       "<CALL:4>K1AB<DXCC:3>abc<EOR><CALL:4>K1AC<DXCC:2>-5<EOR>",
       {{"K1AB"}, {"K1AC"}}},
      {"a byte order mark before the first record, Ctrl-Z after one",
       "\xEF\xBB\xBF<CALL:4>K1AB<EOR>\x1a\n<CALL:4>W1AW<EOR>",
       {{"K1AB"}, {"W1AW"}}},
      {"a header whose words hold tags that are none",
       "Exported by <Logger> 1.0 (a < b)\n<PROGRAMID:3>abc stray text\n<EOH>\n<CALL:4>K1AB<EOR>",
       {{"K1AB"}}},
      {"two logs one after the other: the second header is no fault",
       "hdr<EOH><CALL:4>K1AB<EOR>\nSecond log\n<ADIF_VER:5>3.1.0<EOH><CALL:4>W1AW<EOR>",
       {{"K1AB"}, {"W1AW"}}},
      {"a length too short leaves data outside the field",
       "<CALL:4>K1ABC<EOR><CALL:4>W1AW<EOR>",
       {{"W1AW"}},
       1,
       AdifPlace{0, 1, 1}},
      {"a length too long runs into the next tag",
       "<CALL:4>K1AB<EOR>\n<CALL:6>K1ABC<BAND:3>20m<EOR>\n<CALL:4>W1AW<EOR>",
       {{"K1AB"}, {"W1AW"}},
       1,
       AdifPlace{18, 2, 2}},
      {"an absurd length",
       "<CALL:4>K1AB<EOR><NOTES:99999999999>x<CALL:4>K1AC<EOR><CALL:4>W1AW<EOR>",
       {{"K1AB"}, {"W1AW"}},
       1,
       AdifPlace{17, 1, 2}},
      {"a length of the limit is read, one past it is absurd",
       "<CALL:4>K1AB<NOTES:1048576>" + std::string(1048576, 'n') +
           "<EOR><CALL:4>K1AC<NOTES:1048577>" + std::string(1048577, 'n') +
           "<EOR><CALL:4>W1AW<EOR>",
       {{"K1AB"}, {"W1AW"}},
       1,
       AdifPlace{1048608, 1, 2}},
      {"lengths that are no number, a tag of no field",
       "<CALL:x>K1AB<EOR><CALL:>K1AC<EOR><CALL:4:a-b>K1AD<EOR><CALL:4>K1AE<FOO><EOR>"
       "<CALL 4>K1AF<EOR><>K1AG<EOR><CALL:4>W1AW<EOR>",
       {{"W1AW"}},
       6,
       AdifPlace{0, 1, 1}},
      {"a missing, empty or blank CALL",
       "<BAND:3>20m<EOR>\n<CALL:0><EOR>\n<CALL:2>  <EOR>\n<EOR>\n<CALL:4>W1AW<EOR>",
       {{"W1AW"}},
       4,
       AdifPlace{0, 1, 1}},
      {"junk between records is skipped on its own",
       "<CALL:4>K1AB<EOR>\ngarbage here\n<CALL:4>W1AW<EOR>\n",
       {{"K1AB"}, {"W1AW"}},
       1,
       AdifPlace{18, 2, 2}},
      {"text before a record where no header ends",
       "some words\n<CALL:4>K1AB<EOR>",
       {{"K1AB"}},
       1,
       AdifPlace{0, 1, 1}},
      {"a kept field longer than its limit; a long field not kept is no fault",
       "<CALL:65>" + std::string(65, 'K') + "<EOR><CALL:4>K1AB<COMMENT:200>" +
           std::string(200, 'c') + "<EOR>",
       {{"K1AB"}},
       1,
       AdifPlace{0, 1, 1}},
  };
  return cases;
}

struct Outcome {
  std::vector<Qso> qsos;
  std::uint64_t records = 0;
  std::uint64_t skipped = 0;
  std::optional<AdifPlace> first;
  bool operator==(const Outcome&) const = default;
};

// Reads `text` fed in pieces of `piece` bytes (0: whole), or cut in two at
// `cut` when it is given.
Outcome read(const std::string& text, std::size_t piece, std::optional<std::size_t> cut = {}) {
  Outcome outcome;
  AdifReader reader([&](const Qso& qso) { outcome.qsos.push_back(qso); });
  const std::string_view bytes = text;
  if (cut) {
    reader.feed(bytes.substr(0, *cut));
    reader.feed(bytes.substr(*cut));
  } else if (piece == 0) {
    reader.feed(bytes);
  } else {
    for (std::size_t at = 0; at < bytes.size(); at += piece) reader.feed(bytes.substr(at, piece));
  }
  outcome.records = reader.records();
  outcome.skipped = reader.skipped();
  outcome.first = reader.first_skipped();
  EXPECT_EQ(reader.offset(), text.size());
  return outcome;
}

std::string shown_place(const std::optional<AdifPlace>& place) {
  if (!place) return "none";
  return "byte " + std::to_string(place->offset) + " line " + std::to_string(place->line) +
         " record " + std::to_string(place->record);
}

TEST(Adif, ATableOfRecords) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.what);
    const Outcome whole = read(c.text, 0);
    std::vector<Qso> expected;
    for (const Expected& e : c.qsos) expected.push_back(qso_of(e));
    ASSERT_EQ(whole.qsos.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(whole.qsos[i].call, expected[i].call) << "QSO " << i;
      EXPECT_EQ(whole.qsos[i].band, expected[i].band)
          << "QSO " << i << ": " << (whole.qsos[i].band ? whole.qsos[i].band->name : "none");
      EXPECT_EQ(whole.qsos[i].mode, expected[i].mode) << "QSO " << i;
      EXPECT_EQ(whole.qsos[i].dxcc, expected[i].dxcc) << "QSO " << i;
      EXPECT_EQ(whole.qsos[i].confirmed, expected[i].confirmed) << "QSO " << i;
    }
    EXPECT_EQ(whole.records, expected.size());
    EXPECT_EQ(whole.skipped, c.skipped);
    EXPECT_EQ(whole.first, c.first) << shown_place(whole.first);
  }
}

TEST(Adif, EveryRecordReadsTheSameFedInAnyPieces) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.what);
    const Outcome whole = read(c.text, 0);
    EXPECT_EQ(read(c.text, 1), whole);
    EXPECT_EQ(read(c.text, 7), whole);
    if (c.text.size() > 4096) continue;
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      ASSERT_EQ(read(c.text, 0, cut), whole) << "cut at " << cut;
    }
  }
}

TEST(Adif, ATruncatedLastRecordWaitsForItsEnd) {
  std::vector<std::string> calls;
  AdifReader reader([&](const Qso& qso) { calls.push_back(qso.call); });
  reader.feed("<CALL:4>K1AB<EOR>\n<CALL:4>W1AW<BAND:3>20");
  EXPECT_EQ(calls, std::vector<std::string>{"K1AB"});
  EXPECT_EQ(reader.skipped(), 0u);
  reader.feed("m<MODE:2>C");
  reader.feed("W<E");
  EXPECT_EQ(calls.size(), 1u);
  reader.feed("OR>\n");
  EXPECT_EQ(calls, (std::vector<std::string>{"K1AB", "W1AW"}));
  EXPECT_EQ(reader.records(), 2u);
  EXPECT_EQ(reader.skipped(), 0u);
}

TEST(Adif, TheLineThatTellsOfSkippedRecords) {
  AdifReader none(nullptr);
  none.feed("<CALL:4>K1AB<EOR>");
  EXPECT_EQ(skipped_records_line("/home/op/log.adi", none), "");

  AdifReader one(nullptr);
  one.feed("<CALL:4>K1AB<EOR>\n<BAND:3>20m<EOR>");
  EXPECT_EQ(skipped_records_line("/home/op/log.adi", one),
            "zeq-mon: 1 record of the log /home/op/log.adi could not be read and was skipped; "
            "it is at line 2 (record 2, byte 18)");

  AdifReader three(nullptr);
  three.feed("<CALL:4>K1AB<EOR>\nxx\n<CALL:3>K1AB<EOR>\n<EOR>");
  EXPECT_EQ(skipped_records_line("my log\x1b.adi", three),
            "zeq-mon: 3 records of the log 'my log\\x1b.adi' could not be read and were skipped; "
            "the first at line 2 (record 2, byte 18)");
}

}  // namespace
}  // namespace zeq
