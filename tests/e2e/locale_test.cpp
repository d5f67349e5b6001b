// End-to-end tests of zeq-mon in a terminal that is not UTF-8: the monitor
// runs inside GNU screen with LC_ALL=C and with a Latin-1 locale, where screen
// acts on 8-bit controls (0x9B is CSI, 0x90 DCS) as such a terminal does.
// Hostile spots, every attack of the other hostile tests in their notes, must
// leave screen's window exactly as the monitor's screen model says: each
// cell its glyph in the locale's set or its ASCII stand-in, row 25 the
// status line. screen's window is read with its hardcopy command. A log name
// typed there reaches the file system in the locale's set.
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charset.h"
#include "harness.h"
#include "hostile_spots.h"
#include "monitor_run.h"
#include "traffic_model.h"

namespace zeq::e2e {
namespace {

constexpr int cols = 80;
constexpr int window = 24;

// The spots: one per attack in the notes, a plain one at the end.
std::vector<std::string> hostile_spot_lines() {
  std::vector<std::string> lines;
  const std::vector<std::string>& a = attacks();
  for (std::size_t i = 0; i < a.size(); ++i) {
    lines.push_back(spot("Q" + std::to_string(i) + "AB", "14025.0", "Q9XX", "ok " + a[i] + " x"));
  }
  // Glyphs whose UTF-8 holds C1 bytes: 0xBE is U+255B, E2 95 9B, so "\xbe2J"
  // in UTF-8 is CSI 2J to an 8-bit terminal; 0xC4 is U+2500, E2 94 80.
  lines.push_back(spot("Q7BOX", "3525.0", "Q5BB",
                       "\xbe"
                       "2J \xc4\xc4[31m \xda\xbf"));
  // Accents and box drawing that Latin-1 has in part and ASCII not at all.
  lines.push_back(spot("Q8ACC", "7012.3", "Q3ZZ", "caf\x82 \x9a\x94 \xc9\xcd\xbb \xb0\xdb \xe1"));
  lines.push_back(spot("Q9END", "144300.0", "Q2MS", "last spot after it all"));
  return lines;
}

// The 24 window rows after `shown` went through the console's printing: each
// line from column 1, wrapped at column 80, followed by a line end, the
// window scrolling up; the cursor waits on the row after the last line. The
// lines hold no tab, CR or LF.
std::vector<std::string> window_after(const std::vector<std::string>& shown) {
  std::vector<std::string> rows;
  for (const std::string& line : shown) {
    for (std::size_t at = 0; at == 0 || at < line.size(); at += cols) {
      rows.push_back(line.substr(at, cols));
    }
  }
  rows.emplace_back();
  if (rows.size() > static_cast<std::size_t>(window)) rows.erase(rows.begin(), rows.end() - window);
  rows.resize(window);
  return rows;
}

// A screen row as screen's hardcopy writes it: each cell's bytes in the
// terminal's set, trailing blanks dropped.
std::string as_terminal(const std::string& cells, const GlyphBytes& glyphs) {
  std::string out;
  for (unsigned char c : cells) out += glyphs[c];
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool locale_installed(const char* name) {
  locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) return false;
  freelocale(l);
  return true;
}

struct Case {
  const char* label;
  const char* locale;
  const char* codeset;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.locale;
}

// zeq-mon in a scratch directory against a simulated WA8DED TNC, inside
// screen on the harness's terminal, both in the case's locale.
struct Station {
  Station(const Case& c, const std::vector<std::string>& sim_args) : run(setup(c, sim_args)) {}

  MonitorRun::Setup setup(const Case& c, const std::vector<std::string>& sim_args) {
    write_file(sockets / "screenrc", "startup_message off\nvbell off\n");
    // The sockets in a directory of the test's own (mode 0700, as screen wants).
    MonitorRun::Setup s =
        MonitorRun::Setup()
            .with_sim(ded_sim(sim_args))
            .under({"screen", "-c", sockets / "screenrc", "-S", "zeq"})
            .with_env({std::string("LC_ALL=") + c.locale, "SCREENDIR=" + sockets.path()});
    s.stderr_on_terminal = true;
    return s;
  }

  TempDir sockets;  // made before the run starts
  MonitorRun run;
  const TempDir& dir = run.dir;
  std::unique_ptr<Terminal>& term = run.mon;
};

class UnderScreen : public ::testing::TestWithParam<Case> {};

TEST_P(UnderScreen, HostileSpotsLeaveEveryRowAsTheMonitorDrewIt) {
  const Case& c = GetParam();
  if (!locale_installed(c.locale)) {
    GTEST_SKIP() << "locale " << c.locale << " is not installed (tools/install-deps.sh makes it)";
  }
  const std::vector<std::string> lines = hostile_spot_lines();
  TempDir files;
  std::string raw;
  for (const std::string& line : lines) raw += line + "\r\n";
  write_file(files / "hostile.bin", raw);
  Station station(c, {"--raw", files / "hostile.bin", "--fast"});
  Terminal& term = *station.term;
  // The dialog's texts are ASCII, so screen's own terminal shows them whatever its set.
  for (auto [prompt, answer] :
       {std::pair{kAllQuestion, "n"}, {kSpotQuestion, "n"}, {kSoundQuestion, "n"}}) {
    ASSERT_TRUE(term.shows(prompt));
    term.send(answer);
  }
  ASSERT_TRUE(term.shows("Q2MS     on 144300.0KHz at1412Z by Q9END", 20s));

  const std::vector<std::string> shown = spot_lines(serial_items("\r\n" + raw));
  for (const std::string& line : shown) ASSERT_LT(line.size(), std::size_t{cols}) << line;
  const std::optional<Charset> set = known_charset(c.codeset);
  ASSERT_TRUE(set);
  const GlyphBytes glyphs = glyph_bytes(*set);
  std::vector<std::string> expected;
  for (const std::string& row : window_after(shown)) expected.push_back(as_terminal(row, glyphs));
  const std::string status = term.row(25);
  expected.push_back(status.substr(0, status.find_last_not_of(' ') + 1));
  ASSERT_NE(expected.back().find("F10 to exit."), std::string::npos) << term.screen_text();

  const std::string copy = files / "hardcopy";
  Process hardcopy({"screen", "-S", "zeq", "-X", "hardcopy", copy},
                   {"SCREENDIR=" + station.sockets.path(), std::string("LC_ALL=") + c.locale});
  ASSERT_EQ(hardcopy.wait_exit(), 0);
  // screen writes the copy after the command has returned.
  ASSERT_TRUE(wait_file(copy, [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n') >= 25;
  }));
  const std::string text = read_file(copy);
  std::vector<std::string> rows;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    rows.push_back(text.substr(at, end - at));
  }
  ASSERT_GE(rows.size(), 25u) << text;
  rows.resize(25);
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(rows[r], expected[r]) << "row " << r + 1;
  }
  term.press("F10");
  EXPECT_TRUE(term.wait_exit(20s));
}

// A name typed in the locale's set: é is one byte in Latin-1 and reaches the
// file system so; the C locale has no é, so the key rings and is not taken.
TEST_P(UnderScreen, TypedNameReachesTheFileSystemInTheLocalesSet) {
  const Case& c = GetParam();
  if (!locale_installed(c.locale)) {
    GTEST_SKIP() << "locale " << c.locale << " is not installed (tools/install-deps.sh makes it)";
  }
  Station station(c, {"--fast"});
  Terminal& term = *station.term;
  ASSERT_TRUE(term.shows(kAllQuestion));
  term.send("y");
  ASSERT_TRUE(term.shows(kAllPrompt));
  term.send("caf\xe9.log");
  ASSERT_TRUE(term.shows(".log"));
  term.send("\r");
  for (auto [prompt, answer] : {std::pair{kSpotQuestion, "n"}, {kSoundQuestion, "n"}}) {
    ASSERT_TRUE(term.shows(prompt));
    term.send(answer);
  }
  ASSERT_TRUE(term.wait_for([](const Terminal& t) { return shows_status_line(t); }))
      << term.screen_text();
  term.press("F10");
  EXPECT_TRUE(term.wait_exit(20s));
  const std::set<std::string> names = files_in(station.dir);
  const std::string log = std::string(c.codeset) == "ISO-8859-1" ? "caf\xe9.log" : "caf.log";
  EXPECT_EQ(names, (std::set<std::string>{"ZEQ-MON.CFG", log}));
}

INSTANTIATE_TEST_SUITE_P(Locales, UnderScreen,
                         ::testing::Values(Case{"C", "C", "ANSI_X3.4-1968"},
                                           Case{"Latin1", "en_US.ISO-8859-1", "ISO-8859-1"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zeq::e2e
