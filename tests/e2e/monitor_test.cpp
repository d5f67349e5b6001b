// End-to-end tests of zeq-mon on a pseudo-terminal drawn by libvterm, with
// tnc-sim as the TNC on a pty of its own: the configuration file and its
// faults, the bytes and waits of the TNC initialisation, the setup dialog and
// its status line, the log files, the spot display and the F10 exit. Each
// test runs in its own scratch directory, so the tests can run in parallel.

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "monitor_run.h"
#include "traffic_model.h"

namespace {

using namespace zeq::e2e;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSameFile1 =
    "You can't log both TNC data and DX spots to the same file.";
constexpr std::string_view kSameFile2 = "Enter a different filename.";

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The screen's rows without trailing blanks, empty rows at the end dropped.
std::vector<std::string> lines_of(const Terminal& term) {
  std::vector<std::string> out;
  for (const std::string& r : term.rows()) out.push_back(rtrim(r));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// ---------------------------------------------------------------------------
// What the monitor should do with received bytes, by the independent model
// of traffic_model.h.

// The all-data log for a stream: every item as a CR LF line.
std::string all_data_log(std::string_view bytes) {
  return as_log(serial_items(bytes));
}

// The spot lines shown (and logged) for a stream, sound off, one entry per line.
std::vector<std::string> shown_spots(std::string_view bytes) {
  return spot_lines(serial_items(bytes));
}

// True when the screen's first rows are `rows`.
bool starts_with_rows(const Terminal& term, const std::vector<std::string>& rows) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (term.row(static_cast<int>(r) + 1) != rows[r]) return false;
  }
  return true;
}

// How a WA8DED TNC shows a monitored packet.
std::string ded_packet(std::string_view text) {
  return "fm N0CALL to CQ ctl UI^ pid F0\r\n" + std::string(text) + "\r\n";
}

// What the simulated WA8DED TNC answers to the monitor's command.
constexpr std::string_view kDedAnswer = "\r\n";

const std::string kExampleSpot =
    "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2                       1200Z";
const std::string kExampleShown =
    "Q9XYZ    on   1800.0KHz at 1200Z by N0CALL  Notes: QSX up 2                     ";

// ---------------------------------------------------------------------------
// Start-up and the configuration file.

TEST(MonitorStart, NoConfigurationFileGivesOnlyTheGeneralLine) {
  MonitorRun run(MonitorRun::Setup().with_config(std::nullopt).without_tnc().deferred());
  run.start_on(run.dir / "no-such-tty");
  Terminal& term = *run.mon;
  const std::optional<int> status = term.wait_exit();
  ASSERT_TRUE(status.has_value()) << term.screen_text();
  EXPECT_EQ(*status, 53);
  const std::vector<std::string> lines = lines_of(term);
  ASSERT_EQ(lines.size(), 1u) << term.screen_text();
  EXPECT_TRUE(is_general_line(lines[0], 53)) << lines[0];
  EXPECT_EQ(term.error_output(),
            "zeq-mon: error 53: no ZEQ-MON.CFG in the current directory (run zeq-cfg here, or "
            "start zeq-mon in the directory that holds it)\n");
}

struct ConfigFault {
  const char* name;
  std::string content;
  int code;
  std::vector<std::string> lines;  // before the general line
  std::string words;               // the line on standard error
};

void PrintTo(const ConfigFault& c, std::ostream* os) {
  *os << c.name;
}

class MonitorConfigFault : public ::testing::TestWithParam<ConfigFault> {};

// The COM1 device does not exist: had the port been opened before the
// check, the code would be that of a missing port.
TEST_P(MonitorConfigFault, ShowsItsLinesAndEndsWithItsCode) {
  const ConfigFault& c = GetParam();
  MonitorRun run(MonitorRun::Setup().with_config(c.content).without_tnc().deferred());
  run.start_on(run.dir / "no-such-tty");
  Terminal& term = *run.mon;
  const std::optional<int> status = term.wait_exit();
  ASSERT_TRUE(status.has_value()) << term.screen_text();
  EXPECT_EQ(*status, c.code);
  const std::vector<std::string> lines = lines_of(term);
  ASSERT_EQ(lines.size(), c.lines.size() + 1) << term.screen_text();
  for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]);
  EXPECT_TRUE(is_general_line(lines.back(), c.code)) << lines.back();
  EXPECT_EQ(term.error_output(), c.words + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MonitorConfigFault,
    ::testing::Values(
        ConfigFault{"Port3",
                    canonical_config("3", "9600", "A"),
                    99,
                    {"TNC must be on COM1: or COM2:.  Check", "ZEQ-MON.CFG and try again."},
                    "zeq-mon: error 99: the port in ZEQ-MON.CFG is neither 1 nor 2 (the TNC must "
                    "be on COM1 or COM2)"},
        ConfigFault{"Baud100",
                    canonical_config("1", "100", "A"),
                    98,
                    {"Invalid baud rate.  Check ZEQ-MON.CFG", "and try again."},
                    "zeq-mon: error 98: the baud rate in ZEQ-MON.CFG is not a rate from 150 to "
                    "9600"},
        ConfigFault{"Baud38400",
                    canonical_config("1", "38400", "A"),
                    97,
                    {"Baud rate too fast.  Choose 9600 baud", "or less and try again."},
                    "zeq-mon: error 97: the baud rate in ZEQ-MON.CFG is above 9600 (choose 9600 "
                    "baud or less)"},
        ConfigFault{
            "TypeC",
            canonical_config("1", "9600", "C"),
            96,
            {"Invalid TNC type.  Choose A unless you", "have WA8DED firmware; then choose B."},
            "zeq-mon: error 96: the TNC type in ZEQ-MON.CFG is neither A nor B (choose A unless "
            "the TNC has WA8DED firmware)"},
        ConfigFault{"CommentsOnly",
                    "* one\r\n*\ttwo\r\n  * three\r\n",
                    95,
                    {"Not enough lines in ZEQ-MON.CFG.  Run", "ZEQ-CFG.EXE again."},
                    "zeq-mon: error 95: not enough lines in ZEQ-MON.CFG (run zeq-cfg again)"},
        ConfigFault{"Empty",
                    "",
                    95,
                    {"Not enough lines in ZEQ-MON.CFG.  Run", "ZEQ-CFG.EXE again."},
                    "zeq-mon: error 95: not enough lines in ZEQ-MON.CFG (run zeq-cfg again)"},
        ConfigFault{"EndsAfterTheBaudLine",
                    "* port and rate only\r\n1\r\n9600\r\n",
                    62,
                    {},
                    "zeq-mon: error 62: ZEQ-MON.CFG ends before the TNC type (run zeq-cfg "
                    "again)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConfigLoads {
  const char* name;
  std::string content;
  std::string port;  // as the monitor shows it
};

void PrintTo(const ConfigLoads& c, std::ostream* os) {
  *os << c.name;
}

class MonitorConfigLoads : public ::testing::TestWithParam<ConfigLoads> {};

// Neither port's device exists, so the run ends right after the port is
// shown, with the missing-port code.
TEST_P(MonitorConfigLoads, ReachesThePort) {
  const ConfigLoads& c = GetParam();
  MonitorRun run(MonitorRun::Setup().with_config(c.content).without_tnc().deferred());
  run.setup.env = {"ZEQ_COM2=" + run.dir / "no-such-tty2"};
  run.start_on(run.dir / "no-such-tty1");
  Terminal& term = *run.mon;
  const std::optional<int> status = term.wait_exit();
  ASSERT_TRUE(status.has_value()) << term.screen_text();
  EXPECT_EQ(*status, 68);
  const std::vector<std::string> lines = lines_of(term);
  ASSERT_EQ(lines.size(), 2u) << term.screen_text();
  EXPECT_EQ(lines[0], "TNC is on " + c.port);
  EXPECT_TRUE(is_general_line(lines[1], 68)) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    Files, MonitorConfigLoads,
    ::testing::Values(
        ConfigLoads{"Canonical", canonical_config("1", "9600", "A"), "COM1:9600,n,8,1"},
        ConfigLoads{"Indented", "  2\r\n  1200\r\n  b\r\n", "COM2:1200,n,8,1"},
        ConfigLoads{"LowerCaseType", "1\r\n300\r\nb\r\n", "COM1:300,n,8,1"},
        ConfigLoads{"PortTwelve", "12\r\n9600\r\nA\r\n", "COM1:9600,n,8,1"},
        ConfigLoads{"RateWithLabel", "1\r\n1200 Baud rate\r\nA\r\n", "COM1:1200,n,8,1"},
        ConfigLoads{"LastLineWithoutLineEnd", "2\r\n4800\r\nA", "COM2:4800,n,8,1"},
        ConfigLoads{"Rate150", canonical_config("1", "150", "B"), "COM1:150,n,8,1"}),
    [](const auto& info) { return std::string(info.param.name); });

// One received byte of the simulator's record.
struct Received {
  double ms;
  unsigned char byte;
};

std::vector<Received> parse_record(const std::string& text) {
  std::vector<Received> out;
  std::istringstream in(text);
  double ms;
  std::string hex;
  while (in >> ms >> hex) {
    out.push_back({ms, static_cast<unsigned char>(std::stoi(hex, nullptr, 16))});
  }
  return out;
}

std::string bytes_of(const std::vector<Received>& record) {
  std::string s;
  for (const Received& r : record) s += static_cast<char>(r.byte);
  return s;
}

struct TncCase {
  const char* name;
  std::string config;
  int port;
  std::string sim_type;
  std::string port_line;
  std::string bytes;         // all the TNC receives
  double first_wait;         // seconds from the open to the first byte
  std::size_t second_burst;  // index of the byte sent after a second wait, or 0
};

void PrintTo(const TncCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorTncLink : public ::testing::TestWithParam<TncCase> {};

// The port line, then the exact bytes after the waits of the TNC's type,
// then the dialog exactly as shown; nothing more reaches the TNC.
TEST_P(MonitorTncLink, SendsTheCommandsOfItsTypeAfterTheWaits) {
  const TncCase& c = GetParam();
  MonitorRun run(MonitorRun::Setup().with_config(c.config).deferred());
  const std::string record = run.dir / "record.txt";
  run.start_tnc({"--type", c.sim_type, "--fast", "--record", record});
  if (c.port == 2) {
    run.setup.env = {"ZEQ_COM2=" + run.com1};
    run.com1 = run.dir / "no-such-tty";
  }
  run.start();
  Terminal& term = *run.mon;
  // The port is opened right after this line is shown.
  ASSERT_TRUE(term.shows(c.port_line)) << term.screen_text();
  const Clock::time_point opened = Clock::now();
  EXPECT_EQ(rtrim(term.row(1)), c.port_line);

  ASSERT_TRUE(wait_file(record, [](const std::string& s) { return !s.empty(); }))
      << "the TNC received nothing";
  const double first = seconds(Clock::now() - opened);
  EXPECT_GE(first, c.first_wait * 0.9);
  EXPECT_LT(first, c.first_wait * 1.8);

  ASSERT_TRUE(wait_file(record, [&](const std::string& s) {
    return parse_record(s).size() >= c.bytes.size();
  })) << bytes_of(parse_record(read_file(record)));
  const std::vector<Received> got = parse_record(read_file(record));
  EXPECT_EQ(bytes_of(got), c.bytes);
  if (c.second_burst > 0 && got.size() > c.second_burst) {
    const double gap = (got[c.second_burst].ms - got[c.second_burst - 1].ms) / 1000.0;
    EXPECT_GE(gap, 1.8);
    EXPECT_LT(gap, 3.6);
    // The first burst and the second are each sent without a pause.
    EXPECT_LT(got[c.second_burst - 1].ms - got[0].ms, 500);
    EXPECT_LT(got.back().ms - got[c.second_burst].ms, 500);
  }

  ASSERT_TRUE(term.shows(kAllQuestion)) << term.screen_text();
  EXPECT_EQ(lines_of(term), (std::vector<std::string>{"Zequel (tm) Monitor program setup mode:", "",
                                                      std::string(kAllQuestion)}));
  term.send("n");
  ASSERT_TRUE(term.shows(kSpotQuestion)) << term.screen_text();
  term.send("n");
  ASSERT_TRUE(term.shows(kSoundQuestion)) << term.screen_text();
  EXPECT_EQ(lines_of(term),
            (std::vector<std::string>{"Zequel (tm) Monitor program setup mode:", "",
                                      std::string(kAllQuestion), "", std::string(kSpotQuestion), "",
                                      std::string(kSoundQuestion)}));
  EXPECT_EQ(term.cursor_row(), 7);
  EXPECT_EQ(term.cursor_col(), static_cast<int>(kSoundQuestion.size()) + 1);
  term.send("n");
  ASSERT_TRUE(term.wait_for([](const Terminal& t) {
    return t.row(25).find("F10") != std::string::npos;
  })) << term.screen_text();
  EXPECT_EQ(rtrim(term.row(25)), kVersionTail);
  exit_with_f10(term);
  EXPECT_EQ(bytes_of(parse_record(read_file(record))), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Types, MonitorTncLink,
    ::testing::Values(TncCase{"TypeA", canonical_config("1", "9600", "A"), 1, "tapr",
                              "TNC is on COM1:9600,n,8,1",
                              "\x03\x03\x03HEADERLN ON\rMON ON\rMCOM OFF\r", 2.0, 3},
                      TncCase{"TypeBLowerCase", canonical_config("1", "9600", "b"), 1, "ded",
                              "TNC is on COM1:9600,n,8,1", "\x1bMIU\r", 1.0, 0},
                      TncCase{"Com2At1200", canonical_config("2", "1200", "B"), 2, "ded",
                              "TNC is on COM2:1200,n,8,1", "\x1bMIU\r", 1.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The setup dialog.

struct DialogCase {
  const char* name;
  Answers answers;
  std::string status;
  std::set<std::string> logs;  // files the dialog creates
};

void PrintTo(const DialogCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(MonitorDialog, KeysSetTheOptionsAndTheStatusLine) {
  const DialogCase& c = GetParam();
  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})));
  const TempDir& dir = run.dir;
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, c.answers));
  EXPECT_EQ(rtrim(term.row(25)), c.status);
  // The dialog's screen is cleared and the spots start at the top.
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(rtrim(term.row(r)), "") << "row " << r;
  // An F10 of the dialog was an answer, not the exit.
  EXPECT_FALSE(term.wait_exit(200ms).has_value());
  exit_with_f10(term);
  std::set<std::string> expected = c.logs;
  expected.insert("ZEQ-MON.CFG");
  EXPECT_EQ(files_in(dir), expected);
  EXPECT_EQ(term.bells(), 0);
}

const std::string kF1 = Terminal::key("F1");
const std::string kF10 = Terminal::key("F10");
const std::string kUp = Terminal::key("Up");
const std::string kEnter = Terminal::key("Enter");

INSTANTIATE_TEST_SUITE_P(
    Answers, MonitorDialog,
    ::testing::Values(
        DialogCase{"AllOn",
                   {"y", "ALL.TXT", "Y", "DX.TXT", kEnter},
                   "ALL to ALL.TXT  DX to DX.TXT  AUDIO:ON  ZEQ-MON v0.20; F10 to exit.",
                   {"ALL.TXT", "DX.TXT"}},
        DialogCase{"AllOff", {kEnter, "", kF1, "", "n"}, "  ZEQ-MON v0.20; F10 to exit.", {}},
        DialogCase{"SpotsOnlySoundOff",
                   {kUp, "", "y", "DX.TXT", "N"},
                   "  DX to DX.TXT  ZEQ-MON v0.20; F10 to exit.",
                   {"DX.TXT"}},
        DialogCase{"F10IsAnOrdinaryKey",
                   {kF10, "", kF10, "", kF10},
                   "  AUDIO:ON  ZEQ-MON v0.20; F10 to exit.",
                   {}},
        DialogCase{"OtherKeysAnswerNoToLogsYesToSound",
                   {"n", "", "x", "", kUp},
                   "  AUDIO:ON  ZEQ-MON v0.20; F10 to exit.",
                   {}},
        DialogCase{"AllDataOnlyNameAsTyped",
                   {"Y", "all.txt", kEnter, "", "y"},
                   "ALL to all.txt  AUDIO:ON  ZEQ-MON v0.20; F10 to exit.",
                   {"all.txt"}},
        DialogCase{"NameCutAtTheComma",
                   {"n", "", "y", "SPOTS.TXT,OLD", "n"},
                   "  DX to SPOTS.TXT  ZEQ-MON v0.20; F10 to exit.",
                   {"SPOTS.TXT"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::string all_name;  // empty: all-data logging off
  std::vector<std::string> refused;
  std::string accepted;
  std::string status;
  std::set<std::string> logs;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorSameFile : public ::testing::TestWithParam<RefusalCase> {};

// Each refused name rings the bell once, shows the two lines and asks again.
TEST_P(MonitorSameFile, RefusesTheNameAndAsksAgain) {
  const RefusalCase& c = GetParam();
  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})));
  const TempDir& dir = run.dir;
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows(kAllQuestion)) << term.screen_text();
  int prompt_row = 7;
  if (c.all_name.empty()) {
    term.send("n");
  } else {
    term.send("y");
    ASSERT_TRUE(term.shows(kAllPrompt)) << term.screen_text();
    term.send(c.all_name + "\r");
    prompt_row = 9;
  }
  ASSERT_TRUE(term.shows(kSpotQuestion)) << term.screen_text();
  term.send("y");
  for (std::size_t i = 0; i < c.refused.size(); ++i) {
    ASSERT_TRUE(term.wait_for([&](const Terminal& t) {
      return rtrim(t.row(prompt_row)) == kSpotPrompt;
    })) << term.screen_text();
    term.send(c.refused[i] + "\r");
    const int bells = static_cast<int>(i) + 1;
    ASSERT_TRUE(term.wait_for([&](const Terminal& t) {
      return t.bells() >= bells && rtrim(t.row(prompt_row + 4)) == kSpotPrompt;
    })) << term.screen_text();
    EXPECT_EQ(term.bells(), bells);
    EXPECT_EQ(rtrim(term.row(prompt_row)), std::string(kSpotPrompt) + rtrim(c.refused[i]));
    EXPECT_EQ(rtrim(term.row(prompt_row + 1)), kSameFile1);
    EXPECT_EQ(rtrim(term.row(prompt_row + 2)), kSameFile2);
    EXPECT_EQ(rtrim(term.row(prompt_row + 3)), "");
    EXPECT_EQ(term.cursor_row(), prompt_row + 4);
    EXPECT_EQ(term.cursor_col(), static_cast<int>(kSpotPrompt.size()) + 1);
    prompt_row += 4;
  }
  term.send(c.accepted + "\r");
  ASSERT_TRUE(term.shows(kSoundQuestion)) << term.screen_text();
  term.send("n");
  ASSERT_TRUE(term.wait_for([](const Terminal& t) {
    return t.row(25).find("F10") != std::string::npos;
  })) << term.screen_text();
  EXPECT_EQ(rtrim(term.row(25)), c.status);
  exit_with_f10(term);
  EXPECT_EQ(term.bells(), static_cast<int>(c.refused.size()));
  std::set<std::string> expected = c.logs;
  expected.insert("ZEQ-MON.CFG");
  EXPECT_EQ(files_in(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MonitorSameFile,
    ::testing::Values(RefusalCase{"CaseAndLeadingBlanksIgnored",
                                  "A.LOG",
                                  {"A.LOG", "a.log", " A.LOG"},
                                  "B.LOG",
                                  "ALL to A.LOG  DX to B.LOG  ZEQ-MON v0.20; F10 to exit.",
                                  {"A.LOG", "B.LOG"}},
                      RefusalCase{"EmptyNameWithoutAllDataLog",
                                  "",
                                  {""},
                                  "S.TXT",
                                  "  DX to S.TXT  ZEQ-MON v0.20; F10 to exit.",
                                  {"S.TXT"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A spot log name that opens the all-data log's file, however it reaches
// it, is refused as its own name would be, and the dialog asks again.
TEST(MonitorSameFile, ANameThatOpensTheAllDataLogIsRefused) {
  const std::vector<std::string> kinds = {"./A.LOG", "absolute", "symlink", "hardlink"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})));
    Terminal& term = *run.mon;
    ASSERT_TRUE(term.shows(kAllQuestion)) << term.screen_text();
    term.send("y");
    ASSERT_TRUE(term.shows(kAllPrompt)) << term.screen_text();
    term.send("A.LOG\r");
    ASSERT_TRUE(term.shows(kSpotQuestion)) << term.screen_text();
    // A.LOG is there now: the dialog opened it.
    std::string name = kind;
    if (kind == "absolute") name = run.dir / "A.LOG";
    if (kind == "symlink") {
      name = "L.LOG";
      ASSERT_EQ(::symlink("A.LOG", (run.dir / name).c_str()), 0);
    }
    if (kind == "hardlink") {
      name = "L.LOG";
      ASSERT_EQ(::link((run.dir / "A.LOG").c_str(), (run.dir / name).c_str()), 0);
    }
    term.send("y");
    ASSERT_TRUE(term.wait_for([&](const Terminal& t) { return rtrim(t.row(9)) == kSpotPrompt; }))
        << term.screen_text();
    term.send(name + "\r");
    ASSERT_TRUE(term.wait_for([&](const Terminal& t) {
      return t.bells() >= 1 && rtrim(t.row(13)) == kSpotPrompt;
    })) << term.screen_text();
    EXPECT_EQ(rtrim(term.row(10)), kSameFile1);
    EXPECT_EQ(term.bells(), 1);
    term.send("B.LOG\r");
    ASSERT_TRUE(term.shows(kSoundQuestion)) << term.screen_text();
    term.send("n");
    ASSERT_TRUE(term.wait_for([](const Terminal& t) {
      return t.row(25).find("F10") != std::string::npos;
    })) << term.screen_text();
    EXPECT_EQ(rtrim(term.row(25)), "ALL to A.LOG  DX to B.LOG  ZEQ-MON v0.20; F10 to exit.");
    exit_with_f10(term);
  }
}

struct NameFailure {
  const char* name;
  std::string all_name;
  std::optional<std::string> spot_name;  // nothing: the failure comes first
  int code;
};

void PrintTo(const NameFailure& c, std::ostream* os) {
  *os << c.name;
}

class MonitorLogNameFails : public ::testing::TestWithParam<NameFailure> {};

// A log that cannot be opened ends the run with the general line only; a
// log that was already open keeps what it held.
TEST_P(MonitorLogNameFails, EndsWithTheCode) {
  const NameFailure& c = GetParam();
  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).deferred());
  const TempDir& dir = run.dir;
  const std::string earlier = "written by an earlier run\r\n";
  write_file(dir / "ALL.LOG", earlier);
  run.start();
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows(kAllQuestion)) << term.screen_text();
  term.send("y");
  ASSERT_TRUE(term.shows(kAllPrompt)) << term.screen_text();
  term.send(c.all_name + "\r");
  std::string last_prompt = std::string(kAllPrompt) + c.all_name;
  if (c.spot_name) {
    ASSERT_TRUE(term.shows(kSpotQuestion)) << term.screen_text();
    term.send("y");
    ASSERT_TRUE(term.shows(kSpotPrompt)) << term.screen_text();
    term.send(*c.spot_name + "\r");
    last_prompt = std::string(kSpotPrompt) + *c.spot_name;
  }
  const std::optional<int> status = term.wait_exit();
  ASSERT_TRUE(status.has_value()) << term.screen_text();
  EXPECT_EQ(*status, c.code);
  const std::vector<std::string> lines = lines_of(term);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], last_prompt);
  EXPECT_TRUE(is_general_line(lines.back(), c.code)) << term.screen_text();
  EXPECT_EQ(read_file(dir / "ALL.LOG"), earlier);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"ALL.LOG", "ZEQ-MON.CFG"}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, MonitorLogNameFails,
    ::testing::Values(NameFailure{"EmptyAllDataName", "", std::nullopt, 64},
                      NameFailure{"EmptySpotNameWithAllDataLog", "ALL.LOG", "", 64},
                      NameFailure{"AllDataLogOnTheTncPort", "COM1:", std::nullopt, 55},
                      NameFailure{"SpotLogOnTheTncPort", "ALL.LOG", "COM1:", 55}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole screen: `top` from row 1, blank rows below, 80 columns each.
std::vector<std::string> whole_screen(std::vector<std::string> top) {
  top.resize(25);
  for (std::string& row : top) row.resize(80, ' ');
  return top;
}

// A log name longer than the row, typed and erased in the dialog: the screen
// shows exactly the text entered at every step, Ctrl+J included, and the
// name taken is the one left at Enter.
TEST(MonitorDialogEntry, LongNameTypedAndErasedShowsExactlyTheText) {
  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})));
  const TempDir& dir = run.dir;
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows(kAllQuestion)) << term.screen_text();
  term.send("y");
  ASSERT_TRUE(term.shows(kAllPrompt)) << term.screen_text();
  const std::string prompt(kAllPrompt);  // 33 columns; the name starts in column 34
  std::string name;
  for (int i = 0; i < 60; ++i) name += static_cast<char>('A' + i % 26);
  const std::vector<std::string> head = {"Zequel (tm) Monitor program setup mode:", "",
                                         std::string(kAllQuestion), ""};
  const auto with = [&](std::vector<std::string> rows) {
    std::vector<std::string> top = head;
    top.insert(top.end(), rows.begin(), rows.end());
    return whole_screen(top);
  };
  struct Step {
    std::string keys;
    std::vector<std::string> screen;
    int cursor_row, cursor_col;
  };
  const std::string bs = Terminal::key("Backspace");
  std::string fifteen_bs;
  for (int i = 0; i < 15; ++i) fifteen_bs += bs;
  const Step steps[] = {
      {name, with({prompt + name.substr(0, 47), name.substr(47)}), 6, 14},
      {fifteen_bs, with({prompt + name.substr(0, 45)}), 5, 79},
      {"\n"
       "x",
       with({prompt + name.substr(0, 45), "x"}), 6, 2},
      {bs + Terminal::key("Left"), with({prompt + name.substr(0, 45)}), 5, 79},
      {"12", with({prompt + name.substr(0, 45) + "12"}), 5, 80},
      {"3", with({prompt + name.substr(0, 45) + "12", "3"}), 6, 2},
      {Terminal::key("Esc"), with({prompt}), 5, 34},
      {"ALL.LOG", with({prompt + "ALL.LOG"}), 5, 41},
  };
  for (const Step& step : steps) {
    term.send(step.keys);
    EXPECT_TRUE(term.wait_for([&](const Terminal& t) {
      return t.rows() == step.screen && t.cursor_row() == step.cursor_row &&
             t.cursor_col() == step.cursor_col;
    })) << "want the cursor at "
        << step.cursor_row << "," << step.cursor_col << "\n"
        << term.screen_text();
  }
  term.press("Enter");
  ASSERT_TRUE(term.shows(kSpotQuestion)) << term.screen_text();
  EXPECT_EQ(term.rows(), with({prompt + "ALL.LOG", "", std::string(kSpotQuestion)}));
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"ALL.LOG", "ZEQ-MON.CFG"}));
}

// ---------------------------------------------------------------------------
// Monitoring: the logs, the screen, the bells and the exit.

// A dialog that turns both logs on, to ALL.TXT and DX.TXT.
Answers both_logs(const std::string& sound_key) {
  return {"y", "ALL.TXT", "y", "DX.TXT", sound_key};
}

TEST(MonitorSpots, LogsEveryItemAndShowsAndLogsTheSpots) {
  const std::string comma_spot = "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2, pse QRX";
  const std::string colon_notes = cluster_spot("K9QQ", "7005.0", "Q1AB", "QSX: 7010", "1203Z");
  std::string no_colon = cluster_spot("WX1YZ", "3510.0", "W2AW", "test", "1205Z");
  no_colon[no_colon.find(':')] = ' ';
  const std::string raw =
      kExampleSpot + "\r\n" +  //
      cluster_spot("N1ABC", "7010.0", "K1XX", "lower case", "1201Z").replace(0, 5, "dx de") +
      "\r\n" + "N0CALL>CQ: hello, world\r\n" +     //
      " " + colon_notes + "\r\n" +                 // leading blank dropped
      colon_notes + "\r\n" +                       // a repeat
      kExampleSpot.substr(0, 70) + " 1204Z\r\n" +  // another time
      comma_spot + "\r\n" +                        //
      cluster_spot("AB1CD", "3500.0", "W1AW", "", "").substr(0, 30) + "\r\n" +  // no notes, no time
      no_colon + "\r\n" +     // the colon of the line before
      kExampleSpot + "\r\n";  // shown again
  const std::vector<std::string> expected = shown_spots(raw);
  // The model agrees with the worked examples.
  ASSERT_EQ(expected.size(), 7u);
  EXPECT_EQ(expected[0], kExampleShown);
  EXPECT_EQ(expected[1],
            "Q1AB     on   7005.0KHz at 1203Z by K9QQ  Notes: QSX: 7010" + std::string(20, ' '));
  EXPECT_EQ(expected[3], "Q9XYZ    on   1800.0KHz at by N0CALL  Notes: QSX up 2");
  EXPECT_EQ(expected[4], "W1AW on   3500.0KHz at by AB1CD");
  EXPECT_EQ(expected[5],
            "W2AW     on   3510.0KHz at 1205Z by WX1YZ  Notes: test" + std::string(25, ' '));
  EXPECT_EQ(expected[6], kExampleShown);

  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).with_raw(raw));
  const TempDir& dir = run.dir;
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, both_logs("n")));
  const std::string want_spots = as_log(expected);
  const std::string want_all = all_data_log(std::string(kDedAnswer) + raw);
  EXPECT_TRUE(wait_file(dir / "DX.TXT", [&](const std::string& s) { return s == want_spots; }))
      << read_file(dir / "DX.TXT");
  EXPECT_TRUE(wait_file(dir / "ALL.TXT", [&](const std::string& s) { return s == want_all; }))
      << read_file(dir / "ALL.TXT");
  // Every CR LF line is followed by an empty line; a comma splits an item.
  EXPECT_EQ(want_all.substr(0, kExampleSpot.size() + 8), "\r\n\r\n" + kExampleSpot + "\r\n\r\n");
  EXPECT_NE(want_all.find("\r\nN0CALL>CQ: hello\r\nworld\r\n\r\n"), std::string::npos);
  EXPECT_NE(want_all.find("\r\ndx de N1ABC:"), std::string::npos);

  const std::vector<std::string> rows = screen_rows(expected);
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) { return starts_with_rows(t, rows); }));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(term.row(static_cast<int>(r) + 1), rows[r]) << "row " << r + 1;
  }
  // The 80-column line is followed by one empty row.
  EXPECT_EQ(rtrim(term.row(2)), "");
  EXPECT_EQ(rtrim(term.row(3)), rtrim(expected[1]));
  EXPECT_EQ(term.cursor_row(), static_cast<int>(rows.size()));
  EXPECT_EQ(term.locate("dx de"), std::nullopt);
  EXPECT_EQ(term.locate("hello"), std::nullopt);
  exit_with_f10(term);
  EXPECT_EQ(read_file(dir / "DX.TXT"), want_spots);
  EXPECT_EQ(read_file(dir / "ALL.TXT"), want_all);
}

// A spot log on SCRN: writes each spot line a second time on the screen,
// with the file line end CR LF: two line ends, so an empty row follows it
// (after an 80-column line, the held wrap and the CR make that row).
TEST(MonitorSpots, SpotLogOnTheScreenDeviceShowsEachLineWithAnEmptyRowAfter) {
  const std::string short_spot = cluster_spot("AB1CD", "3500.0", "W1AW", "", "").substr(0, 30);
  const std::string short_shown = "W1AW on   3500.0KHz at by AB1CD";
  ASSERT_EQ(shown_spots(short_spot + "\r\n"), std::vector<std::string>{short_shown});
  MonitorRun run(MonitorRun::Setup()
                     .with_sim(ded_sim({"--fast"}))
                     .with_raw(short_spot + "\r\n" + kExampleSpot + "\r\n"));
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, {"n", "", "y", "SCRN:", "n"}));
  std::vector<std::string> want = {short_shown, short_shown,   "", kExampleShown,
                                   "",          kExampleShown, "", ""};
  want.resize(24);
  want.push_back("  DX to SCRN:  ZEQ-MON v0.20; F10 to exit.");
  for (std::string& row : want) row.resize(80, ' ');
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) {
    return t.rows() == want && t.cursor_row() == 9 && t.cursor_col() == 1;
  })) << term.screen_text();
  exit_with_f10(term);
}

// A spot log on the screen device shows text from the air, like the spot
// line above it: control bytes in it are glyphs, never a cleared screen or a
// moved cursor, and the status line stays.
TEST(MonitorSpots, SpotLogOnTheScreenDeviceShowsControlBytesAsGlyphs) {
  MonitorRun run(
      MonitorRun::Setup()
          .with_sim(ded_sim({"--fast"}))
          .with_raw(cluster_spot("N0CALL", "1800.0", "Q9XYZ", "QSX\x0c\x0bup", "1200Z") + "\r\n"));
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, {"n", "", "y", "SCRN:", "n"}));
  const std::string shown = "Q9XYZ    on   1800.0KHz at 1200Z by N0CALL  Notes: QSX\u2640\u2642up";
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) {
    // An 80-column line leaves an empty row after it, the log's CR LF another.
    return t.row(1).starts_with(shown) && t.row(3) == t.row(1) && t.cursor_row() == 6;
  })) << term.screen_text();
  std::string status = "  DX to SCRN:  ZEQ-MON v0.20; F10 to exit.";
  status.resize(80, ' ');
  EXPECT_EQ(term.row(25), status);
  for (int row : {2, 4, 5}) EXPECT_EQ(term.row(row), std::string(80, ' ')) << row;
  exit_with_f10(term);
}

struct BellCase {
  const char* name;
  std::string sound_key;
  int bells;
  std::string shown_notes;   // on the screen
  std::string logged_notes;  // in the spot log
};

void PrintTo(const BellCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorBell : public ::testing::TestWithParam<BellCase> {};

// With sound on each shown spot sounds the alert and each BEL a bell note,
// every note ringing the terminal once; with sound off the BEL is a blank.
TEST_P(MonitorBell, BelInASpot) {
  const BellCase& c = GetParam();
  const std::string raw = cluster_spot("N0CALL", "1800.0", "Q9XYZ", "QSX\aup", "1200Z") + "\r\n" +
                          cluster_spot("N0CALL", "3500.0", "Q9XYZ", "", "1201Z") + "\r\n";
  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).with_raw(raw));
  const TempDir& dir = run.dir;
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, both_logs(c.sound_key)));
  ASSERT_TRUE(wait_file(dir / "DX.TXT", [](const std::string& s) {
    return std::count(s.begin(), s.end(), '\n') == 2;
  })) << read_file(dir / "DX.TXT");
  const std::string log = read_file(dir / "DX.TXT");
  EXPECT_NE(log.find("Notes: " + c.logged_notes + " "), std::string::npos) << log;
  ASSERT_TRUE(term.shows("Notes: " + c.shown_notes + " ")) << term.screen_text();
  EXPECT_EQ(term.text(1, 1, 5), "Q9XYZ");
  ASSERT_TRUE(term.wait_for([&](const Terminal& t) { return t.bells() >= c.bells; }))
      << term.bells();
  exit_with_f10(term);
  EXPECT_EQ(term.bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Sound, MonitorBell,
                         ::testing::Values(BellCase{"On", "y", 3, "QSXup", "QSX\aup"},
                                           BellCase{"Off", "n", 0, "QSX up", "QSX up"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MonitorExit, F10WithASilentTncEndsAtOnceAndRestoresTheTerminal) {
  // The TNC falls silent in the middle of an item.
  const std::string raw = kExampleSpot + "\r\nDX de PARTIAL:   7000.0  Q1ZZ";
  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).with_raw(raw).deferred());
  const TempDir& dir = run.dir;
  write_file(dir / "ALL.TXT", "earlier data\r\n");
  write_file(dir / "DX.TXT", "earlier spot\r\n");
  run.start();
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, both_logs("n")));
  const std::string want_all = "earlier data\r\n" + all_data_log(std::string(kDedAnswer) + raw);
  const std::string want_spots = "earlier spot\r\n" + kExampleShown + "\r\n";
  ASSERT_TRUE(wait_file(dir / "ALL.TXT", [&](const std::string& s) { return s == want_all; }))
      << read_file(dir / "ALL.TXT");
  ASSERT_TRUE(wait_file(dir / "DX.TXT", [&](const std::string& s) { return s == want_spots; }))
      << read_file(dir / "DX.TXT");
  ASSERT_TRUE(term.shows(kExampleShown)) << term.screen_text();

  term.press("F10");
  const std::optional<int> status = term.wait_exit(2s);
  ASSERT_TRUE(status.has_value()) << "still running 2 s after F10\n" << term.screen_text();
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(term.shows_or_scrolled_off("Exiting Zequel Monitor Mode")) << term.screen_text();
  EXPECT_EQ(term.locate("PARTIAL"), std::nullopt);
  EXPECT_EQ(read_file(dir / "ALL.TXT"), want_all);
  EXPECT_EQ(read_file(dir / "DX.TXT"), want_spots);
  const termios modes = term.slave_termios();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(term.cursor_visible());
}

// The TNC starts its traffic when it gets the monitor's command, so all of
// it arrives while the operator has not yet answered; the first question is
// answered only once the TNC has written every byte.
TEST(MonitorSpots, TrafficDuringTheDialogIsAllDelivered) {
  std::string raw;
  for (int i = 0; i < 60; ++i) {
    raw += ded_packet(cluster_spot("N0CALL", std::to_string(1800 + i) + ".0", "Q9XYZ",
                                   "dialog " + std::to_string(i), "1200Z"));
  }
  ASSERT_GT(raw.size(), 4000u);
  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).with_raw(raw));
  const TempDir& dir = run.dir;
  Terminal& term = *run.mon;
  ASSERT_TRUE(term.shows(kAllQuestion)) << term.screen_text();
  const auto all_bytes =
      static_cast<long long>(run.com1.size() + 1 + kDedAnswer.size() + raw.size());
  ASSERT_TRUE(wait_file("/proc/" + std::to_string(run.sim->pid()) + "/io", [&](const std::string&) {
    const std::optional<long long> n = bytes_written(run.sim->pid());
    return n && *n >= all_bytes;
  })) << read_file("/proc/" + std::to_string(run.sim->pid()) + "/io");
  ASSERT_TRUE(answer_dialog(term, both_logs("n")));
  const std::vector<std::string> expected = shown_spots(raw);
  ASSERT_EQ(expected.size(), 60u);
  const std::string want_all = all_data_log(std::string(kDedAnswer) + raw);
  EXPECT_TRUE(wait_file(dir / "ALL.TXT", [&](const std::string& s) { return s == want_all; }))
      << read_file(dir / "ALL.TXT");
  EXPECT_TRUE(wait_file(dir / "DX.TXT", [&](const std::string& s) {
    return s == as_log(expected);
  })) << read_file(dir / "DX.TXT");
  EXPECT_EQ(term.locate("Error"), std::nullopt) << term.screen_text();
  exit_with_f10(term);
}

// A small deterministic generator for the replayed traffic.
class Lcg {
 public:
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_ = 20240601;
};

// A few hundred spots of every kind: repeats, a spot again after another,
// long spotter calls that make the line wrap, notes with colons, blank and
// missing notes, commas, lines without a colon, and packets that are not spots.
std::string replay_traffic() {
  const std::vector<std::string> spotters = {"N0CALL", "K1AB",           "W1XYZ/P", "DL1ABC-2",
                                             "VK2ZZZ", "EA8/DL1ABCDEFG", "G4X"};
  const std::vector<std::string> dxs = {"Q9XYZ", "3Y0J", "VP8PJ", "ZL7/K1AB", "T32C", "P5X"};
  const std::vector<std::string> notes = {"",          "QSX up 2",    "CQ CQ",  "QSX: 1805",
                                          "         ", "599 tnx fer", "pse QRX"};
  Lcg rng;
  std::vector<std::string> lines;
  std::string raw;
  for (int i = 0; i < 320; ++i) {
    std::string line;
    const std::uint32_t kind = rng.next(20);
    if (kind < 3 && !lines.empty()) {
      line = lines.back();  // a repeat
    } else if (kind < 5 && lines.size() >= 2) {
      line = lines[lines.size() - 2];  // shown again after another
    } else if (kind == 5) {
      raw += ded_packet("N0CALL>CQ: not a spot, at all");
      continue;
    } else {
      const std::string time = std::to_string(1000 + rng.next(1400)) + "Z";
      line =
          cluster_spot(spotters[rng.next(spotters.size())],
                       std::to_string(1800 + rng.next(28000)) + "." + std::to_string(rng.next(10)),
                       dxs[rng.next(dxs.size())], notes[rng.next(notes.size())], time);
      if (kind == 6 && !lines.empty()) {
        line[line.find(':')] = ' ';  // the colon of the line before counts
      } else if (kind == 7) {
        line.insert(45, ", 73");  // cut at the comma
      } else if (kind == 8) {
        line.resize(24 + rng.next(30));  // ends early
      }
    }
    lines.push_back(line);
    raw += ded_packet(line);
  }
  return raw;
}

TEST(MonitorSpots, ReplayOfHundredsOfSpotsShowsAndLogsExactlyTheRules) {
  const std::string raw = replay_traffic();
  const std::vector<std::string> expected = shown_spots(raw);
  ASSERT_GT(expected.size(), 150u);
  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).with_raw(raw));
  const TempDir& dir = run.dir;
  Terminal& term = *run.mon;
  ASSERT_TRUE(answer_dialog(term, both_logs("n")));
  const std::string want_spots = as_log(expected);
  const std::string want_all = all_data_log(std::string(kDedAnswer) + raw);
  EXPECT_TRUE(wait_file(
      dir / "DX.TXT", [&](const std::string& s) { return s.size() >= want_spots.size(); }, 30s));
  EXPECT_TRUE(wait_file(
      dir / "ALL.TXT", [&](const std::string& s) { return s.size() >= want_all.size(); }, 30s));

  std::vector<std::string> rows = screen_rows(expected);
  ASSERT_GT(rows.size(), 24u);
  rows.erase(rows.begin(), rows.end() - 24);
  // The screen is drawn a little after the logs are written.
  EXPECT_TRUE(term.wait_for([&](const Terminal& t) { return starts_with_rows(t, rows); }));
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(term.row(r), rows[r - 1]) << "row " << r;
  EXPECT_EQ(rtrim(term.row(25)), "ALL to ALL.TXT  DX to DX.TXT" + std::string(kVersionTail));
  exit_with_f10(term);
  EXPECT_EQ(read_file(dir / "DX.TXT"), want_spots);
  EXPECT_EQ(read_file(dir / "ALL.TXT"), want_all);
}

}  // namespace
