// End-to-end tests of zeq-cfg on a pseudo-terminal drawn by libvterm, each in
// its own scratch directory as the current directory: the screens of the
// three questions, the keys each question refuses with the bell, the file
// written byte for byte, and what is left behind when the operator quits,
// the program is broken off by a signal, or the old file cannot be replaced.
// Last, the file written is loaded by zeq-mon against a simulated TNC.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "monitor_run.h"
#include "test_data.h"

namespace zeq::e2e {
namespace {

constexpr std::string_view kOpening1 =
    "ZEQ-MON.CFG will be created in your current directory and drive.";
constexpr std::string_view kOpening2 = "Press Q to quit, or any other key to continue.";
constexpr std::string_view kPortQuestion =
    "Which serial port is your TNC on?  (1) for COM1:, (2) for COM2:";
constexpr std::string_view kRateQuestion = "What baud rate is your TNC set for?";
constexpr std::string_view kFirmware1 = "Do you have WA8DED firmware in your TNC?  (N/y)";
constexpr std::string_view kFirmware2 = "(if you don't know, you probably don't..)";

// The rate menu as it stands on the screen: the three short lines hold a tab
// that the terminal advances to column 9, so they line up with the others.
const std::vector<std::string> kRateScreen = {
    std::string(kRateQuestion), "(1)     150 baud",  "(2)     300 baud",
    "(3)     600 baud",         "(4)     1200 baud", "(5)     1800 baud",
    "(6)     2400 baud",        "(7)     4800 baud", "(8)     9600 baud",
};
const std::vector<std::string> kPortScreen = {std::string(kOpening1), std::string(kOpening2),
                                              std::string(kPortQuestion)};
const std::vector<std::string> kFirmwareScreen = {std::string(kFirmware1), std::string(kFirmware2)};

// An operator's own configuration, which a run that does not finish must
// leave exactly as it was.
constexpr std::string_view kOldFile =
    "* kept by hand\r\n2        COM port\r\n4800     Baud rate\r\nb        TNC type\r\n";

enum class Stage { port, rate, firmware };

// The file as the configurator must write it for the three answers.
std::string expected_file(char port, std::string_view rate, char type) {
  return test::canonical_config(std::string(1, port), rate, std::string(1, type));
}

Options configurator(const TempDir& dir) {
  Options options;
  options.argv = {build_path("zeq-cfg")};
  options.cwd = dir.path();
  // The screen holds what the dialog drew; its last words go to a pipe.
  options.stderr_pipe = true;
  return options;
}

mode_t permissions(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string padded(std::string_view text, int cols) {
  std::string row(text);
  row.resize(static_cast<std::size_t>(cols), ' ');
  return row;
}

// Waits until the whole screen is `lines` from the top and blank below.
::testing::AssertionResult screen_is(Terminal& term, const std::vector<std::string>& lines,
                                     Millis timeout = 10s) {
  const auto matches = [&lines](const Terminal& t) {
    for (int r = 1; r <= t.screen_rows(); ++r) {
      const std::size_t i = static_cast<std::size_t>(r - 1);
      const std::string_view want = i < lines.size() ? std::string_view(lines[i]) : "";
      if (t.row(r) != padded(want, t.screen_cols())) return false;
    }
    return true;
  };
  if (term.wait_for(matches, timeout)) return ::testing::AssertionSuccess();
  std::string want;
  for (const std::string& line : lines) want += line + "\n";
  return ::testing::AssertionFailure() << "expected the screen\n"
                                       << want << "but it is\n"
                                       << term.screen_text();
}

::testing::AssertionResult bells_reach(Terminal& term, int count) {
  if (term.wait_for([count](const Terminal& t) { return t.bells() >= count; }, 5s)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << term.bells() << " bells, awaited " << count << "\n"
                                       << term.screen_text();
}

// How often the program wrote the text: a question shown again after a
// wrong key would show here even once the screen has been cleared.
int times_written(const Terminal& term, std::string_view text) {
  int count = 0;
  for (std::size_t at = term.output().find(text); at != std::string::npos;
       at = term.output().find(text, at + 1)) {
    ++count;
  }
  return count;
}

// Takes the dialog from the opening screen to the question of `stage`,
// answering port 2 and rate key 4 on the way.
void advance_to(Terminal& term, Stage stage) {
  ASSERT_TRUE(screen_is(term, {std::string(kOpening1), std::string(kOpening2)}));
  term.send("c");
  ASSERT_TRUE(screen_is(term, kPortScreen));
  if (stage == Stage::port) return;
  term.send("2");
  ASSERT_TRUE(screen_is(term, kRateScreen));
  if (stage == Stage::rate) return;
  term.send("4");
  ASSERT_TRUE(screen_is(term, kFirmwareScreen));
}

// Answers the firmware question and checks the end of a finished run.
void finish(Terminal& term, std::string_view firmware_key) {
  ASSERT_TRUE(screen_is(term, kFirmwareScreen));
  term.send(firmware_key);
  ASSERT_TRUE(screen_is(term, {kFirmwareScreen[0], kFirmwareScreen[1], "Configuration done."}));
  EXPECT_EQ(term.wait_exit(), 0);
}

// ---------------------------------------------------------------------------
// Quitting at the opening screen

struct Quit {
  const char* name;
  const char* key;
  const char* existing;  // the old file's name, or nullptr for none
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const Quit& c, std::ostream* os) {
  *os << c.name;
}

class QuitAtOpening : public ::testing::TestWithParam<Quit> {};

TEST_P(QuitAtOpening, BeepsSaysAbortedAndLeavesTheDirectoryAsItWas) {
  const Quit& q = GetParam();
  TempDir dir;
  if (q.existing) write_file(dir / q.existing, kOldFile);
  const std::set<std::string> before = files_in(dir);

  Terminal term(configurator(dir));
  ASSERT_TRUE(screen_is(term, {std::string(kOpening1), std::string(kOpening2)}));
  term.send(q.key);
  EXPECT_EQ(term.wait_exit(), 0);
  // The beep's line end leaves row 3 empty.
  EXPECT_TRUE(screen_is(
      term, {std::string(kOpening1), std::string(kOpening2), "", "Configuration aborted."}));
  EXPECT_EQ(term.bells(), 1);
  EXPECT_EQ(files_in(dir), before);
  if (q.existing) {
    EXPECT_EQ(read_file(dir / q.existing), kOldFile);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitAtOpening,
                         ::testing::Values(Quit{"LowerNoFile", "q", nullptr},
                                           Quit{"UpperNoFile", "Q", nullptr},
                                           Quit{"LowerOldFile", "q", "ZEQ-MON.CFG"},
                                           Quit{"UpperOldFile", "Q", "ZEQ-MON.CFG"},
                                           Quit{"OldFileInOtherCase", "q", "zeq-mon.cfg"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Any other first key goes on to the port question

class FirstKey : public ::testing::TestWithParam<const char*> {};

TEST_P(FirstKey, ContinuesToThePortQuestionWithoutABeep) {
  TempDir dir;
  Terminal term(configurator(dir));
  ASSERT_TRUE(screen_is(term, {std::string(kOpening1), std::string(kOpening2)}));
  term.press(GetParam());
  ASSERT_TRUE(screen_is(term, kPortScreen));
  term.send("1");
  ASSERT_TRUE(screen_is(term, kRateScreen));
  term.send("1");
  ASSERT_NO_FATAL_FAILURE(finish(term, "n"));
  EXPECT_EQ(term.bells(), 0);
  EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), expected_file('1', "150", 'A'));
}

INSTANTIATE_TEST_SUITE_P(Keys, FirstKey,
                         ::testing::Values("Enter", "Space", "Esc", "F1", "F10", "Shift-F10", "Up",
                                           "Tab"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(FirstKey, PrintableKeysOtherThanQContinue) {
  for (const char* key : {"x", "1", "n", "y", "w", "*"}) {
    SCOPED_TRACE(key);
    TempDir dir;
    Terminal term(configurator(dir));
    ASSERT_TRUE(screen_is(term, {std::string(kOpening1), std::string(kOpening2)}));
    term.send(key);
    ASSERT_TRUE(screen_is(term, kPortScreen));
    EXPECT_EQ(times_written(term, "Configuration aborted."), 0);
  }
}

// ---------------------------------------------------------------------------
// Wrong keys at the port and rate questions

struct WrongKeys {
  const char* name;
  Stage stage;
  std::vector<std::string> wrong;  // key names for Terminal::key, or single characters
  const char* accepted;
  const char* rate;  // the rate written: the accepted key's at the rate question, else key 4's
};

void PrintTo(const WrongKeys& c, std::ostream* os) {
  *os << c.name;
}

std::string key_bytes(const std::string& name) {
  return name.size() == 1 ? name : Terminal::key(name);
}

class WrongKey : public ::testing::TestWithParam<WrongKeys> {};

TEST_P(WrongKey, BeepsOnceEachAndChangesNothing) {
  const WrongKeys& c = GetParam();
  TempDir dir;
  write_file(dir / "ZEQ-MON.CFG", kOldFile);
  Terminal term(configurator(dir));
  ASSERT_NO_FATAL_FAILURE(advance_to(term, c.stage));
  const std::vector<std::string>& question = c.stage == Stage::port ? kPortScreen : kRateScreen;
  const std::string_view asked = c.stage == Stage::port ? kPortQuestion : kRateQuestion;

  int bells = 0;
  for (const std::string& wrong : c.wrong) {
    SCOPED_TRACE(wrong);
    term.send(key_bytes(wrong));
    ASSERT_TRUE(bells_reach(term, ++bells));
    // The beep leaves an empty line and nothing else: the question stays
    // as it was and is not asked again.
    ASSERT_TRUE(screen_is(term, question));
    EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), kOldFile);
    EXPECT_EQ(files_in(dir).count("ZEQ-MON.CFG"), 1u);
  }
  EXPECT_EQ(times_written(term, asked), 1);

  term.send(c.accepted);
  if (c.stage == Stage::port) {
    ASSERT_TRUE(screen_is(term, kRateScreen));
    term.send("4");
  }
  ASSERT_NO_FATAL_FAILURE(finish(term, "y"));
  EXPECT_EQ(term.bells(), bells);
  EXPECT_EQ(times_written(term, asked), 1);
  const char port = c.stage == Stage::port ? c.accepted[0] : '2';
  EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), expected_file(port, c.rate, 'B'));
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG"}));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WrongKey,
    ::testing::Values(
        WrongKeys{"Port3", Stage::port, {"3"}, "2", "1200"},
        WrongKeys{"Port0", Stage::port, {"0"}, "2", "1200"},
        WrongKeys{"PortLetter", Stage::port, {"a"}, "2", "1200"},
        WrongKeys{"PortFunctionKey", Stage::port, {"F1"}, "2", "1200"},
        WrongKeys{"PortEnter", Stage::port, {"Enter"}, "1", "1200"},
        WrongKeys{"PortSeveral", Stage::port, {"3", "0", "a", "F5", "9", "Up"}, "1", "1200"},
        WrongKeys{"Rate9", Stage::rate, {"9"}, "1", "150"},
        WrongKeys{"Rate0", Stage::rate, {"0"}, "8", "9600"},
        WrongKeys{"RateLetter", Stage::rate, {"b"}, "1", "150"},
        WrongKeys{"RateFunctionKey", Stage::rate, {"F2"}, "8", "9600"},
        WrongKeys{"RateSeveral", Stage::rate, {"9", "0", "q", "Space", "F8"}, "1", "150"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The file written for each answer

struct Answers {
  const char* name;
  std::vector<std::string> keys;  // first key, port, rate, firmware (names or characters)
  char port;
  const char* rate;
  char type;
  bool old_file;  // an existing ZEQ-MON.CFG to be replaced
};

void PrintTo(const Answers& c, std::ostream* os) {
  *os << c.name;
}

class Written : public ::testing::TestWithParam<Answers> {};

TEST_P(Written, FileHoldsTheAnswersByteForByte) {
  const Answers& a = GetParam();
  TempDir dir;
  if (a.old_file) write_file(dir / "ZEQ-MON.CFG", kOldFile);
  Terminal term(configurator(dir));
  ASSERT_TRUE(screen_is(term, {std::string(kOpening1), std::string(kOpening2)}));
  term.send(key_bytes(a.keys[0]));
  ASSERT_TRUE(screen_is(term, kPortScreen));
  term.send(key_bytes(a.keys[1]));
  ASSERT_TRUE(screen_is(term, kRateScreen));
  term.send(key_bytes(a.keys[2]));
  ASSERT_NO_FATAL_FAILURE(finish(term, key_bytes(a.keys[3])));
  EXPECT_EQ(term.bells(), 0);
  EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), expected_file(a.port, a.rate, a.type));
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG"}));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Written,
    ::testing::Values(Answers{"Port2Rate4Yes", {"c", "2", "4", "y"}, '2', "1200", 'B', false},
                      Answers{"Rate1No", {"Enter", "1", "1", "n"}, '1', "150", 'A', true},
                      Answers{"Rate2UpperYes", {"F10", "2", "2", "Y"}, '2', "300", 'B', false},
                      Answers{"Rate3Enter", {"x", "1", "3", "Enter"}, '1', "600", 'A', false},
                      Answers{"Rate5UpperNo", {"Space", "2", "5", "N"}, '2', "1800", 'A', true},
                      Answers{"Rate6FunctionKey", {"1", "1", "6", "F1"}, '1', "2400", 'A', false},
                      Answers{"Rate7OtherLetter", {"z", "2", "7", "j"}, '2', "4800", 'A', false},
                      Answers{"Rate8Space", {"Esc", "1", "8", "Space"}, '1', "9600", 'A', true},
                      Answers{"Rate8Yes", {"2", "2", "8", "y"}, '2', "9600", 'B', true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Break by a signal

struct Interrupt {
  const char* name;
  int sig;
  Stage stage;
  bool old_file;
};

void PrintTo(const Interrupt& c, std::ostream* os) {
  *os << c.name;
}

class Interrupted : public ::testing::TestWithParam<Interrupt> {};

TEST_P(Interrupted, LeavesTheOldFileAndNoTemporaryFileAndRestoresTheTerminal) {
  const Interrupt& c = GetParam();
  TempDir dir;
  if (c.old_file) write_file(dir / "ZEQ-MON.CFG", kOldFile);
  const std::set<std::string> before = files_in(dir);

  Terminal term(configurator(dir));
  ASSERT_NO_FATAL_FAILURE(advance_to(term, c.stage));
  EXPECT_FALSE(term.slave_termios().c_lflag & ICANON) << "the dialog reads single keys";
  term.signal(c.sig);
  EXPECT_EQ(term.wait_exit(), 0);

  EXPECT_EQ(files_in(dir), before);
  if (c.old_file) {
    EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), kOldFile);
  }
  const termios modes = term.slave_termios();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(times_written(term, "Configuration"), 0) << "Break ends without a message";
  EXPECT_EQ(times_written(term, "Error"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(Interrupt{"TermAtPort", SIGTERM, Stage::port, true},
                      Interrupt{"TermAtRate", SIGTERM, Stage::rate, true},
                      Interrupt{"TermAtFirmware", SIGTERM, Stage::firmware, true},
                      Interrupt{"IntAtPort", SIGINT, Stage::port, true},
                      Interrupt{"IntAtRate", SIGINT, Stage::rate, true},
                      Interrupt{"IntAtFirmware", SIGINT, Stage::firmware, true},
                      Interrupt{"TermAtRateNoFile", SIGTERM, Stage::rate, false},
                      Interrupt{"IntAtFirmwareNoFile", SIGINT, Stage::firmware, false},
                      Interrupt{"HupAtRate", SIGHUP, Stage::rate, true},
                      Interrupt{"QuitAtFirmware", SIGQUIT, Stage::firmware, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A file that cannot be replaced

// The line of the call that opens the file: the location the error report
// names.
int open_line() {
  std::ifstream source(source_path("configurator/configurator.cpp"));
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    if (line.find("channels().open(") != std::string::npos) return number;
  }
  return 0;
}

class ReadOnly : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadOnly, FailsWithTheStandardErrorReportAndLeavesTheFile) {
  const std::string name = GetParam();
  TempDir dir;
  write_file(dir / name, kOldFile);
  // Root may write any file; the mode bits are what make it read-only here.
  ASSERT_EQ(::chmod((dir / name).c_str(), 0444), 0);
  const int line = open_line();
  ASSERT_GT(line, 0);

  Terminal term(configurator(dir));
  ASSERT_TRUE(screen_is(term, {std::string(kOpening1), std::string(kOpening2)}));
  term.send("c");
  EXPECT_EQ(term.wait_exit(), 75);
  // "Error", then the code and the location as printed numbers: a blank
  // before and after each.
  EXPECT_TRUE(screen_is(term, {std::string(kOpening1), std::string(kOpening2), "",
                               "Error 75  at pgm-ctr: " + std::to_string(line) + " "}));
  EXPECT_EQ(times_written(term, kPortQuestion), 0);
  EXPECT_EQ(read_file(dir / name), kOldFile);
  EXPECT_EQ(permissions(dir / name), 0444u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{name}));
  EXPECT_TRUE(term.slave_termios().c_lflag & ICANON);
}

INSTANTIATE_TEST_SUITE_P(Names, ReadOnly, ::testing::Values("ZEQ-MON.CFG", "zeq-mon.cfg"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------
// A disk that cannot take the file

// The line of the first call in configurator.cpp that holds `text`.
int source_line(std::string_view text) {
  std::ifstream source(source_path("configurator/configurator.cpp"));
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    if (line.find(text) != std::string::npos) return number;
  }
  return 0;
}

// Where the disk fills up: room for the lines before `write` and not for
// the line `write` names, which is written right after `answers`.
struct DiskFull {
  const char* label;
  std::size_t room;                 // bytes that fit
  std::string answers;              // the keys the dialog reads before the failing write
  std::string write;                // the failing call, as it stands in the source
  std::vector<std::string> screen;  // the screen at the error report
};

void PrintTo(const DiskFull& c, std::ostream* os) {
  *os << c.label;
}

class DiskFullTest : public ::testing::TestWithParam<DiskFull> {};

// Each part of the file is written as soon as its answer is known, so a disk
// that cannot take it (here a file-size limit, SIGXFSZ at its default) fails
// with 61 at that step, before the next question; the old file stays as it
// was, nothing else is left behind and the terminal is handed back.
TEST_P(DiskFullTest, FailsWith61AtTheStepThatWritesAndKeepsTheOldFile) {
  const DiskFull& c = GetParam();
  TempDir dir;
  write_file(dir / "ZEQ-MON.CFG", kOldFile);
  const int line = source_line(c.write);
  ASSERT_GT(line, 0) << c.write;
  Options options = configurator(dir);
  options.argv = {build_path("tests/file_size_limit"), std::to_string(c.room),
                  build_path("zeq-cfg")};
  Terminal term(options);
  ASSERT_TRUE(screen_is(term, {std::string(kOpening1), std::string(kOpening2)}));
  term.send(c.answers);
  EXPECT_EQ(term.wait_exit(), 61) << term.screen_text();
  std::vector<std::string> want = c.screen;
  want.push_back("");
  want.push_back("Error 61  at pgm-ctr: " + std::to_string(line) + " ");
  EXPECT_TRUE(screen_is(term, want));
  EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), kOldFile);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG"}));
  const termios modes = term.slave_termios();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(term.cursor_visible());
}

const std::string kWhole = expected_file('2', "1200", 'B');
// The end of the file's line `n` (from 1) in kWhole.
std::size_t end_of_line(int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = kWhole.find("\r\n", at) + 2;
  return at;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DiskFullTest,
    ::testing::Values(DiskFull{"HeaderAfterTheFirstKey",
                               0,
                               "c",
                               "write(1, header)",
                               {std::string(kOpening1), std::string(kOpening2)}},
                      DiskFull{"HalfTheHeader",
                               100,
                               "c",
                               "write(1, header)",
                               {std::string(kOpening1), std::string(kOpening2)}},
                      DiskFull{"PortLineAfterThePortKey", end_of_line(9), "c2",
                               "write(1, port_setting)", kPortScreen},
                      DiskFull{"RateLineAfterTheRateKey", end_of_line(10), "c24",
                               "write(1, rate_setting)", kRateScreen},
                      DiskFull{"TypeLineAfterTheFirmwareKey", end_of_line(11), "c24y",
                               "write(1, type_setting)", kFirmwareScreen},
                      DiskFull{"TheTypeExplanations", end_of_line(13), "c24y", "write(1, footer)",
                               kFirmwareScreen}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// An existing file whose name is in another case

class OtherCase : public ::testing::TestWithParam<const char*> {};

TEST_P(OtherCase, IsReplacedUnderItsOwnNameKeepingItsMode) {
  const std::string name = GetParam();
  TempDir dir;
  write_file(dir / name, kOldFile);
  ASSERT_EQ(::chmod((dir / name).c_str(), 0640), 0);

  Terminal term(configurator(dir));
  ASSERT_NO_FATAL_FAILURE(advance_to(term, Stage::firmware));
  ASSERT_NO_FATAL_FAILURE(finish(term, "y"));
  EXPECT_EQ(files_in(dir), (std::set<std::string>{name}));
  EXPECT_EQ(read_file(dir / name), expected_file('2', "1200", 'B'));
  EXPECT_EQ(permissions(dir / name), 0640u);
}

INSTANTIATE_TEST_SUITE_P(Names, OtherCase,
                         ::testing::Values("zeq-mon.cfg", "Zeq-Mon.Cfg", "ZEQ-MON.cfg"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------
// A ZEQ-MON.CFG that is a symbolic link (to answers kept with the station's
// other files): the answers land in the link's target, the link stays.

TEST(SymbolicLink, TheTargetGetsTheAnswersAndTheLinkStays) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "station").c_str(), 0755), 0);
  write_file(dir / "station/zeq.cfg", kOldFile);
  ASSERT_EQ(::chmod((dir / "station/zeq.cfg").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("station/zeq.cfg", (dir / "ZEQ-MON.CFG").c_str()), 0);

  Terminal term(configurator(dir));
  ASSERT_NO_FATAL_FAILURE(advance_to(term, Stage::firmware));
  ASSERT_NO_FATAL_FAILURE(finish(term, "y"));
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "ZEQ-MON.CFG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(read_file(dir / "station/zeq.cfg"), expected_file('2', "1200", 'B'));
  EXPECT_EQ(permissions(dir / "station/zeq.cfg"), 0640u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG", "station"}));
  std::set<std::string> in_station;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "station")) {
    in_station.insert(entry.path().filename().string());
  }
  EXPECT_EQ(in_station, (std::set<std::string>{"zeq.cfg"}));
}

// ---------------------------------------------------------------------------
// Started with standard error closed (`2>&-`): it is /dev/null, not the
// pipe or file the program opens next. The dialog runs as ever.
TEST(ClosedDescriptors, StandardErrorIsDevNull) {
  TempDir dir;
  Options options = configurator(dir);
  options.argv.insert(options.argv.begin(), {"/bin/sh", "-c", "exec \"$0\" 2>&-"});
  Terminal term(options);
  ASSERT_TRUE(screen_is(term, {std::string(kOpening1), std::string(kOpening2)}));
  EXPECT_EQ(descriptor_target(term.pid(), 2).value_or("closed"), "/dev/null");
  ASSERT_NO_FATAL_FAILURE(advance_to(term, Stage::firmware));
  ASSERT_NO_FATAL_FAILURE(finish(term, "y"));
  EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), expected_file('2', "1200", 'B'));
}

// ---------------------------------------------------------------------------
// The monitor loads what the configurator wrote

struct Loaded {
  const char* name;
  const char* port_key;
  const char* rate_key;
  const char* firmware_key;
  const char* tnc_type;  // for tnc-sim
  const char* port_string;
};

void PrintTo(const Loaded& c, std::ostream* os) {
  *os << c.name;
}

class LoadsInMonitor : public ::testing::TestWithParam<Loaded> {};

TEST_P(LoadsInMonitor, ReachesTheTncAndTheSetupDialog) {
  const Loaded& c = GetParam();
  // The configurator writes the file; the monitor's start waits for it.
  MonitorRun::Setup setup = MonitorRun::Setup().with_config(std::nullopt).without_tnc();
  setup.stderr_on_terminal = true;
  MonitorRun run(setup.deferred());
  const TempDir& dir = run.dir;
  {
    Terminal cfg(configurator(dir));
    ASSERT_TRUE(screen_is(cfg, {std::string(kOpening1), std::string(kOpening2)}));
    cfg.send("c");
    ASSERT_TRUE(screen_is(cfg, kPortScreen));
    cfg.send(c.port_key);
    ASSERT_TRUE(screen_is(cfg, kRateScreen));
    cfg.send(c.rate_key);
    ASSERT_NO_FATAL_FAILURE(finish(cfg, c.firmware_key));
  }

  run.start_tnc({"--type", c.tnc_type, "--fast"});
  // Only the port the file names leads to the TNC.
  if (c.port_key[0] != '1') run.setup.env = {"ZEQ_COM1", "ZEQ_COM2=" + run.com1};
  run.start();
  Terminal& mon = *run.mon;
  ASSERT_TRUE(mon.shows(std::string("TNC is on ") + c.port_string));
  ASSERT_TRUE(mon.shows("Zequel (tm) Monitor program setup mode:", 20s));
  EXPECT_FALSE(mon.locate("Error"));
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadsInMonitor,
    ::testing::Values(Loaded{"Com2Rate1200Ded", "2", "4", "y", "ded", "COM2:1200,n,8,1"},
                      Loaded{"Com1Rate9600Tapr", "1", "8", "n", "tapr", "COM1:9600,n,8,1"},
                      Loaded{"Com1Rate150Ded", "1", "1", "Y", "ded", "COM1:150,n,8,1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeq::e2e
