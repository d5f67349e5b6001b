// End-to-end tests of log names typed with characters beyond ASCII: the
// screen echoes the typed characters, the file system gets the name in the
// locale's character set (UTF-8 here), the look-up of an existing file sees
// the same name, and a character that the code page lacks rings the bell and
// is not taken.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "monitor_run.h"

namespace zeq::e2e {
namespace {

struct NameCase {
  const char* label;
  std::string typed;     // UTF-8, as the terminal sends it
  std::string echoed;    // what the prompt's row shows after it
  std::string existing;  // a file there before, "" for none
  std::string file;      // the log's name in the directory
  int bells;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class TypedLogName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TypedLogName, ReachesTheFileSystemInUtf8) {
  const NameCase& c = GetParam();
  MonitorRun run(
      MonitorRun::Setup().with_sim(ded_sim({"--fast"})).with_env({"LC_ALL=C.UTF-8"}).deferred());
  const TempDir& dir = run.dir;
  if (!c.existing.empty()) write_file(dir / c.existing, "old lines\r\n");
  run.start();
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows(kAllQuestion));
  term.send("y");
  ASSERT_TRUE(term.shows(kAllPrompt));
  term.send(c.typed);
  const std::string echo = std::string(kAllPrompt) + c.echoed;
  ASSERT_TRUE(term.wait_for([&](const Terminal& t) {
    return t.bells() >= c.bells && t.locate(echo).has_value();
  })) << term.screen_text()
      << "bells: " << term.bells();
  term.send("\r");
  ASSERT_TRUE(term.shows(kSpotQuestion));
  term.send("n");
  ASSERT_TRUE(term.shows(kSoundQuestion));
  term.send("n");
  ASSERT_TRUE(term.wait_for([](const Terminal& t) { return shows_status_line(t); }))
      << term.screen_text();
  term.press("F10");
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
  EXPECT_EQ(term.bells(), c.bells);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG", c.file}));
  if (!c.existing.empty()) {
    EXPECT_EQ(read_file(dir / c.file).rfind("old lines\r\n", 0), 0u) << "appended to";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TypedLogName,
    ::testing::Values(
        NameCase{"Accent", "caf\xc3\xa9.log", "caf\xc3\xa9.log", "", "caf\xc3\xa9.log", 0},
        NameCase{"Umlauts", "\xc3\x84\xc3\x96\xc3\x9c.LOG", "\xc3\x84\xc3\x96\xc3\x9c.LOG", "",
                 "\xc3\x84\xc3\x96\xc3\x9c.LOG", 0},
        NameCase{"BoxDrawing", "\xe2\x95\x94x.log", "\xe2\x95\x94x.log", "", "\xe2\x95\x94x.log",
                 0},
        // The look-up of an existing file, whatever the case of its ASCII letters.
        NameCase{"ExistingFile", "CAF\xc3\xa9.log", "CAF\xc3\xa9.log", "caf\xc3\xa9.LOG",
                 "caf\xc3\xa9.LOG", 0},
        // The euro sign is not in the code page: the bell, and nothing taken.
        NameCase{"EuroRingsTheBell",
                 "a\xe2\x82\xac"
                 "b.log",
                 "ab.log", "", "ab.log", 1},
        NameCase{"EveryLackingCharacterRings", "\xe2\x82\xac\xe2\x98\xba\xf0\x9f\x98\x80x.log",
                 "x.log", "", "x.log", 3}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zeq::e2e
