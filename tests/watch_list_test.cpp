// The watch list: which spots its rules match (patterns, case, bands and
// their edges), what a file may hold, and the faults that name their line.
#include "watch_list.h"

#include <gtest/gtest.h>

#include <string>

#include "error_words.h"

namespace zeq {
namespace {

struct MatchCase {
  const char* rules;      // the file's text
  const char* dx_call;    // the DX call field as cut (8 columns)
  const char* frequency;  // the frequency field as cut (8 columns)
  bool watched;
};

const MatchCase match_cases[] = {
    // Whole-call patterns, in any case.
    {"3Y0J\n", "3Y0J    ", " 14025.0", true},
    {"3y0j\n", "3Y0J    ", " 14025.0", true},
    {"3Y0J\n", "3y0j    ", " 14025.0", true},
    {"3Y0J\n", "3Y0JA   ", " 14025.0", false},
    {"3Y0J\n", "X3Y0J   ", " 14025.0", false},
    // '*' any run (also none), '?' exactly one.
    {"VP8*\n", "VP8     ", " 14025.0", true},
    {"VP8*\n", "VP8LP   ", " 14025.0", true},
    {"VP8*\n", "VP9LP   ", " 14025.0", false},
    {"*/MM\n", "G3ABC/MM", " 14025.0", true},
    {"*/MM\n", "G3ABC/M ", " 14025.0", false},
    {"*/MM\n", "MM      ", " 14025.0", false},
    {"?Y0J\n", "3Y0J    ", " 14025.0", true},
    {"?Y0J\n", "Y0J     ", " 14025.0", false},
    {"K?A*B\n", "K1AXB   ", " 14025.0", true},
    {"K?A*B\n", "K1ABBAB ", " 14025.0", true},
    {"K?A*B\n", "K1ABBA  ", " 14025.0", false},
    {"*A*A*\n", "AA      ", " 14025.0", true},
    {"*A*A*\n", "A       ", " 14025.0", false},
    {"*\n", "Q9XYZ   ", " 14025.0", true},
    {"*\n", "        ", "        ", true},
    // Blanks around the fields are not the call's.
    {"Q9XYZ\n", "  Q9XYZ ", "  1800.0", true},
    // No rules, nothing watched; any rule of several may match.
    {"", "Q9XYZ   ", "  1800.0", false},
    {"# only a comment\n\n", "Q9XYZ   ", "  1800.0", false},
    {"VP8*\n3Y0J\n", "3Y0J    ", "  1800.0", true},
    // Bands: a rule with bands needs the spot's frequency in one of them.
    {"* 6m\n", "Q9XYZ   ", " 50313.0", true},
    {"* 6m\n", "Q9XYZ   ", " 14074.0", false},
    {"* 6M\n", "Q9XYZ   ", " 50313.0", true},
    {"3Y0J 20m 17m\n", "3Y0J    ", " 18100.0", true},
    {"3Y0J 20m 17m\n", "3Y0J    ", " 14025.0", true},
    {"3Y0J 20m 17m\n", "3Y0J    ", " 21025.0", false},
    {"3Y0J 20m 17m\n", "Q9XYZ   ", " 14025.0", false},
    // A frequency that is no number is on no band, but a rule without bands
    // still holds.
    {"* 20m\n", "Q9XYZ   ", "  14O25 ", false},
    {"* 20m\n", "Q9XYZ   ", "        ", false},
    {"Q9XYZ\n", "Q9XYZ   ", "  14O25 ", true},
    {"* 20m\n", "Q9XYZ   ", "   14025", true},
    {"* 20m\n", "Q9XYZ   ", "  14025.", true},
    {"* 20m\n", "Q9XYZ   ", "14.025.0", false},
    {"* 20m\n", "Q9XYZ   ", " -14025 ", false},
};

TEST(WatchList, MatchesByPatternCaseAndBand) {
  for (const MatchCase& c : match_cases) {
    const WatchList list = parse_watch_list(c.rules, "watch.txt");
    EXPECT_EQ(list.watched(c.dx_call, c.frequency), c.watched)
        << "rules \"" << c.rules << "\" call \"" << c.dx_call << "\" at \"" << c.frequency << "\"";
  }
}

// Just inside and just outside each edge of each band: only that band's
// rule matches inside, and none outside.
TEST(WatchList, BandEdgesAreInsideAndTheirNeighboursOutside) {
  const double step = 0.1;
  for (const Band& band : bands) {
    const WatchList list = parse_watch_list("* " + std::string(band.name) + "\n", "w");
    const WatchList others = [&] {
      std::string text;
      for (const Band& other : bands) {
        if (other.name != band.name) text += "* " + std::string(other.name) + "\n";
      }
      return parse_watch_list(text, "w");
    }();
    auto field = [](double khz) {
      char text[32];
      std::snprintf(text, sizeof text, "%8.1f", khz);
      return std::string(text);
    };
    for (const double inside :
         {band.low_khz, band.low_khz + step, band.high_khz - step, band.high_khz}) {
      EXPECT_TRUE(list.watched("Q9XYZ", field(inside))) << band.name << " " << field(inside);
      EXPECT_FALSE(others.watched("Q9XYZ", field(inside))) << band.name << " " << field(inside);
      ASSERT_NE(band_of(field(inside)), nullptr);
      EXPECT_EQ(band_of(field(inside))->name, band.name);
    }
    for (const double outside : {band.low_khz - step, band.high_khz + step}) {
      EXPECT_FALSE(list.watched("Q9XYZ", field(outside))) << band.name << " " << field(outside);
      EXPECT_EQ(band_of(field(outside)), nullptr) << field(outside);
    }
  }
}

TEST(WatchList, TheBandTableIsTheOneTheManualGives) {
  std::string table;
  for (const Band& band : bands) {
    char row[64];
    std::snprintf(row, sizeof row, "%s %.0f-%.0f\n", std::string(band.name).c_str(), band.low_khz,
                  band.high_khz);
    table += row;
  }
  EXPECT_EQ(table,
            "160m 1800-2000\n80m 3500-4000\n60m 5250-5450\n40m 7000-7300\n30m 10100-10150\n"
            "20m 14000-14350\n17m 18068-18168\n15m 21000-21450\n12m 24890-24990\n"
            "10m 28000-29700\n6m 50000-54000\n4m 70000-70500\n2m 144000-148000\n"
            "70cm 420000-450000\n");
}

TEST(WatchList, FileLayoutBlanksCommentsTabsAndLineEnds) {
  const WatchList list = parse_watch_list(
      "# rare ones\n"
      "\n"
      "   \t \n"
      "  # indented comment\n"
      "VP8*\r\n"
      "\t3y0j \t 20M\t17m  \n"
      "* 6m",  // the last line has no line end
      "watch.txt");
  ASSERT_EQ(list.rules().size(), 3u);
  EXPECT_EQ(list.rules()[0], (WatchRule{"VP8*", 0}));
  EXPECT_EQ(list.rules()[1], (WatchRule{"3Y0J", (1u << 5) | (1u << 6)}));
  EXPECT_EQ(list.rules()[2], (WatchRule{"*", 1u << 10}));
}

TEST(WatchList, ReaderFedInPiecesReadsAsTheWholeText) {
  const std::string text = "VP8*\r\n# c\n3Y0J 20m 17m\n* 6m\n";
  const WatchList whole = parse_watch_list(text, "w");
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    WatchListReader reader("w");
    reader.feed(text.substr(0, cut));
    reader.feed(text.substr(cut));
    EXPECT_EQ(reader.finish().rules(), whole.rules()) << "cut at " << cut;
  }
}

struct FaultCase {
  const char* name;
  std::string text;
  int code;
  int line;
};

const FaultCase fault_cases[] = {
    {"unknown band", "VP8*\n3Y0J 20m 11m\n", err::watch_unknown_band, 2},
    {"band in metres without m", "# x\n\n3Y0J 20\n", err::watch_unknown_band, 3},
    {"comma between bands", "3Y0J 20m,17m\n", err::watch_unknown_band, 1},
    {"comment after a rule", "3Y0J # rare\n", err::watch_unknown_band, 1},
    {"comma in pattern", "VP8*,3Y0J\n", err::watch_bad_pattern, 1},
    {"dash in pattern", "\nK1ABC-7\n", err::watch_bad_pattern, 2},
    {"control byte in pattern", "VP8\x1b[2J\n", err::watch_bad_pattern, 1},
    {"high byte in pattern", "VP\xc3\xa9\n", err::watch_bad_pattern, 1},
    {"NUL in pattern", std::string("VP8\0\n", 5), err::watch_bad_pattern, 1},
    {"line of 256 bytes", "VP8*\n" + std::string(256, 'A') + "\n", err::watch_line_too_long, 2},
    {"last line of 256 bytes", std::string(256, '#'), err::watch_line_too_long, 1},
    {"comment of 256 bytes", "#" + std::string(255, 'x') + "\r\n", err::watch_line_too_long, 1},
};

TEST(WatchList, FaultsNameTheirLine) {
  for (const FaultCase& c : fault_cases) {
    try {
      parse_watch_list(c.text, "watch.txt");
      ADD_FAILURE() << c.name << ": no fault";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), c.code) << c.name;
      EXPECT_EQ(error.subject(), (Subject{Subject::Kind::file, "watch.txt", 0, c.line})) << c.name;
    }
  }
}

TEST(WatchList, LinesOfExactly255BytesAreTaken) {
  const std::string rule = std::string(255 - 4, 'A') + " 6m";
  const WatchList list =
      parse_watch_list(rule + "\r\n#" + std::string(254, 'x') + "\n" + rule, "watch.txt");
  EXPECT_EQ(list.rules().size(), 2u);
}

TEST(WatchList, TenThousandRulesAndNoMore) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "K" + std::to_string(i) + "\n# between\n";
  EXPECT_EQ(parse_watch_list(text, "w").rules().size(), 10000u);
  try {
    parse_watch_list(text + "\nQ9XYZ\n", "w");
    ADD_FAILURE() << "no fault";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), err::watch_too_many_rules);
    EXPECT_EQ(error.subject().line, 20002);
  }
}

// A device read as a watch list (no line end ever) stops the reading at its
// first 256 bytes: the reader holds no more.
TEST(WatchList, EndlessLineEndsTheReadingAtOnce) {
  WatchListReader reader("/dev/zero");
  const std::string zeros(100, '\0');
  int fed = 0;
  try {
    for (; fed < 1000; ++fed) reader.feed(zeros);
    ADD_FAILURE() << "no fault";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), err::watch_line_too_long);
  }
  EXPECT_EQ(fed, 2);
}

TEST(WatchList, FaultsInWords) {
  const Subject at_3{Subject::Kind::file, "watch.txt", 0, 3};
  EXPECT_EQ(error_line(Program::monitor, err::watch_unknown_band, at_3),
            "zeq-mon: error 92: line 3 of the watch list watch.txt names a band that is none of "
            "160m 80m 60m 40m 30m 20m 17m 15m 12m 10m 6m 4m 2m 70cm");
  EXPECT_EQ(error_line(Program::monitor, err::watch_bad_pattern, at_3),
            "zeq-mon: error 91: line 3 of the watch list watch.txt: the call pattern holds a "
            "character that no call holds (a pattern is letters, digits and /, with * for any run "
            "and ? for one character)");
  EXPECT_EQ(error_line(Program::monitor, err::watch_line_too_long, at_3),
            "zeq-mon: error 90: line 3 of the watch list watch.txt is longer than 255 bytes");
  EXPECT_EQ(error_line(Program::monitor, err::watch_too_many_rules,
                       Subject{Subject::Kind::file, "w\x1b[2J", 0, 10001}),
            "zeq-mon: error 93: line 10001 of the watch list w\\x1b[2J is a rule beyond the 10000 that "
            "a watch list may hold");
}

}  // namespace
}  // namespace zeq
