// The spot report read from a whole received line: long calls, a comma in
// the comment, where the time stands, locators, and lines that are no spot.
#include "spot_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "spot.h"

namespace zeq {
namespace {

struct ReportCase {
  const char* name;
  std::string line;
  std::optional<SpotReport> report;  // nothing: not read as a spot
};

SpotReport report(std::string spotter, std::string frequency, double khz, std::string call,
                  std::string comment, std::string time, std::string locator = "") {
  return SpotReport{std::move(spotter), std::move(frequency), khz,
                    std::move(call),    std::move(comment),   std::move(time),
                    std::move(locator)};
}

const ReportCase report_cases[] = {
    {"ClassicColumns",
     "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2                       1200Z",
     report("N0CALL", "1800.0", 1800.0, "Q9XYZ", "QSX up 2", "1200Z")},
    {"LongPortableCallBeforeTheCall",
     "DX de W3LPL:     14025.0  PJ7/W1ABCD   CW                             1234Z",
     report("W3LPL", "14025.0", 14025.0, "PJ7/W1ABCD", "CW", "1234Z")},
    {"MaritimeMobileOfNineCharacters",
     "DX de DL8AW:     14260.0  DL1ABC/MM    Atlantic                       0815Z",
     report("DL8AW", "14260.0", 14260.0, "DL1ABC/MM", "Atlantic", "0815Z")},
    // Thirteen characters push the comment out of its column.
    {"ThirteenCharacterCallPortableOnBothSides",
     "DX de K1TTT:     21025.0  VP2V/W1ABCD/P QRP                            1301Z",
     report("K1TTT", "21025.0", 21025.0, "VP2V/W1ABCD/P", "QRP", "1301Z")},
    {"CommaInTheCommentKeepsTheTime",
     "DX de W3LPL:     14025.0  PJ7/W1ABCD   CW, up 2                       1234Z",
     report("W3LPL", "14025.0", 14025.0, "PJ7/W1ABCD", "CW, up 2", "1234Z")},
    {"ATimeInTheCommentIsNotTheTime",
     "DX de G4ABC:      7010.0  3Y0J         QRV 0600Z daily                0612Z",
     report("G4ABC", "7010.0", 7010.0, "3Y0J", "QRV 0600Z daily", "0612Z")},
    {"TimePushedOutOfItsColumn",
     "DX de G4ABC:      7010.0  3Y0J         a long comment that runs well past its column 2359Z",
     report("G4ABC", "7010.0", 7010.0, "3Y0J", "a long comment that runs well past its column",
            "2359Z")},
    {"NoTime", "DX de G4ABC:      7010.0  3Y0J         QRV now",
     report("G4ABC", "7010.0", 7010.0, "3Y0J", "QRV now", "")},
    {"NoCommentNoTime", "DX de G4ABC:      7010.0  3Y0J",
     report("G4ABC", "7010.0", 7010.0, "3Y0J", "", "")},
    {"NotATimeHour24", "DX de G4ABC:      7010.0  3Y0J         hi 2400Z",
     report("G4ABC", "7010.0", 7010.0, "3Y0J", "hi 2400Z", "")},
    {"LocatorAfterTheTime",
     "DX de W3LPL-#:   14025.0  K1ABC        CW 22 dB 25 WPM CQ             1234Z FM19",
     report("W3LPL-#", "14025.0", 14025.0, "K1ABC", "CW 22 dB 25 WPM CQ", "1234Z", "FM19")},
    {"SixCharacterLocatorEndingTheComment",
     "DX de OH2BH:     50110.0  ES0X         FT8 -10 KP30ha                 1920Z",
     report("OH2BH", "50110.0", 50110.0, "ES0X", "FT8 -10 KP30ha", "1920Z", "KP30ha")},
    {"NoLocatorInTheMiddle",
     "DX de OH2BH:     50110.0  ES0X         JO22 via Es                    1920Z",
     report("OH2BH", "50110.0", 50110.0, "ES0X", "JO22 via Es", "1920Z")},
    {"FrequencyAgainstTheColon", "DX de VE7CC-1-#:14025.0 K1ABC CW 1234Z",
     report("VE7CC-1-#", "14025.0", 14025.0, "K1ABC", "CW", "1234Z")},
    {"BellsAfterTheTime",
     "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2                       1200Z\a\a",
     report("N0CALL", "1800.0", 1800.0, "Q9XYZ", "QSX up 2", "1200Z")},
    {"LowerCaseCall", "DX de n0call:  1800.0  q9xyz hi 1200z",
     report("n0call", "1800.0", 1800.0, "q9xyz", "hi", "1200z")},
    // Lines that are no spot a client could read.
    {"NoColon", "DX de N0CALL     1800.0  Q9XYZ        QSX up 2", std::nullopt},
    {"EmptySpotter", "DX de :     1800.0  Q9XYZ", std::nullopt},
    {"BlankInTheSpotter", "DX de N0 CALL:     1800.0  Q9XYZ", std::nullopt},
    {"NoFrequency", "DX de N0CALL:  Q9XYZ  QSX up 2", std::nullopt},
    {"TwoDecimalPoints", "DX de N0CALL:  1800.0.0  Q9XYZ", std::nullopt},
    {"NoCall", "DX de N0CALL:     1800.0", std::nullopt},
    {"CallWithoutADigit", "DX de N0CALL:     1800.0  QXYZ", std::nullopt},
    {"CallWithoutALetter", "DX de N0CALL:     1800.0  12345", std::nullopt},
    {"CallOfShellText", "DX de N0CALL:     1800.0  $(id)   x 1200Z", std::nullopt},
    {"CallEndingInASlash", "DX de N0CALL:     1800.0  Q9XYZ/", std::nullopt},
    {"CallTooLong", "DX de N0CALL:     1800.0  Q9XYZ/ABCDEFGHIJKLMNOP", std::nullopt},
    {"NotASpot", "dx de N0CALL:     1800.0  Q9XYZ", std::nullopt},
    {"OnlyTheStart", "DX de", std::nullopt},
};

class ReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, ReadsTheWholeLine) {
  EXPECT_EQ(read_spot_report(GetParam().line), GetParam().report) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(Lines, ReportTest, testing::ValuesIn(report_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The screen's cut does not move: a long call is shown in its 8 columns while
// the report holds it whole.
TEST(Report, LeavesTheScreenCutAsItWas) {
  const std::string line =
      "DX de W3LPL:     14025.0  PJ7/W1ABCD   CW                             1234Z";
  monitor::SpotMemory memory;
  EXPECT_EQ(monitor::cut_spot(line, memory).dx_call, "PJ7/W1AB");
  EXPECT_EQ(read_spot_report(line)->dx_call, "PJ7/W1ABCD");
}

TEST(Report, Locators) {
  for (const char* yes : {"FN20", "fn20", "JO22ab", "RR99xx", "AA00AA"}) {
    EXPECT_TRUE(is_locator(yes)) << yes;
  }
  for (const char* no : {"SS20", "FN2", "FN200", "FN20ay", "F120", "FN20a", "", "CW22"}) {
    EXPECT_FALSE(is_locator(no)) << no;
  }
}

}  // namespace
}  // namespace zeq
