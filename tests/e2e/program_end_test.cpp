// End-to-end tests of where both programs leave the terminal's cursor at
// their end, every way out: each runs under a shell that prints a prompt
// after it, and the prompt must start on a fresh row below the last screen,
// which stays as it was (the whole screen scrolled up by one row when the
// bottom row is in use).
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ded_tnc.h"
#include "harness.h"

namespace zeq::e2e {
namespace {

constexpr std::string_view kPrompt = "PROMPT$";
constexpr std::string_view kStatus = "  ZEQ-MON v0.20; F10 to exit.";

// `program` in `dir` under a shell that prints the prompt, without a line
// end, once the program has ended.
Options under_shell(const std::string& program, const TempDir& dir,
                    std::vector<std::string> env = {}) {
  Options o;
  o.argv = {"/bin/sh", "-c",
            "'" + build_path(program) + "'; printf '" + std::string(kPrompt) + "'"};
  o.env = std::move(env);
  o.cwd = dir.path();
  return o;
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

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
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
// its notes).
const std::string kSpot =
    "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2                       1200Z";
const std::string kShown = "Q9XYZ    on   1800.0KHz at 1200Z by N0CALL  Notes: QSX up 2";

// The monitor with a spot on row 1 and the status line on row 25.
struct Monitoring {
  Monitoring() {
    write_file(dir / "traffic.raw", kSpot + "\r\n");
    tnc = start_ded_tnc(dir, {"--fast", "--raw", dir / "traffic.raw"});
    term = std::make_unique<Terminal>(under_shell("zeq-mon", dir, {"ZEQ_COM1=" + tnc.slave}));
  }
  ::testing::AssertionResult start() {
    for (const char* question : {"log all incoming data", "log incoming DX spots", "sound?"}) {
      if (auto r = term->shows(question); !r) return r;
      term->send("n");
    }
    if (!term->wait_for([](const Terminal& t) {
          return rtrim(t.row(25)) == kStatus && t.locate("Q9XYZ").has_value();
        })) {
      return ::testing::AssertionFailure() << "not monitoring\n" << term->screen_text();
    }
    return ::testing::AssertionSuccess();
  }
  TempDir dir;
  DedTnc tnc;
  std::unique_ptr<Terminal> term;
};

// F10: the exit line under the spot (an 80-column line, so an empty row
// between), the status line, and the prompt below it all; the spot has
// scrolled into the terminal's scrollback.
TEST(ProgramEnd, MonitorExitByF10LeavesThePromptBelowTheStatusLine) {
  Monitoring m;
  ASSERT_TRUE(m.start());
  m.term->press("F10");
  ASSERT_TRUE(ended(*m.term));
  EXPECT_EQ(trimmed_rows(*m.term), screen({"", "Exiting Zequel Monitor Mode"},
                                          {std::string(kStatus), std::string(kPrompt)}))
      << m.term->screen_text();
  ASSERT_FALSE(m.term->scrollback().empty());
  EXPECT_EQ(rtrim(m.term->scrollback().back()), kShown);
}

// Break by a signal while monitoring ends without a message, the same way.
TEST(ProgramEnd, MonitorEndedByASignalLeavesThePromptBelowTheStatusLine) {
  Monitoring m;
  ASSERT_TRUE(m.start());
  const std::optional<pid_t> monitor = child_of(m.term->pid());
  ASSERT_TRUE(monitor.has_value());
  ASSERT_EQ(::kill(*monitor, SIGTERM), 0);
  ASSERT_TRUE(ended(*m.term));
  EXPECT_EQ(trimmed_rows(*m.term), screen({}, {std::string(kStatus), std::string(kPrompt)}))
      << m.term->screen_text();
  EXPECT_EQ(rtrim(m.term->scrollback().back()), kShown);
}

// The error handler's line stays; the line in words follows it on a row of
// its own, once the terminal is handed back, with the prompt after it.
TEST(ProgramEnd, MonitorErrorLeavesThePromptBelowTheErrorLine) {
  TempDir dir;  // no ZEQ-MON.CFG
  Terminal t(under_shell("zeq-mon", dir));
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
    Terminal t(under_shell("zeq-cfg", dir));
    ASSERT_TRUE(t.shows("Press Q to quit"));
    // Keys typed ahead wait for the question that reads them.
    for (const std::string& key : c.keys) t.send(key);
    ASSERT_TRUE(ended(t));
    const std::vector<std::string> rows = trimmed_rows(t);
    std::string last;
    for (int r = c.row - c.rows + 1; r <= c.row; ++r) last += t.row(r);
    EXPECT_TRUE(std::regex_match(rtrim(last), std::regex(c.last_line))) << t.screen_text();
    if (c.read_only) {
      // The report itself stands right above its line in words.
      EXPECT_TRUE(std::regex_match(rows[static_cast<std::size_t>(c.row - c.rows - 1)],
                                   std::regex("Error 75  at pgm-ctr: \\d+")))
          << t.screen_text();
    }
    EXPECT_EQ(rows[static_cast<std::size_t>(c.row)], kPrompt) << t.screen_text();
    for (std::size_t r = static_cast<std::size_t>(c.row) + 1; r < rows.size(); ++r) {
      EXPECT_EQ(rows[r], "") << "row " << r + 1;
    }
  }
}

}  // namespace
}  // namespace zeq::e2e
