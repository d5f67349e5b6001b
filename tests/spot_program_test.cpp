// The watched spots' program, run from the loop by small scripts that write
// down what they were given: the line and the variables, hostile text that
// arrives only as data, a program that hangs (killed with its group while
// the loop goes on), a burst (16 wait, the rest counted), a program that
// does not read, and the check of the path at start.
#include "spot_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "error.h"
#include "harness.h"
#include "test_support.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;
using e2e::read_file;
using e2e::TempDir;
using e2e::write_file;

// Writes an executable script into `dir`; its path.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  write_file(path, "#!/bin/sh\n" + body);
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs the loop until the program has nothing left to do, for up to `limit`.
bool serve_until_idle(EventLoop& loop, const SpotProgram& program, Clock::duration limit = 10s) {
  return loop.run_until([&] { return program.idle(); }, Clock::now() + limit);
}

ProgramRun spot_run(std::string line) {
  return ProgramRun{std::move(line) + "\n",
                    {{"ZEQ_DX", "3Y0J"},
                     {"ZEQ_FREQ", "14025.0"},
                     {"ZEQ_SPOTTER", "N0CALL"},
                     {"ZEQ_BAND", "20m"},
                     {"ZEQ_TIME", "1200Z"}}};
}

TEST(SpotProgram, GetsTheLineTheVariablesAndNothingElse) {
  TempDir dir;
  const std::string program =
      script(dir, "on-watch",
             "cat > '" + (dir / "input") + "'\n" +
                 "printf '%s|' \"$0\" \"$#\" \"$ZEQ_DX\" \"$ZEQ_FREQ\" \"$ZEQ_SPOTTER\" "
                 "\"$ZEQ_BAND\" \"$ZEQ_TIME\" \"$ZEQ_TEST_KEPT\" > '" +
                 (dir / "vars") + "'\n" + "ls /proc/$$/fd > '" + (dir / "fds") + "'\n" +
                 "echo to-stdout\necho to-stderr >&2\n");
  // A descriptor of the monitor's without close-on-exec stays out of it.
  const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 77);
  ASSERT_EQ(leaked, 77);
  std::string output;
  test::EnvVar kept("ZEQ_TEST_KEPT", "kept");
  test::EnvVar replaced("ZEQ_DX", "from-the-monitor");

  EventLoop loop;
  SpotProgram runner(
      loop, program,
      [&](std::string_view bytes) {
        output.append(bytes);
        return true;
      },
      nullptr);
  const std::string line =
      "DX de N0CALL:    14025.0  3Y0J         QSX up 2                       1200Z";
  runner.submit(spot_run(line));
  EXPECT_TRUE(runner.running());
  ASSERT_TRUE(serve_until_idle(loop, runner));
  ::close(leaked);

  EXPECT_EQ(read_file(dir / "input"), line + "\n");
  EXPECT_EQ(read_file(dir / "vars"), program + "|0|3Y0J|14025.0|N0CALL|20m|1200Z|kept|");
  const std::string fds = read_file(dir / "fds");
  EXPECT_EQ(fds.find("77\n"), std::string::npos) << fds;
  EXPECT_EQ(output, "to-stdout\nto-stderr\n");
  EXPECT_EQ(runner.failed(), 0u);
  EXPECT_EQ(runner.killed(), 0u);
}

TEST(SpotProgram, HostileTextArrivesOnlyAsData) {
  TempDir dir;
  const std::string marker = dir / "marker";
  const std::string program =
      script(dir, "on-watch",
             "cat > '" + (dir / "input") + "'\n" + "printf '%s' \"$ZEQ_DX\" > '" + (dir / "dx") +
                 "'\n" + "printf '%s' \"$ZEQ_SPOTTER\" > '" + (dir / "spotter") + "'\n");
  const std::string attack = "$(touch " + marker + ")`touch " + marker + "`";
  const std::string line = "DX de N0\x1b[2J\"'" + attack + ":\r 14025.0  3Y0J;rm *\x7f";
  ProgramRun run{line + "\n",
                 {{"ZEQ_DX", "\x1b[2J" + attack + "\r\n;\x7f'\""},
                  {"ZEQ_SPOTTER", std::string("N0\0CALL\x9b", 8)}}};

  EventLoop loop;
  SpotProgram runner(loop, program, nullptr, nullptr);
  runner.submit(run);
  ASSERT_TRUE(serve_until_idle(loop, runner));

  EXPECT_EQ(read_file(dir / "input"), line + "\n");
  EXPECT_EQ(read_file(dir / "dx"), "[2J" + attack + ";'\"");
  EXPECT_EQ(read_file(dir / "spotter"), "N0CALL");
  EXPECT_FALSE(exists(marker));
}

// Counts its runs every 20 ms, standing for the monitor's other work.
struct Ticker : Source {
  Clock::time_point next = Clock::now();
  int ticks = 0;
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override { return next; }
  void on_ready(short, Clock::time_point now) override {
    ++ticks;
    next = now + 20ms;
  }
};

// True once `pid` has gone (or is a zombie waiting for its new parent).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0;
}

TEST(SpotProgram, AProgramPastItsTimeIsKilledWithItsGroupWhileTheLoopGoesOn) {
  TempDir dir;
  const std::string hang =
      script(dir, "hang", "sleep 30 &\necho $! > '" + (dir / "child") + "'\nwait\n");
  EventLoop loop;
  Ticker ticker;
  loop.add(ticker);
  SpotProgram runner(loop, hang, nullptr, nullptr, 400ms);
  runner.submit(spot_run("DX de N0CALL: first"));
  runner.submit(spot_run("DX de N0CALL: second"));
  ASSERT_EQ(runner.waiting(), 1u);

  const auto start = Clock::now();
  // Killed and reaped once the run waiting behind it has started.
  ASSERT_TRUE(loop.run_until([&] { return runner.killed() == 1 && runner.waiting() == 0; },
                             Clock::now() + 5s));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
  // The loop served its other source all along.
  EXPECT_GE(ticker.ticks, 15);
  ASSERT_TRUE(exists(dir / "child"));
  const pid_t child = std::stoi(read_file(dir / "child"));
  EXPECT_TRUE(loop.run_until([&] { return gone(child); }, Clock::now() + 3s))
      << "the program's own child outlived it";
  // The second run started once the first was reaped, and is killed too.
  EXPECT_TRUE(serve_until_idle(loop, runner));
  EXPECT_EQ(runner.killed(), 2u);
  EXPECT_EQ(SpotProgram::time_limit, 10s);
}

TEST(SpotProgram, ABurstRunsOneAndQueuesSixteenAndCountsTheRest) {
  TempDir dir;
  const std::string program =
      script(dir, "on-watch", "read line\necho \"$line\" >> '" + (dir / "runs") + "'\n");
  EventLoop loop;
  SpotProgram runner(loop, program, nullptr, nullptr);
  for (int i = 0; i < 40; ++i) runner.submit(ProgramRun{"spot " + std::to_string(i) + "\n", {}});
  EXPECT_TRUE(runner.running());
  EXPECT_EQ(runner.waiting(), 16u);
  EXPECT_EQ(runner.dropped(), 23u);
  ASSERT_TRUE(serve_until_idle(loop, runner, 30s));
  std::string expected;
  for (int i = 0; i <= 16; ++i) expected += "spot " + std::to_string(i) + "\n";
  EXPECT_EQ(read_file(dir / "runs"), expected);
  EXPECT_EQ(runner.dropped(), 23u);
  EXPECT_EQ(runner.failed(), 0u);
}

// A program that never reads its input holds nothing up, and its going
// raises no SIGPIPE in the monitor.
TEST(SpotProgram, AProgramThatDoesNotReadHoldsNothingUp) {
  TempDir dir;
  const std::string program = script(dir, "no-read", "exit 3\n");
  const std::string counter =
      script(dir, "count", "cat > /dev/null\necho ran >> '" + (dir / "runs") + "'\n");
  EventLoop loop;
  SpotProgram quits(loop, program, nullptr, nullptr);
  const std::string big(1 << 20, 'x');
  const auto start = Clock::now();
  quits.submit(ProgramRun{big, {}});
  quits.submit(ProgramRun{big, {}});
  EXPECT_LT(Clock::now() - start, 1s);
  ASSERT_TRUE(serve_until_idle(loop, quits));
  EXPECT_EQ(quits.killed(), 0u);

  SpotProgram reads(loop, counter, nullptr, nullptr);
  reads.submit(ProgramRun{big, {}});
  ASSERT_TRUE(serve_until_idle(loop, reads));
  EXPECT_EQ(read_file(dir / "runs"), "ran\n");
}

TEST(SpotProgram, APathThatCannotBeRunIsCountedToldOnceAndTheNextTried) {
  TempDir dir;
  EventLoop loop;
  std::vector<std::string> told;
  SpotProgram runner(loop, dir / "none", nullptr,
                     [&](const std::string& line) { told.push_back(line); });
  runner.submit(ProgramRun{"x\n", {}});
  runner.submit(ProgramRun{"y\n", {}});
  EXPECT_TRUE(runner.idle());
  EXPECT_EQ(runner.failed(), 2u);
  // The first at once; the second is held for the interval.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "zeq-mon: the --on-watch program " + (dir / "none") +
                         " could not be started: it is not there");
  runner.stop();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1], "zeq-mon: the --on-watch program " + (dir / "none") +
                         " could not be started once more since the last line about it: it "
                         "is not there");
}

TEST(SpotProgram, CheckAtStartNamesTheFault) {
  TempDir dir;
  write_file(dir / "plain", "#!/bin/sh\n");
  const std::string ok = script(dir, "ok", "exit 0\n");
  EXPECT_EQ(test::error_of([&] { SpotProgram::check(ok); }), -1);
  EXPECT_EQ(test::error_of([&] { SpotProgram::check(dir / "none"); }), err::file_not_found);
  EXPECT_EQ(test::error_of([&] { SpotProgram::check(dir / "no/none"); }), err::path_not_found);
  EXPECT_EQ(test::error_of([&] { SpotProgram::check(dir.path()); }), err::access_denied);
  EXPECT_EQ(test::error_of([&] { SpotProgram::check(dir / "plain"); }), err::access_denied);
  try {
    SpotProgram::check(dir / "none");
  } catch (const Error& error) {
    EXPECT_EQ(error.subject(), (Subject{Subject::Kind::file, dir / "none"}));
  }
}

TEST(SpotProgram, EnvironmentAddsCleanedValuesInPlaceOfTheMonitorsOwn) {
  const char* base[] = {
      "PATH=/usr/bin", "ZEQ_DX=old", "NOTIFY_SOCKET=/run/n", "WATCHDOG_USEC=1", "WATCHDOG_PID=1",
      "HOME=/root",    nullptr};
  EXPECT_EQ(program_environment(base, {{"ZEQ_DX",
                                        "3Y\x1b"
                                        "0J\r\n"},
                                       {"ZEQ_BAND", ""}}),
            (std::vector<std::string>{"PATH=/usr/bin", "HOME=/root", "ZEQ_DX=3Y0J", "ZEQ_BAND="}));
  // C0, DEL and C1, raw or in UTF-8, go; 8-bit letters and other UTF-8 stay.
  EXPECT_EQ(cleaned_value(std::string("a\0b\x1f\x7f\x80\x9b\xff c", 10)), "ab\xff c");
  EXPECT_EQ(cleaned_value("\x9b"
                          "32m"),
            "32m");
  EXPECT_EQ(cleaned_value("\xc2\x9b"
                          "32m \xc2\x85|\xc2\xa0\xc3\xa9"),
            "32m |\xc2\xa0\xc3\xa9");
}

}  // namespace
}  // namespace zeq
