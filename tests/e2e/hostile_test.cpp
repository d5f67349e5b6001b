// End-to-end tests of zeq-mon against hostile traffic from tnc-sim: anyone can
// transmit on a packet channel, so every byte from the TNC is treated as an
// attack. Random bytes, NULs, 0xFF, overlong lines and terminal control
// sequences (7-bit and 8-bit) must not crash the monitor, must never act on
// the operator's terminal, and must reach the all-data log exactly as the
// serial item rules cut them, byte for byte.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "hostile_spots.h"
#include "monitor_run.h"
#include "traffic_model.h"

namespace zeq::e2e {
namespace {

// Where two byte strings first differ, for a readable failure on megabytes.
::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  auto hex = [](std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
      out += digits[c >> 4];
      out += digits[c & 15];
      out += ' ';
    }
    return out;
  };
  const std::size_t from = i < 16 ? 0 : i - 16;
  return ::testing::AssertionFailure()
         << "sizes " << expected.size() << " expected, " << actual.size() << " actual; first "
         << "difference at byte " << i << "\n  expected: " << hex(expected.substr(from, 48))
         << "\n  actual:   " << hex(actual.substr(from, 48));
}

// Lines of hostile traffic: spot lines with control sequences, NULs, 0xFF
// and 8-bit C1 bytes in their fields, and non-spot lines full of the same;
// none holds a line feed (so that a traffic file keeps them whole).
std::vector<std::string> hostile_lines() {
  std::vector<std::string> lines;
  const std::vector<std::string>& a = attacks();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string n = std::to_string(i);
    lines.push_back(spot("Q" + n + "AB", "14025.0", "Q9" + a[i].substr(0, 4), "ok " + a[i] + " x"));
    lines.push_back("chat " + a[i] + " more " + a[i] + a[i]);
    lines.push_back(spot("Q" + n + a[i], "7012.3", "Q3ZZ", "notes"));
  }
  lines.push_back(spot("Q1NUL", "1824.5", std::string("Q7\0AB", 5), std::string("nul\0\0here", 9)));
  lines.push_back(spot("Q1FF", "1824.5", "Q7\xff\xff", "ff \xff\xff\xff here"));
  lines.push_back(std::string(40, '\0') + "DX de after nuls");
  lines.push_back(std::string(300, '\xff'));
  lines.push_back(
      "\xff\xff"
      "DX de Q2FF:      50313.0  Q8EU");
  std::string longline = "DX de Q5LONG:    21295.0  Q9LONG       ";
  while (longline.size() < 1200)
    longline +=
        "\x1b[2J\x1b]0;PWNED\x07 \x9b"
        "31m0123456789";
  lines.push_back(longline);
  lines.push_back(std::string(2000, 'A'));
  lines.push_back(std::string(600, ' ') + "DX de Q6BLANK:  10105.0  Q5DEF");
  lines.push_back(
      "\"quoted \x1b[2J, with a comma\" \t\x1b"
      "after the quote");
  lines.push_back("\"DX de Q7Q:      14100.0  Q7QUOTE  in quotes, kept whole\"x");
  lines.push_back("\t\x1b[31mtab first, then " + std::string("\x9d"
                                                             "0;PWNED\x07"));
  lines.push_back(spot("Q8BEL", "3525.0", "Q8\a\aX", "bells \a\a\a ring"));
  lines.push_back(spot("Q8BEL", "3525.0", "Q8\a\aX", "bells \a\a\a ring"));  // a repeat
  lines.push_back("\x1bP" + std::string(500, 'q') + "\x1b\\ unterminated dcs follows \x1bP");
  lines.push_back("\x1b]0;" + std::string(400, 'T'));
  lines.push_back(spot("Q9END", "144300.0", "Q2MS", "last spot after it all"));
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::string_view eol) {
  std::string s;
  for (const std::string& line : lines) s += line + std::string(eol);
  return s;
}

// The monitor in a scratch directory against a simulated WA8DED TNC; its
// start_monitoring() turns both logs on (ALL.LOG, DX.LOG) and sound off.
class Rig : public MonitorRun {
 public:
  explicit Rig(std::vector<std::string> sim_args)
      : MonitorRun(Setup().with_sim(ded_sim(std::move(sim_args)))) {}

  // Waits until the all-data log has reached the expected size, then compares.
  ::testing::AssertionResult all_log_is(const std::string& expected, Millis timeout = 60s) {
    wait_file(
        dir / "ALL.LOG", [&](const std::string& log) { return log.size() >= expected.size(); },
        timeout);
    return same_bytes(expected, read_file(dir / "ALL.LOG"));
  }

  // Nothing from the air acted on the terminal: no title, no alternate
  // screen, no colour but grey on black, no mode change, no bell, the status
  // row as it was drawn and the cursor hidden.
  void expect_terminal_untouched() const {
    for (const std::string& event : mon->events()) {
      ADD_FAILURE() << "the terminal saw: " << event;
    }
    EXPECT_FALSE(mon->altscreen());
    EXPECT_EQ(mon->bells(), 0);
    EXPECT_FALSE(mon->cursor_visible());
    EXPECT_EQ(mon->row(25), status_row);
    // Raw mode as the monitor set it: no sequence switched echo or canonical input on.
    const termios modes = mon->slave_termios();
    EXPECT_FALSE(modes.c_lflag & (ICANON | ECHO));
  }

  // F10 still ends the monitor in order after the onslaught.
  void expect_orderly_exit() {
    mon->press("F10");
    EXPECT_EQ(mon->wait_exit(), 0) << mon->screen_text();
    EXPECT_TRUE(mon->shows_or_scrolled_off("Exiting Zequel Monitor Mode"));
    const termios modes = mon->slave_termios();
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(mon->cursor_visible());
  }
};

// 1 MiB of random bytes, the same on every run.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(20240607);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const std::uint32_t word = generator();
    for (int shift = 0; shift < 32 && bytes.size() < size; shift += 8) {
      bytes += static_cast<char>((word >> shift) & 0xff);
    }
  }
  return bytes;
}

TEST(HostileTraffic, RandomMegabyteReachesTheLogByteForByte) {
  const std::string raw = random_bytes(1 << 20);
  TempDir files;
  write_file(files / "random.bin", raw);
  // Paced so that the 1 MiB receive buffer cannot fill while the dialog runs.
  Rig rig({"--raw", files / "random.bin", "--cps", "400000"});
  ASSERT_TRUE(rig.start_monitoring());
  const std::vector<std::string> items = serial_items("\r\n" + raw);
  EXPECT_TRUE(rig.all_log_is(as_log(items)));
  EXPECT_EQ(read_file(rig.dir / "DX.LOG"), as_log(spot_lines(items)));
  rig.expect_terminal_untouched();
  rig.expect_orderly_exit();
}

// The crafted lines, sent raw with each line end a TNC might use, and as
// monitored packets with their headers.
struct Delivery {
  const char* label;
  bool raw;
  const char* eol;  // raw: what ends each line
};

class HostileLinesTest : public ::testing::TestWithParam<Delivery> {};

TEST_P(HostileLinesTest, NothingActsOnTheTerminalAndTheLogsHoldExactlyWhatCame) {
  const Delivery& d = GetParam();
  const std::vector<std::string> lines = hostile_lines();
  TempDir files;
  std::string stream = "\r\n";  // the TNC's answer to the monitor command
  std::vector<std::string> sim_args;
  if (d.raw) {
    write_file(files / "hostile.bin", joined(lines, d.eol));
    stream += joined(lines, d.eol);
    sim_args = {"--raw", files / "hostile.bin", "--fast"};
  } else {
    write_file(files / "hostile.txt", joined(lines, "\n"));
    for (const std::string& line : lines) {
      stream += "fm N0CALL to CQ ctl UI^ pid F0\r\n" + line + "\r\n";
    }
    sim_args = {"--traffic", files / "hostile.txt", "--fast"};
  }
  Rig rig(sim_args);
  ASSERT_TRUE(rig.start_monitoring());
  const std::vector<std::string> items = serial_items(stream);
  EXPECT_TRUE(rig.all_log_is(as_log(items)));
  const std::vector<std::string> spots = spot_lines(items);
  ASSERT_TRUE(wait_file(rig.dir / "DX.LOG", [&](const std::string& log) {
    return log.size() >= as_log(spots).size();
  }));
  EXPECT_TRUE(same_bytes(as_log(spots), read_file(rig.dir / "DX.LOG")));
  // The last spot is on the screen: the monitor kept going to the end.
  EXPECT_TRUE(rig.mon->shows("Q2MS     on 144300.0KHz at1412Z by Q9END"));
  rig.expect_terminal_untouched();
  rig.expect_orderly_exit();
}

INSTANTIATE_TEST_SUITE_P(Deliveries, HostileLinesTest,
                         ::testing::Values(Delivery{"RawCrLf", true, "\r\n"},
                                           Delivery{"RawCr", true, "\r"},
                                           Delivery{"RawLf", true, "\n"},
                                           Delivery{"Packets", false, ""}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(HostileTraffic, BurstWhileTheDialogWaitsIsKeptWhole) {
  // Hostile lines between stretches of random bytes: 320 KiB or so, all of
  // it sent while the first question waits for its answer.
  std::string raw;
  const std::string noise = random_bytes(64 << 10);
  for (int round = 0; round < 5; ++round) {
    raw += noise.substr(static_cast<std::size_t>(round) * 4096) + "\r\n";
    raw += joined(hostile_lines(), "\r\n");
  }
  TempDir files;
  write_file(files / "burst.bin", raw);
  Rig rig({"--raw", files / "burst.bin", "--fast"});
  ASSERT_TRUE(rig.mon->shows(kAllQuestion));
  const pid_t sim = rig.sim->pid();
  ASSERT_TRUE(wait_file(
      "/proc/" + std::to_string(sim) + "/io",
      [&](const std::string&) {
        const std::optional<long long> n = bytes_written(sim);
        return n && *n >= static_cast<long long>(raw.size());
      },
      30s))
      << "tnc-sim did not send the burst";
  // The screen still shows the question alone: nothing of the burst leaked.
  EXPECT_FALSE(rig.mon->locate("DX de"));
  ASSERT_TRUE(rig.start_monitoring());
  const std::vector<std::string> items = serial_items("\r\n" + raw);
  EXPECT_TRUE(rig.all_log_is(as_log(items)));
  const std::string spots = as_log(spot_lines(items));
  ASSERT_TRUE(wait_file(rig.dir / "DX.LOG",
                        [&](const std::string& log) { return log.size() >= spots.size(); }));
  EXPECT_TRUE(same_bytes(spots, read_file(rig.dir / "DX.LOG")));
  rig.expect_terminal_untouched();
  rig.expect_orderly_exit();
}

}  // namespace
}  // namespace zeq::e2e
