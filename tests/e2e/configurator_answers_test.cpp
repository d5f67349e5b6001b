// End-to-end tests of zeq-cfg given its answers on the command line: with no
// terminal at all (standard input /dev/null, output on pipes) it writes the
// very file that the dialog writes for the same answers, byte for byte, each
// answer against a dialog run on a pseudo-terminal; it refuses bad values
// before it touches the file, and fails the way the dialog does, leaving the
// old file as it was, when the file cannot be written.
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "monitor_run.h"

namespace zeq::e2e {
namespace {

constexpr std::string_view kOldFile = "* kept by hand\r\n2   COM port\r\n4800   Baud rate\r\n";

const std::vector<std::string> kRates = {"150",  "300",  "600",  "1200",
                                         "1800", "2400", "4800", "9600"};

// The file the dialog writes in a fresh directory for port key `port`, rate
// key `rate_key` (1 to 8) and firmware key `firmware`.
std::string dialog_file(char port, int rate_key, char firmware) {
  TempDir dir;
  Options options;
  options.argv = {build_path("zeq-cfg")};
  options.cwd = dir.path();
  Terminal term(options);
  if (!term.shows("Press Q to quit")) return "(no dialog)";
  term.send("c");
  term.send(std::string(1, port));
  term.send(std::to_string(rate_key));
  term.send(std::string(1, firmware));
  if (term.wait_exit() != 0) return "(the dialog failed)\n" + term.screen_text();
  return read_file(dir / "ZEQ-MON.CFG");
}

struct Outcome {
  std::optional<int> status;
  std::string said;  // standard output and standard error together
};

// zeq-cfg with `args` in `dir`, standard input /dev/null, no terminal.
Outcome answers(const TempDir& dir, const std::vector<std::string>& args,
                const std::string& launcher = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
  if (!launcher.empty()) {
    argv.push_back(build_path("tests/file_size_limit"));
    argv.push_back(launcher);
  }
  argv.push_back(build_path("zeq-cfg"));
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv, {}, dir.path());
  Outcome run;
  while (auto line = p.read_line()) run.said += *line + "\n";
  run.status = p.wait_exit();
  return run;
}

// Every answer the dialog can be given: each port, each rate, each firmware.
TEST(ConfiguratorAnswers, WriteTheDialogsFileByteForByte) {
  for (char port : {'1', '2'}) {
    for (int key = 1; key <= 8; ++key) {
      for (char firmware : {'n', 'y'}) {
        const std::string rate = kRates[static_cast<std::size_t>(key - 1)];
        const std::string type = firmware == 'y' ? "B" : "A";
        SCOPED_TRACE(std::string(1, port) + " " + rate + " " + type);
        const std::string dialog = dialog_file(port, key, firmware);
        TempDir dir;
        const Outcome run =
            answers(dir, {"--port", std::string(1, port), "--baud", rate, "--type", type});
        EXPECT_EQ(run.status, 0) << run.said;
        EXPECT_EQ(run.said, "");
        EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), dialog);
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG"}));
      }
    }
  }
}

// The spellings of the same answers: joined values, a lower-case type, and
// the firmware question's default when --type is left out.
TEST(ConfiguratorAnswers, FormsOfTheSameAnswers) {
  const std::string tapr = dialog_file('2', 4, 'n');
  const std::string ded = dialog_file('2', 4, 'y');
  const struct {
    std::vector<std::string> args;
    const std::string& file;
  } cases[] = {
      {{"--port=2", "--baud=1200", "--type=A"}, tapr},
      {{"--baud", "1200", "--port", "2"}, tapr},
      {{"--type", "a", "--port", "2", "--baud", "1200"}, tapr},
      {{"--port", "2", "--baud", "1200", "--type", "b"}, ded},
      {{"--type=B", "--port=2", "--baud=1200"}, ded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    TempDir dir;
    const Outcome run = answers(dir, c.args);
    EXPECT_EQ(run.status, 0) << run.said;
    EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), c.file);
  }
}

// An old file is replaced, and keeps its permissions, as the dialog does it.
TEST(ConfiguratorAnswers, ReplaceTheOldFile) {
  TempDir dir;
  write_file(dir / "ZEQ-MON.CFG", kOldFile);
  ASSERT_EQ(::chmod((dir / "ZEQ-MON.CFG").c_str(), 0640), 0);
  const Outcome run = answers(dir, {"--port", "1", "--baud", "9600"});
  EXPECT_EQ(run.status, 0) << run.said;
  EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), dialog_file('1', 8, 'n'));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "ZEQ-MON.CFG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG"}));
}

// A value the dialog would not take, or a command line that is not whole, is
// one line and status 2, with the file untouched.
TEST(ConfiguratorAnswers, BadValuesAreRefusedBeforeTheFileIsTouched) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--port", "3", "--baud", "9600"}, "--port takes 1 or 2, not '3'"},
      {{"--port", "0", "--baud", "9600"}, "--port takes 1 or 2, not '0'"},
      {{"--port", "COM1", "--baud", "9600"}, "--port takes 1 or 2, not 'COM1'"},
      {{"--port", "", "--baud", "9600"}, "--port takes 1 or 2, not ''"},
      {{"--port", "1", "--baud", "38400"},
       "--baud takes 150, 300, 600, 1200, 1800, 2400, 4800 or 9600, not '38400'"},
      {{"--port", "1", "--baud", "200"},
       "--baud takes 150, 300, 600, 1200, 1800, 2400, 4800 or 9600, not '200'"},
      {{"--port", "1", "--baud", "8"},
       "--baud takes 150, 300, 600, 1200, 1800, 2400, 4800 or 9600, not '8'"},
      {{"--port", "1", "--baud", "9600 "},
       "--baud takes 150, 300, 600, 1200, 1800, 2400, 4800 or 9600, not '9600 '"},
      {{"--port", "1", "--baud", "9600", "--type", "C"}, "--type takes A or B, not 'C'"},
      {{"--port", "1", "--baud", "9600", "--type", "y"}, "--type takes A or B, not 'y'"},
      {{"--port", "1"}, "--baud is needed with the other answers"},
      {{"--baud", "9600", "--type", "B"}, "--port is needed with the other answers"},
      {{"--port", "1", "--baud"}, "--baud needs a value"},
      {{"--port", "1", "--port", "2", "--baud", "9600"}, "--port is given twice"},
      {{"--port", "1", "--baud", "9600", "--help"}, "--help stands alone"},
      {{"--port", "1", "--baud", "9600", "extra"}, "unknown argument 'extra'"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    TempDir dir;
    write_file(dir / "ZEQ-MON.CFG", kOldFile);
    const Outcome run = answers(dir, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.said, "zeq-cfg: " + std::string(c.line) + " (zeq-cfg --help shows the usage)\n");
    EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), kOldFile);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG"}));
  }
}

// The file's faults end with the dialog's codes and the line in words; the
// old file stays and nothing is left beside it.
TEST(ConfiguratorAnswers, FileFaultsEndWithTheCodeAndKeepTheOldFile) {
  {
    TempDir dir;
    write_file(dir / "ZEQ-MON.CFG", kOldFile);
    ASSERT_EQ(::chmod((dir / "ZEQ-MON.CFG").c_str(), 0444), 0);
    const Outcome run = answers(dir, {"--port", "1", "--baud", "9600"});
    EXPECT_EQ(run.status, 75);
    EXPECT_EQ(run.said,
              "zeq-cfg: error 75: no permission to write ZEQ-MON.CFG (the file is read-only, or "
              "the directory may not be written to)\n");
    EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), kOldFile);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG"}));
  }
  // Room for part of the file only: the disk is full at the part that
  // does not fit.
  for (const char* room : {"0", "300", "500"}) {
    SCOPED_TRACE(room);
    TempDir dir;
    write_file(dir / "ZEQ-MON.CFG", kOldFile);
    const Outcome run = answers(dir, {"--port", "1", "--baud", "9600"}, room);
    EXPECT_EQ(run.status, 61);
    EXPECT_EQ(run.said,
              "zeq-cfg: error 61: disk full: a write to ZEQ-MON.CFG fell short (the disk, a "
              "quota, or a file size limit set with ulimit -f)\n");
    EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), kOldFile);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"ZEQ-MON.CFG"}));
  }
}

// The monitor loads what the answers wrote (its start then stops at the
// missing device, after the port line).
TEST(ConfiguratorAnswers, TheMonitorLoadsTheFile) {
  MonitorRun run(MonitorRun::Setup().with_config(std::nullopt).without_tnc().deferred());
  const TempDir& dir = run.dir;
  ASSERT_EQ(answers(dir, {"--port", "2", "--baud", "1200", "--type", "B"}).status, 0);
  run.setup.env = {"ZEQ_COM1", "ZEQ_COM2=" + (dir / "no-such-tty")};
  run.start();
  Terminal& mon = *run.mon;
  EXPECT_TRUE(mon.shows("TNC is on COM2:1200,n,8,1"));
  EXPECT_EQ(mon.wait_exit(), 68);
}

}  // namespace
}  // namespace zeq::e2e
