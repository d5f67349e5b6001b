// The worked and confirmed index and the need rules, as a table of rule and
// spot against one log; has() over any band and any mode; clearing.
#include "worked_log.h"

#include <gtest/gtest.h>

#include "adif.h"

namespace zeq {
namespace {

constexpr ModeClass cw = ModeClass::cw;
constexpr ModeClass phone = ModeClass::phone;
constexpr ModeClass data = ModeClass::data;
constexpr ModeClass unknown = ModeClass::unknown;

const Band* band(const char* name) {
  return band_of_adif(name);
}

// Entity 1 worked on 20 m CW (confirmed) and 20 m FT8; entity 2 worked on
// 40 m SSB, not confirmed; entity 3 only in a QSO of no known band or mode;
// entity 4 confirmed on 15 m in a mode not known; entity 0 never.
WorkedLog station_log() {
  WorkedLog log;
  log.add(1, band("20m"), cw, true);
  log.add(1, band("20m"), data, false);
  log.add(2, band("40m"), phone, false);
  log.add(3, nullptr, unknown, false);
  log.add(4, band("15m"), unknown, true);
  return log;
}

struct NeedCase {
  Need need;
  bool confirmed;
  std::size_t entity;
  const char* band;  // nullptr: the spot's band is not known
  ModeClass mode;
  bool needed;
};

const NeedCase need_cases[] = {
    // need entity: no QSO with it at all.
    {Need::entity, false, 0, "20m", cw, true},
    {Need::entity, false, 1, "10m", phone, false},
    {Need::entity, false, 3, "20m", cw, false},
    {Need::entity, false, 99, nullptr, unknown, true},
    {Need::entity, true, 1, "10m", phone, false},
    {Need::entity, true, 2, "40m", phone, true},
    {Need::entity, true, 3, "20m", cw, true},
    {Need::entity, true, 4, "20m", cw, false},
    // need band: none on the spot's band.
    {Need::band, false, 1, "20m", phone, false},
    {Need::band, false, 1, "17m", cw, true},
    {Need::band, false, 2, "40m", cw, false},
    {Need::band, false, 0, "20m", cw, true},
    {Need::band, false, 3, "20m", cw, true},
    {Need::band, true, 1, "20m", phone, false},
    {Need::band, true, 2, "40m", phone, true},
    {Need::band, true, 4, "15m", data, false},
    {Need::band, false, 0, nullptr, cw, false},
    // need mode: none on the spot's band in its class.
    {Need::mode, false, 1, "20m", cw, false},
    {Need::mode, false, 1, "20m", data, false},
    {Need::mode, false, 1, "20m", phone, true},
    {Need::mode, false, 1, "40m", cw, true},
    {Need::mode, true, 1, "20m", cw, false},
    {Need::mode, true, 1, "20m", data, true},
    {Need::mode, false, 2, "40m", phone, false},
    {Need::mode, true, 2, "40m", phone, true},
    {Need::mode, true, 4, "15m", cw, true},
    {Need::mode, false, 0, "20m", cw, true},
    {Need::mode, false, 0, "20m", unknown, false},
    {Need::mode, false, 0, nullptr, cw, false},
};

TEST(WorkedLog, TheNeedRulesAsATable) {
  const WorkedLog log = station_log();
  for (const NeedCase& c : need_cases) {
    EXPECT_EQ(needed(log, c.need, c.entity, c.band ? band(c.band) : nullptr, c.mode, c.confirmed),
              c.needed)
        << "need " << static_cast<int>(c.need) << (c.confirmed ? " confirmed" : " worked")
        << ", entity " << c.entity << " on " << (c.band ? c.band : "no band") << " in "
        << static_cast<int>(c.mode);
  }
}

TEST(WorkedLog, HasOverAnyBandAndAnyMode) {
  const WorkedLog log = station_log();
  EXPECT_TRUE(log.has(1, nullptr, std::nullopt, false));
  EXPECT_TRUE(log.has(1, nullptr, data, false));
  EXPECT_FALSE(log.has(1, nullptr, data, true));
  EXPECT_FALSE(log.has(1, nullptr, phone, false));
  EXPECT_TRUE(log.has(3, nullptr, unknown, false));
  EXPECT_FALSE(log.has(3, band("20m"), std::nullopt, false));
  EXPECT_TRUE(log.has(4, band("15m"), unknown, true));
  EXPECT_FALSE(log.has(4, band("15m"), cw, true));
  // A band that is no entry of the table counts as none known.
  const Band other{"11m", 26965, 27405};
  EXPECT_FALSE(log.has(1, &other, std::nullopt, false));
  EXPECT_TRUE(log.has(3, &other, std::nullopt, false));
  EXPECT_EQ(log.qsos(), 5u);
}

TEST(WorkedLog, EntitiesPastTheLimitAreIgnoredAndClearForgetsAll) {
  WorkedLog log = station_log();
  log.add(WorkedLog::max_entities, band("20m"), cw, true);
  EXPECT_FALSE(log.has(WorkedLog::max_entities, nullptr, std::nullopt, false));
  log.add(WorkedLog::max_entities - 1, band("6m"), cw, false);
  EXPECT_TRUE(log.has(WorkedLog::max_entities - 1, band("6m"), cw, false));
  log.clear();
  EXPECT_EQ(log.qsos(), 0u);
  for (std::size_t entity = 0; entity < 5; ++entity) {
    EXPECT_FALSE(log.has(entity, nullptr, std::nullopt, false)) << entity;
  }
}

}  // namespace
}  // namespace zeq
