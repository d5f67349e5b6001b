// The spot handler's cutting, repeat drop and display lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "spot.h"

namespace zeq::monitor {
namespace {

const std::string example =
    "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2                       1200Z";

TEST(Spot, ExampleLineIsCutByColumn) {
  ASSERT_EQ(example.size(), 75u);
  SpotMemory memory;
  const SpotRecord spot = cut_spot(example, memory);
  EXPECT_EQ(memory.colon, 13);
  EXPECT_EQ(spot.spotter, "N0CALL");
  EXPECT_EQ(spot.frequency, "  1800.0");
  EXPECT_EQ(spot.dx_call, "Q9XYZ   ");
  EXPECT_EQ(spot.notes, "QSX up 2" + std::string(21, ' '));
  EXPECT_EQ(spot.time, " 1200Z");
}

TEST(Spot, ExampleLineIsShownInEightyColumns) {
  SpotMemory memory;
  const auto shown = next_spot_line(example, memory, true);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown,
            "Q9XYZ    on   1800.0KHz at 1200Z by N0CALL  Notes: QSX up 2" + std::string(21, ' '));
  EXPECT_EQ(shown->size(), 80u);
}

// Each case is a run of received spot lines and what each shows (nothing for
// a dropped repeat), starting from a fresh memory.
struct SpotRun {
  const char* name;
  bool sound;
  std::vector<std::string> lines;
  std::vector<std::optional<std::string>> shown;
};

const std::string other =
    "DX de K1ABC:      7005.0  Z2ZZ         CW                             1201Z";
const std::string other_shown =
    "Z2ZZ     on   7005.0KHz at 1201Z by K1ABC  Notes: CW" + std::string(27, ' ');
const std::string example_shown =
    "Q9XYZ    on   1800.0KHz at 1200Z by N0CALL  Notes: QSX up 2" + std::string(21, ' ');

class SpotRuns : public testing::TestWithParam<SpotRun> {};

TEST_P(SpotRuns, ShowsWhatIsNew) {
  const SpotRun& run = GetParam();
  SpotMemory memory;
  ASSERT_EQ(run.lines.size(), run.shown.size());
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    EXPECT_EQ(next_spot_line(run.lines[i], memory, run.sound), run.shown[i]) << "line " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpotRuns,
    testing::Values(
        SpotRun{"RepeatDropped", true, {example, example}, {example_shown, std::nullopt}},
        SpotRun{"ShownAgainAfterAnother",
                true,
                {example, other, example},
                {example_shown, other_shown, example_shown}},
        SpotRun{"TimeAloneDiffers",
                true,
                {example, example.substr(0, 69) + "1201Z"},
                {example_shown, "Q9XYZ    on   1800.0KHz at1201Z by N0CALL  Notes: QSX up 2" +
                                    std::string(21, ' ')}},
        SpotRun{"ColonInNotes",
                true,
                {"DX de W1AW:      14025.0  K9Q          QSX: 1800"},
                {"K9Q      on  14025.0KHz at by W1AW  Notes: QSX: 1800"}},
        SpotRun{"ShortLineHasNoNotes",
                true,
                {"DX de N0CALL:     1800.0  Q9XY"},
                {"Q9XY on   1800.0KHz at by N0CALL"}},
        SpotRun{"CutAtComma",
                true,
                {"DX de N0CALL:     1800.0  Q9XYZ        QSX up 2"},
                {"Q9XYZ    on   1800.0KHz at by N0CALL  Notes: QSX up 2"}},
        SpotRun{"BlankNotesAddNothing",
                true,
                {"DX de N0CALL:     1800.0  Q9XYZ" + std::string(39, ' ') + "1200Z"},
                {"Q9XYZ    on   1800.0KHz at 1200Z by N0CALL"}},
        SpotRun{"BellKeptWithSound",
                true,
                {"DX de N0CALL:     1800.0  Q9XYZ        UP\a\a"},
                {"Q9XYZ    on   1800.0KHz at by N0CALL  Notes: UP\a\a"}},
        SpotRun{"BellBlankedWithoutSound",
                false,
                {"DX de N0CALL:     1800.0  Q9XYZ        UP\a\a"},
                {"Q9XYZ    on   1800.0KHz at by N0CALL  Notes: UP  "}},
        SpotRun{"NoColonReusesLastPosition",
                true,
                {"DX de N0CALL:     1800.0  Q9XYZ", "DX de K1ABCD      7005.0  Z2ZZ"},
                {"Q9XYZ on   1800.0KHz at by N0CALL", "Z2ZZ on   7005.0KHz at by K1ABCD"}},
        SpotRun{"FirstLineWithoutColonHasEmptySpotter",
                true,
                {"DX de N0CALL      1800.0  Q9XYZ"},
                {"Q9XYZ on   1800.0KHz at by "}},
        SpotRun{"ColonBeforeColumnSevenHasEmptySpotter",
                true,
                {"DX de: N0CALL     1800.0  Q9XYZ"},
                {"Q9XYZ on   1800.0KHz at by "}}),
    [](const testing::TestParamInfo<SpotRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeq::monitor
