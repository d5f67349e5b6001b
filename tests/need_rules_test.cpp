// The watch list's rules of the country file and the station's log, as a
// table of log, rule and spot: each spot placed by the real cty.dat of
// hamradio-files, its mode class from its comment or the band plan, held
// against the log's QSOs; the answer and the need that ZEQ_NEED names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "adif.h"
#include "country_file.h"
#include "load_country_file.h"
#include "spot_report.h"
#include "watch.h"
#include "watch_list.h"
#include "worked_log.h"

namespace zeq {
namespace {

const CountryFile& country() {
  static const CountryFile file = load_country_file(default_country_file);
  return file;
}

// The log's QSOs, each placed as the monitor places them: by DXCC where the
// file gives numbers (cty.dat gives none), else by call.
WorkedLog log_of(std::string_view adif) {
  WorkedLog log;
  AdifReader reader([&](const Qso& qso) {
    if (const auto placed = country().place(qso.call)) {
      log.add(placed->entity, qso.band, qso.mode, qso.confirmed);
    }
  });
  reader.feed(adif);
  return log;
}

std::string qso(std::string_view call, std::string_view band, std::string_view mode,
                bool confirmed = false) {
  auto field = [](std::string_view name, std::string_view value) {
    return "<" + std::string(name) + ":" + std::to_string(value.size()) + ">" + std::string(value);
  };
  return field("CALL", call) + field("BAND", band) + field("MODE", mode) +
         (confirmed ? field("QSL_RCVD", "Y") : "") + "<EOR>\n";
}

struct NeedCase {
  const char* name;
  std::string log;    // ADIF
  const char* rules;  // the watch list
  std::string spot;   // the received line
  bool watched;
  std::optional<Need> need;  // ZEQ_NEED
};

std::string spot(std::string_view call, std::string_view khz, std::string_view comment = "") {
  return "DX de N0CALL:  " + std::string(khz) + "  " + std::string(call) + "  " +
         std::string(comment) + "  1234Z";
}

// VP8 is the Falklands; VP8/g South Georgia; KH6/W1ABC and W1ABC/KH6 Hawaii;
// 14025 kHz is in 20 m's CW segment, 14074 its FT8 hole, 14250 phone.
const std::string falklands_20m_cw = qso("VP8LDX", "20m", "CW");
const std::string falklands_20m_cw_confirmed = qso("VP8LDX", "20m", "CW", true);
const std::string hawaii_40m_ssb = qso("KH6ABC", "40m", "SSB", true);

const NeedCase need_cases[] = {
    // "every new one": need entity.
    {"NewEntityWithAnEmptyLog", "", "need entity", spot("VP8LDX", "14025.0"), true, Need::entity},
    {"WorkedEntityIsNoNewOne", falklands_20m_cw, "need entity", spot("VP8ABC", "7010.0"), false,
     std::nullopt},
    {"SouthGeorgiaIsAnotherEntity", falklands_20m_cw, "need entity", spot("VP8SGI", "14025.0"),
     true, Need::entity},
    {"PortableOnEitherSideIsHawaii", hawaii_40m_ssb, "need entity", spot("W1ABC/KH6", "7150.0"),
     false, std::nullopt},
    {"PortableBeforeIsHawaiiToo", "", "need entity", spot("KH6/W1ABC", "7150.0"), true,
     Need::entity},
    {"MaritimeMobileIsInNoEntity", "", "need entity", spot("DL1ABC/MM", "14025.0"), false,
     std::nullopt},
    // "not confirmed": need entity confirmed.
    {"WorkedButNotConfirmed", falklands_20m_cw, "need entity confirmed", spot("VP8LDX", "14025.0"),
     true, Need::entity},
    {"Confirmed", falklands_20m_cw_confirmed, "need entity confirmed", spot("VP8LDX", "14025.0"),
     false, std::nullopt},
    {"ConfirmedCountsAsWorked", falklands_20m_cw_confirmed, "need entity worked",
     spot("VP8LDX", "14025.0"), false, std::nullopt},
    // "new band on 6 m": need band 6m.
    {"NewBandOnSixMetres", falklands_20m_cw, "need band 6m", spot("VP8LDX", "50110.0"), true,
     Need::band},
    {"NewBandOnlyOnSixMetres", falklands_20m_cw, "need band 6m", spot("VP8LDX", "7010.0"), false,
     std::nullopt},
    {"WorkedBand", falklands_20m_cw, "need band", spot("VP8LDX", "14250.0", "SSB"), false,
     std::nullopt},
    // need mode: on the spot's band in its class, from its comment, else the
    // band plan.
    {"NewModeByTheComment", falklands_20m_cw, "need mode", spot("VP8LDX", "14025.0", "FT8 -12"),
     true, Need::mode},
    {"NewModeByTheBandPlan", falklands_20m_cw, "need mode", spot("VP8LDX", "14250.0"), true,
     Need::mode},
    {"WorkedMode", falklands_20m_cw, "need mode", spot("VP8LDX", "14030.0"), false, std::nullopt},
    {"ModeOnAnotherBandIsNew", falklands_20m_cw, "need mode", spot("VP8LDX", "7010.0", "CW"), true,
     Need::mode},
    // Several rules: the first need rule that matches names the need; a call
    // rule watches without one.
    {"FirstNeedThatMatches", falklands_20m_cw, "need entity\nneed band\nneed mode",
     spot("VP8LDX", "21025.0"), true, Need::band},
    {"CallRuleWithoutANeed", falklands_20m_cw, "VP8*\nneed entity", spot("VP8LDX", "14025.0"), true,
     std::nullopt},
    {"CallRuleThenNeed", "", "VP8*\nneed entity", spot("VP8LDX", "14025.0"), true, Need::entity},
    // Entity and continent rules, in any case.
    {"EntityByPrimaryPrefix", "", "entity vp8", spot("VP8LDX", "14025.0"), true, std::nullopt},
    {"EntityIsNotAnotherOneOfThePrefix", "", "entity VP8", spot("VP8SGI", "14025.0"), false,
     std::nullopt},
    {"EntityWithASlash", "", "ENTITY VP8/G", spot("VP8SGI", "14025.0"), true, std::nullopt},
    {"EntityOnItsBand", "", "entity KH6 40m", spot("KH6/W1ABC", "14025.0"), false, std::nullopt},
    {"Continent", "", "continent oc", spot("W1ABC/KH6", "7010.0"), true, std::nullopt},
    {"AnotherContinent", "", "continent EU", spot("W1ABC/KH6", "7010.0"), false, std::nullopt},
    // An unreadable log record is skipped; the rest counts.
    {"JunkInTheLogIsSkipped",
     qso("K1ABC", "20m", "CW") + "junk between records\n" + falklands_20m_cw, "need entity",
     spot("VP8LDX", "14025.0"), false, std::nullopt},
};

class NeedTest : public testing::TestWithParam<NeedCase> {};

TEST_P(NeedTest, WatchesWhatTheLogLacks) {
  const NeedCase& c = GetParam();
  const WorkedLog log = log_of(c.log);
  const WatchList list = parse_watch_list(c.rules, "w");
  const std::optional<SpotReport> report = read_spot_report(c.spot);
  ASSERT_TRUE(report) << c.spot;
  const monitor::SpotPlace place = monitor::place_spot(*report, &country());
  const WatchAnswer answer = list.answer(monitor::watched_spot(*report, place, &log));
  EXPECT_EQ(answer.watched, c.watched);
  EXPECT_EQ(answer.need, c.need);
}

INSTANTIATE_TEST_SUITE_P(Cases, NeedTest, testing::ValuesIn(need_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NeedRules, TheProgramIsToldThePlaceTheModeAndTheNeed) {
  const std::string line = spot("W1ABC/KH6", "14074.0", "FT8, -10");
  const SpotReport report = *read_spot_report(line);
  monitor::SpotPlace place = monitor::place_spot(report, &country());
  place.need = Need::band;
  const ProgramRun run = monitor::watch_run(line, report, place);
  const std::pair<const char*, const char*> expected[] = {
      {"ZEQ_DX", "W1ABC/KH6"}, {"ZEQ_FREQ", "14074.0"}, {"ZEQ_SPOTTER", "N0CALL"},
      {"ZEQ_BAND", "20m"},     {"ZEQ_TIME", "1234Z"},   {"ZEQ_ENTITY", "Hawaii"},
      {"ZEQ_PREFIX", "KH6"},   {"ZEQ_DXCC", ""},        {"ZEQ_CONTINENT", "OC"},
      {"ZEQ_CQZONE", "31"},    {"ZEQ_ITUZONE", "61"},   {"ZEQ_MODE", "DATA"},
      {"ZEQ_NEED", "band"},
  };
  ASSERT_EQ(run.variables.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(run.variables[i].name, expected[i].first);
    EXPECT_EQ(run.variables[i].value, expected[i].second) << expected[i].first;
  }
  // Not placed (no country file, or /MM): the place's variables are empty.
  const std::string mm = spot("DL1ABC/MM", "14250.0");
  const ProgramRun unplaced = monitor::watch_run(
      mm, *read_spot_report(mm), monitor::place_spot(*read_spot_report(mm), &country()));
  for (std::size_t i = 5; i < 11; ++i) EXPECT_EQ(unplaced.variables[i].value, "") << i;
  EXPECT_EQ(unplaced.variables[11].value, "PHONE");
  EXPECT_EQ(unplaced.variables[12].value, "");
}

TEST(NeedRules, ReadingTheNewRules) {
  const WatchList list = parse_watch_list(
      "entity vp8/g 20m\ncontinent sa\nneed ENTITY\nneed band confirmed 6m\nneed mode worked\n"
      "# keywords alone, or before a band, are the patterns they always were\nneed\nentity 6m\n",
      "w");
  ASSERT_EQ(list.rules().size(), 7u);
  EXPECT_EQ(list.rules()[0], (WatchRule{"VP8/G", 1u << 5, RuleKind::entity}));
  EXPECT_EQ(list.rules()[1], (WatchRule{"SA", 0, RuleKind::continent}));
  EXPECT_EQ(list.rules()[2], (WatchRule{"", 0, RuleKind::need, Need::entity, false}));
  EXPECT_EQ(list.rules()[3], (WatchRule{"", 1u << 10, RuleKind::need, Need::band, true}));
  EXPECT_EQ(list.rules()[4], (WatchRule{"", 0, RuleKind::need, Need::mode, false}));
  EXPECT_EQ(list.rules()[5], (WatchRule{"NEED", 0}));
  EXPECT_EQ(list.rules()[6], (WatchRule{"ENTITY", 1u << 10}));
  EXPECT_TRUE(list.needs_country_file());
  EXPECT_FALSE(parse_watch_list("VP8*\nneed 6m\n", "w").needs_country_file());
}

TEST(NeedRules, FaultsNameTheirLine) {
  const WatchContext known{[](std::string_view prefix) { return prefix == "VP8"; }};
  const struct {
    const char* text;
    std::optional<WatchContext> context;
    int code;
  } cases[] = {
      {"VP8*\ncontinent XX\n", std::nullopt, err::watch_bad_rule},
      {"need country\n", std::nullopt, err::watch_bad_rule},
      {"need entity seen\n", std::nullopt, err::watch_bad_rule},
      {"entity VP*\n", std::nullopt, err::watch_bad_rule},
      {"\nentity VP9\n", known, err::watch_unknown_entity},
      {"VP8*\n\nneed band\n", WatchContext{}, err::watch_no_country_file},
  };
  for (const auto& c : cases) {
    try {
      parse_watch_list(std::string("# the first line\n") + c.text, "rare.txt", c.context);
      ADD_FAILURE() << c.text;
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), c.code) << c.text;
      EXPECT_GT(error.subject().line, 1) << c.text;
    }
  }
  EXPECT_NO_THROW(parse_watch_list("entity vp8\n", "w", known));
}

}  // namespace
}  // namespace zeq
