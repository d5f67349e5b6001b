// End-to-end tests of where both programs leave the terminal at their end,
// every way out: each runs under a shell that prints a prompt after it. Every
// row of the last screen that shows anything stays where it was, the prompt
// starts on the row below the last of them, and nothing stands on or below
// the prompt's row (the old status line is gone); only a window full to its
// last row scrolls the whole screen up by one.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "monitor_run.h"

namespace zeq::e2e {
namespace {

constexpr std::string_view kPrompt = "PROMPT$";
constexpr std::string_view kStatus = "  ZEQ-MON v0.20; F10 to exit.";

// A shell that runs the program after it (its $0) and then prints the
// prompt, without a line end; `launcher`, when given, runs the program.
std::vector<std::string> shell_then_prompt(const std::vector<std::string>& launcher = {}) {
  std::string command;
  for (const std::string& word : launcher) command += "'" + word + "' ";
  return {"/bin/sh", "-c", command + "\"$0\"; printf '" + std::string(kPrompt) + "'"};
}

// The monitor run under that shell, standard error on its terminal.
MonitorRun::Setup monitor_under_shell(MonitorRun::Setup setup,
                                      const std::vector<std::string>& launcher = {}) {
  setup.under(shell_then_prompt(launcher));
  setup.stderr_on_terminal = true;
  return setup;
}

// The program the shell started, once it runs.
std::optional<pid_t> child_of(pid_t shell) {
  const std::string path =
      "/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children";
  std::ifstream children(path);
  pid_t pid = 0;
  if (children >> pid) return pid;
  return std::nullopt;
}

// The screen's rows without trailing blanks.
std::vector<std::string> trimmed_rows(const Terminal& t) {
  std::vector<std::string> rows;
  for (const std::string& row : t.rows()) rows.push_back(rtrim(row));
  return rows;
}

// `top` from row 1, blank rows, then `bottom` ending on row 25.
std::vector<std::string> screen(std::vector<std::string> top,
                                std::vector<std::string> bottom = {}) {
  top.resize(25 - bottom.size());
  top.insert(top.end(), bottom.begin(), bottom.end());
  return top;
}

// Waits for the shell to end; the screen as the prompt left it.
::testing::AssertionResult ended(Terminal& t) {
  const std::optional<int> status = t.wait_exit();
  if (!status) return ::testing::AssertionFailure() << "still running\n" << t.screen_text();
  if (*status != 0) return ::testing::AssertionFailure() << "shell status " << *status;
  return ::testing::AssertionSuccess();
}

// One spot, shown on row 1 while monitoring (80 columns with the blanks of
// its notes, so a line end after it leaves an empty row).
const std::string kSpot =
    "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2                       1200Z";
const std::string kShown = "Q9XYZ    on   1800.0KHz at 1200Z by N0CALL  Notes: QSX up 2";

// `count` distinct spots, which fill count * 2 rows.
std::string spots(int count) {
  std::string traffic;
  for (int i = 0; i < count; ++i) {
    std::string line = kSpot;
    line.replace(line.find("1800"), 4, std::to_string(1800 + i));
    traffic += line + "\r\n";
  }
  return traffic;
}

// The monitor with the status line on row 25, fed `traffic`; `launcher`,
// when given, runs it.
struct Monitoring {
  explicit Monitoring(const std::string& traffic = kSpot + "\r\n",
                      const std::vector<std::string>& launcher = {})
      : run(monitor_under_shell(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).with_raw(traffic),
                                launcher)) {}
  // Answers the dialog's questions: no spot log, no sound, and the all-data
  // log to `all_log` when one is given.
  ::testing::AssertionResult answer(const std::string& all_log = "") {
    if (auto r = term->shows("log all incoming data"); !r) return r;
    if (all_log.empty()) {
      term->send("n");
    } else {
      term->send("y");
      if (auto r = term->shows("File to log all incoming data to:"); !r) return r;
      term->send(all_log + "\r");
    }
    for (const char* question : {"log incoming DX spots", "sound?"}) {
      if (auto r = term->shows(question); !r) return r;
      term->send("n");
    }
    return ::testing::AssertionSuccess();
  }
  // Answers the dialog and waits until `shown` stands on the screen under
  // the status line.
  ::testing::AssertionResult start(const std::string& shown = "Q9XYZ") {
    if (auto r = answer(); !r) return r;
    if (!term->wait_for([&](const Terminal& t) {
          return rtrim(t.row(25)) == kStatus && t.locate(shown).has_value();
        })) {
      return ::testing::AssertionFailure() << "not monitoring\n" << term->screen_text();
    }
    return ::testing::AssertionSuccess();
  }
  MonitorRun run;
  const TempDir& dir = run.dir;
  std::unique_ptr<Terminal>& term = run.mon;
};

// F10: the exit line under the spot, the prompt on the row after it, the
// status line gone.
TEST(ProgramEnd, MonitorExitByF10KeepsTheSpotWithThePromptBelowTheExitLine) {
  Monitoring m;
  ASSERT_TRUE(m.start());
  m.term->press("F10");
  ASSERT_TRUE(ended(*m.term));
  EXPECT_EQ(trimmed_rows(*m.term),
            screen({kShown, "", "Exiting Zequel Monitor Mode", std::string(kPrompt)}))
      << m.term->screen_text();
}

// F10 with the window full of spots: the exit line on row 23 after the
// window's scroll, every spot above it still in view, the prompt on row 24.
TEST(ProgramEnd, MonitorExitByF10WithAFullWindowKeepsEveryRow) {
  Monitoring m(spots(30));
  ASSERT_TRUE(m.start("1829.0KHz"));
  // The last spot's line end leaves the cursor on a blank row 24; it may come
  // in a later write than the spot itself.
  ASSERT_TRUE(m.term->wait_for([](const Terminal& t) {
    return rtrim(t.row(24)).empty() && t.locate("1829.0KHz").has_value();
  })) << m.term->screen_text();
  const std::vector<std::string> last = trimmed_rows(*m.term);
  ASSERT_EQ(last[23], "") << m.term->screen_text();
  m.term->press("F10");
  ASSERT_TRUE(ended(*m.term));
  std::vector<std::string> want(last.begin() + 1, last.begin() + 23);
  want.push_back("Exiting Zequel Monitor Mode");
  want.push_back(std::string(kPrompt));
  EXPECT_EQ(trimmed_rows(*m.term), screen(want)) << m.term->screen_text();
}

// Break by a signal while monitoring ends without a message: the prompt
// right under the spot.
TEST(ProgramEnd, MonitorEndedByASignalKeepsTheSpotWithThePromptBelowIt) {
  Monitoring m;
  ASSERT_TRUE(m.start());
  const std::optional<pid_t> monitor = child_of(m.term->pid());
  ASSERT_TRUE(monitor.has_value());
  ASSERT_EQ(::kill(*monitor, SIGTERM), 0);
  ASSERT_TRUE(ended(*m.term));
  EXPECT_EQ(trimmed_rows(*m.term), screen({kShown, std::string(kPrompt)})) << m.term->screen_text();
}

// The rows of `rows` from `first` up to the prompt's row, joined: a line that
// wrapped at column 80. Empty when no prompt follows.
std::string joined_up_to_prompt(const std::vector<std::string>& rows, std::size_t first) {
  std::string joined;
  for (std::size_t r = first; r < rows.size(); ++r) {
    if (rows[r] == kPrompt) return joined;
    joined += rows[r];
  }
  return {};
}

// A log write that fails before any spot (the disk full at the first line):
// the error handler's line on row 1, under which the status line stood,
// stays; the line in words follows it, then the prompt, and nothing below.
TEST(ProgramEnd, MonitorErrorWhileMonitoringKeepsTheErrorLine) {
  Monitoring m("not a spot\r\n", {build_path("tests/file_size_limit"), "0"});
  ASSERT_TRUE(m.answer("ALL.LOG"));
  const std::optional<int> status = m.term->wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running\n" << m.term->screen_text();
  const std::vector<std::string> rows = trimmed_rows(*m.term);
  EXPECT_TRUE(std::regex_match(rows[0], std::regex("Error number  61  at program counter  \\d+")))
      << m.term->screen_text();
  const std::string words = joined_up_to_prompt(rows, 1);
  EXPECT_TRUE(words.starts_with("zeq-mon: error 61: ")) << m.term->screen_text();
  const std::size_t prompt_row = 1 + (words.size() + 79) / 80;
  ASSERT_LT(prompt_row, rows.size());
  EXPECT_EQ(rows[prompt_row], kPrompt) << m.term->screen_text();
  for (std::size_t r = prompt_row + 1; r < rows.size(); ++r)
    EXPECT_EQ(rows[r], "") << "row " << r + 1;
}

// An error before the status line: its line stays; the line in words follows
// it on a row of its own, once the terminal is handed back, with the prompt
// after it.
TEST(ProgramEnd, MonitorErrorLeavesThePromptBelowTheErrorLine) {
  MonitorRun run(monitor_under_shell(
      MonitorRun::Setup().with_config(std::nullopt).without_tnc()));  // no ZEQ-MON.CFG
  Terminal& t = *run.mon;
  ASSERT_TRUE(ended(t));
  const std::vector<std::string> rows = trimmed_rows(t);
  EXPECT_TRUE(std::regex_match(rows[0], std::regex("Error number  53  at program counter  \\d+")))
      << t.screen_text();
  const std::string words =
      "zeq-mon: error 53: no ZEQ-MON.CFG in the current directory (run zeq-cfg here, or start "
      "zeq-mon in the directory that holds it)";
  EXPECT_EQ(rows, screen({rows[0], words.substr(0, 80), words.substr(80), std::string(kPrompt)}))
      << t.screen_text();
}

// The configurator's three ends: done, aborted and the standard error
// report, whose line ends without a line end of its own.
TEST(ProgramEnd, ConfiguratorLeavesThePromptBelowItsLastLine) {
  struct Case {
    const char* label;
    std::vector<std::string> keys;
    bool read_only;
    std::string last_line;  // a regular expression
    int row;                // where the last line ends
    int rows = 1;           // that it takes, wrapped at column 80
  };
  // The error report's line in words stands on the row after the report,
  // and is the last line.
  const Case cases[] = {
      {"done", {"c", "1", "8", "n"}, false, "Configuration done\\.", 3},
      {"aborted", {"q"}, false, "Configuration aborted\\.", 4},
      {"error report",
       {"c"},
       true,
       "zeq-cfg: error 75: no permission to write ZEQ-MON\\.CFG \\(the file is read-only, or the "
       "directory may not be written to\\)",
       6,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (c.read_only) {
      write_file(dir / "ZEQ-MON.CFG", "kept\r\n");
      ASSERT_EQ(::chmod((dir / "ZEQ-MON.CFG").c_str(), 0444), 0);
    }
    Options cfg;
    cfg.argv = shell_then_prompt();
    cfg.argv.push_back(build_path("zeq-cfg"));
    cfg.cwd = dir.path();
    Terminal t(cfg);
    ASSERT_TRUE(t.shows("Press Q to quit"));
    // Keys typed ahead wait for the question that reads them.
    for (const std::string& key : c.keys) t.send(key);
    // The last line of its own, once it stands: the rows down to it form the
    // last screen, which the hand-back must leave as it is.
    const int own_row = c.read_only ? c.row - c.rows : c.row;
    const std::string own_line = c.read_only ? "Error 75  at pgm-ctr: \\d+" : c.last_line;
    ASSERT_TRUE(t.wait_for([&](const Terminal& term) {
      return std::regex_match(rtrim(term.row(own_row)), std::regex(own_line));
    })) << t.screen_text();
    const std::vector<std::string> last = trimmed_rows(t);
    ASSERT_TRUE(ended(t));
    const std::vector<std::string> rows = trimmed_rows(t);
    // Every row down to its own last line stays as it was.
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + own_row),
              std::vector<std::string>(last.begin(), last.begin() + own_row))
        << t.screen_text();
    EXPECT_NE(last[0], "");
    std::string last_line;
    for (int r = c.row - c.rows + 1; r <= c.row; ++r) last_line += t.row(r);
    EXPECT_TRUE(std::regex_match(rtrim(last_line), std::regex(c.last_line))) << t.screen_text();
    EXPECT_EQ(rows[static_cast<std::size_t>(c.row)], kPrompt) << t.screen_text();
    for (std::size_t r = static_cast<std::size_t>(c.row) + 1; r < rows.size(); ++r) {
      EXPECT_EQ(rows[r], "") << "row " << r + 1;
    }
  }
}

}  // namespace
}  // namespace zeq::e2e
