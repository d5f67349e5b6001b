// Mode classes: of a log's MODE and SUBMODE, of a mode word in a spot's
// comment, and of a frequency by the band plan, whose table covers each band
// from its edge in rising order.
#include "mode_class.h"

#include <gtest/gtest.h>

namespace zeq {
namespace {

// One row of the MODE and SUBMODE table. An empty string stands for a field the log record left
// out, so neither pointer is ever null.
struct AdifCase {
  const char* mode;
  const char* submode;
  ModeClass expected;
};

// The rows pin that letter case and surrounding spaces don't count: "cw" and " SSB " are classed
// like "CW" and "SSB". Fields of nothing but spaces give unknown, the same as empty ones.
const AdifCase adif_cases[] = {
    {"CW", "", ModeClass::cw},
    {"cw", "PCW", ModeClass::cw},
    {" SSB ", "", ModeClass::phone},
    {"SSB", "USB", ModeClass::phone},
    {"ssb", "lsb", ModeClass::phone},
    {"USB", "", ModeClass::phone},
    {"AM", "", ModeClass::phone},
    {"FM", "", ModeClass::phone},
    {"DIGITALVOICE", "FREEDV", ModeClass::phone},
    {"DIGITALVOICE", "C4FM", ModeClass::phone},
    {"DigitalVoice", "", ModeClass::phone},
    {"DSTAR", "", ModeClass::phone},
    {"FT8", "", ModeClass::data},
    {"MFSK", "FT4", ModeClass::data},
    {"RTTY", "", ModeClass::data},
    {"PSK", "PSK31", ModeClass::data},
    {"JT65", "JT65B", ModeClass::data},
    {"OLIVIA", "OLIVIA 8/250", ModeClass::data},
    {"SSTV", "", ModeClass::data},
    // A mode no list knows is data: everything but CW and voice is.
    {"NEWMODE", "", ModeClass::data},
    // The submode alone, where the writer left MODE empty.
    {"", "USB", ModeClass::phone},
    {"", "FT4", ModeClass::data},
    {"", "", ModeClass::unknown},
    {"  ", " ", ModeClass::unknown},
};

TEST(ModeClass, OfAnAdifModeAndSubmode) {
  for (const AdifCase& c : adif_cases) {
    // EXPECT rather than ASSERT, so a wrong row is reported and the rows after it still run. The
    // quotes in the message make stray spaces in a field visible.
    EXPECT_EQ(mode_class_of_adif(c.mode, c.submode), c.expected)
        << "MODE '" << c.mode << "' SUBMODE '" << c.submode << "'";
  }
}

struct CommentCase {
  const char* comment;
  ModeClass expected;
};

// Besides a space, a slash or comma ends a word, as in "FT8/FT4" and "RTTY,599". Words that name
// no mode are passed over until one does: "QRX CW" is CW, while "SSB, CW later" stops at SSB and
// is phone.
const CommentCase comment_cases[] = {
    {"CW 25 WPM CQ", ModeClass::cw},
    {"cw", ModeClass::cw},
    {"up 2 SSB", ModeClass::phone},
    {"lsb pse", ModeClass::phone},
    {"USB", ModeClass::phone},
    {"FM simplex", ModeClass::phone},
    {"AM", ModeClass::phone},
    {"tnx qso ft8 -12dB", ModeClass::data},
    {"FT8/FT4", ModeClass::data},
    {"RTTY,599", ModeClass::data},
    {"PSK31 1500Hz", ModeClass::data},
    {"JT65 EME", ModeClass::data},
    {"JT9", ModeClass::data},
    {"Olivia 8/500", ModeClass::data},
    {"MSK144 ms", ModeClass::data},
    // The first mode word counts.
    {"SSB, CW later", ModeClass::phone},
    {"QRX CW", ModeClass::cw},
    // Whole words only: a call or a longer word holding a mode is none.
    {"DL1CW", ModeClass::unknown},
    {"CWT", ModeClass::unknown},
    {"FT8X", ModeClass::unknown},
    {"SSBFT8", ModeClass::unknown},
    {"QSX 14.025", ModeClass::unknown},
    {"", ModeClass::unknown},
    {"tnx", ModeClass::unknown},
};

TEST(ModeClass, OfAModeWordInAComment) {
  for (const CommentCase& c : comment_cases) {
    EXPECT_EQ(mode_class_of_comment(c.comment), c.expected) << "comment '" << c.comment << "'";
  }
}

// A row holds a frequency in kHz as a double, so that it can sit a fraction to either side of an
// edge.
struct FrequencyCase {
  double khz;
  ModeClass expected;
};

// Pairs of neighbouring rows fix the edges. A segment takes in its own start: 7039.9 is still CW
// and 7040 is data. A band takes in its top edge: 14350 is phone, but 14350.1 is on no band and
// gives unknown. A class may return within a band, as 14080 data, 14100 CW, 14105 data.
const FrequencyCase frequency_cases[] = {
    {1800, ModeClass::cw},
    {1825, ModeClass::cw},
    {1840, ModeClass::data},
    {1850, ModeClass::phone},
    {2000, ModeClass::phone},
    {3500, ModeClass::cw},
    {3525, ModeClass::cw},
    {3573, ModeClass::data},
    {3590, ModeClass::data},
    {3700, ModeClass::phone},
    {3999, ModeClass::phone},
    {5330.5, ModeClass::phone},
    {5352, ModeClass::cw},
    {5357, ModeClass::data},
    {5362, ModeClass::phone},
    {7010, ModeClass::cw},
    {7039.9, ModeClass::cw},
    {7040, ModeClass::data},
    {7047.5, ModeClass::data},
    {7055, ModeClass::phone},
    {7074, ModeClass::data},
    {7078, ModeClass::data},
    {7150, ModeClass::phone},
    {7300, ModeClass::phone},
    {10110, ModeClass::cw},
    {10136, ModeClass::data},
    {10150, ModeClass::data},
    {14025, ModeClass::cw},
    {14074, ModeClass::data},
    {14080, ModeClass::data},
    {14100, ModeClass::cw},
    {14105, ModeClass::data},
    {14200, ModeClass::phone},
    {14350, ModeClass::phone},
    {18075, ModeClass::cw},
    {18100, ModeClass::data},
    {18110, ModeClass::cw},
    {18150, ModeClass::phone},
    {21025, ModeClass::cw},
    {21074, ModeClass::data},
    {21140, ModeClass::data},
    {21150, ModeClass::cw},
    {21300, ModeClass::phone},
    {24895, ModeClass::cw},
    {24915, ModeClass::data},
    {24930, ModeClass::cw},
    {24950, ModeClass::phone},
    {28025, ModeClass::cw},
    {28074, ModeClass::data},
    {28180, ModeClass::data},
    {28200, ModeClass::cw},
    {28500, ModeClass::phone},
    {29600, ModeClass::phone},
    {50090, ModeClass::cw},
    {50150, ModeClass::phone},
    {50313, ModeClass::data},
    {50450, ModeClass::cw},
    {51000, ModeClass::phone},
    {70050, ModeClass::cw},
    {70154, ModeClass::data},
    {70200, ModeClass::phone},
    {144050, ModeClass::cw},
    {144120, ModeClass::data},
    {144174, ModeClass::data},
    {144300, ModeClass::phone},
    {144360, ModeClass::data},
    {144450, ModeClass::cw},
    {145500, ModeClass::phone},
    {432050, ModeClass::cw},
    {432174, ModeClass::data},
    {432200, ModeClass::phone},
    {433500, ModeClass::phone},
    {426000, ModeClass::phone},
    // Off the bands.
    {1799.9, ModeClass::unknown},
    {2500, ModeClass::unknown},
    {11000, ModeClass::unknown},
    {14350.1, ModeClass::unknown},
    {27555, ModeClass::unknown},
    {0, ModeClass::unknown},
    {-14025, ModeClass::unknown},
};

TEST(ModeClass, OfAFrequencyByTheBandPlan) {
  for (const FrequencyCase& c : frequency_cases) {
    EXPECT_EQ(mode_class_of_frequency(c.khz), c.expected) << c.khz << " kHz";
  }
}

TEST(ModeClass, ThePlanCoversEachBandFromItsEdgeInRisingOrder) {
  const auto plan = band_plan();
  // Starting at 1 leaves nothing to compare in an empty plan. The strict comparison also rejects
  // two segments with the same start.
  for (std::size_t i = 1; i < plan.size(); ++i) {
    EXPECT_LT(plan[i - 1].from_khz, plan[i].from_khz) << "segment " << i;
  }
  for (const PlanSegment& segment : plan) {
    const Band* band = band_at(segment.from_khz);
    // This has to be ASSERT: it leaves the test on a null band, which the next line would
    // otherwise dereference.
    ASSERT_NE(band, nullptr) << segment.from_khz << " kHz is on no band";
    // Strictly below the top edge, since a segment that began there would have no width inside its
    // band.
    EXPECT_LT(segment.from_khz, band->high_khz);
    // Unknown is the answer for a frequency off the bands, so no segment may carry it.
    EXPECT_NE(segment.mode, ModeClass::unknown);
  }
  // The reverse check: the loops above pass even if a band has no segments, or the plan is empty,
  // and this one catches both. The edge is compared exactly, so a segment starting slightly above
  // it doesn't count.
  for (const Band& band : bands) {
    bool at_edge = false;
    for (const PlanSegment& segment : plan) at_edge = at_edge || segment.from_khz == band.low_khz;
    EXPECT_TRUE(at_edge) << band.name << " has no segment at its low edge";
  }
}

TEST(ModeClass, BandsAndNames) {
  // Comparing addresses shows that the result points into the shared table rather than to a copy.
  // It also pins each band's position: a band inserted before 20 m would move it from index 5, the
  // same number as the bit the watch rule tests expect for 20 m.
  EXPECT_EQ(band_at(14025), &bands[5]);
  EXPECT_EQ(band_at(1800), &bands[0]);
  EXPECT_EQ(band_at(450000), &bands[13]);
  EXPECT_EQ(band_at(11000), nullptr);
  EXPECT_EQ(mode_class_name(ModeClass::cw), "CW");
  EXPECT_EQ(mode_class_name(ModeClass::phone), "PHONE");
  EXPECT_EQ(mode_class_name(ModeClass::data), "DATA");
  // Unknown has an empty name, so text built from it shows a blank and not a made-up mode.
  EXPECT_EQ(mode_class_name(ModeClass::unknown), "");
}

}  // namespace
}  // namespace zeq
