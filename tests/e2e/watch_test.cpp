// End-to-end tests of the watch list (zeq-mon --watch FILE, --on-watch
// PROGRAM): with sound on only the watched spots sound their alert (heard
// through ALSA's file plugin) and stand out in high intensity, the spot log
// staying byte for byte what it is without a list; without a terminal the
// watched lines on standard output start with "* "; the --on-watch program
// gets the spot only as data, is killed past its time limit without holding
// the monitor up, and runs one at a time with 16 waiting; a changed file
// holds from the next spots on, and a bad one is refused at start and kept
// out while running. The expected refusals are the monitor's own error
// lines (error_line) for the fault the file holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "error_words.h"
#include "feed_peer.h"
#include "harness.h"
#include "hostile_spots.h"
#include "monitor_run.h"
#include "test_data.h"
#include "traffic_model.h"
#include "watch_list.h"
#include "wav.h"

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The alert tone and a BEL's note, as long as the monitor plays them.
constexpr double kAlertSeconds = 0.549, kBellSeconds = 0.247;

// A spot line from Q1AB of `dx` on `freq` kHz.
std::string spot_of(std::string_view dx, std::string_view freq, std::string_view notes = "CQ") {
  return cluster_spot("Q1AB", freq, dx, notes, "1200Z");
}

// The lines shown (and logged) for spots a WA8DED TNC sent as `texts`.
std::vector<std::string> shown_lines(const std::vector<std::string>& texts) {
  return spot_lines(serial_items(ded_stream(texts)));
}

// A program file of the directory, executable.
void write_program(const std::string& path, std::string_view text) {
  write_file(path, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Replaces the file as an editor that saves by renaming does.
void replace_file(const std::string& path, std::string_view text) {
  write_file(path + ".new", text);
  std::filesystem::rename(path + ".new", path);
}

// True once the process has ended (gone, or a zombie nobody has reaped yet).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto paren = text.rfind(')');
  return paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

// The file named by its whole path, as a line without a terminal names it.
std::string whole_path(const MonitorRun& run, std::string_view name) {
  return std::filesystem::canonical(run.dir.path()).string() + "/" + std::string(name);
}

// The monitor without a terminal on a WA8DED tnc-sim sending `texts`
// (`sim` its further arguments), spots on standard output and in DX.LOG,
// with `more` options.
MonitorRun::Setup service(const std::vector<std::string>& texts, std::vector<std::string> sim,
                          std::vector<std::string> more) {
  std::vector<std::string> args = {"--log-spots", "DX.LOG", "--no-sound"};
  args.insert(args.end(), more.begin(), more.end());
  return MonitorRun::Setup()
      .with_traffic(traffic_file(texts))
      .with_sim(ded_sim(std::move(sim)))
      .with_args(std::move(args))
      .without_terminal()
      .deferred();
}

// Waits, reading the monitor's output meanwhile, until the file of the
// directory exists and pred(its content) holds; false on time-out or once
// the monitor has ended without it.
bool file_holds(Unattended& mon, const std::string& path,
                const std::function<bool(const std::string&)>& pred, Millis timeout = 20s) {
  return mon.wait_for([&] { return std::filesystem::exists(path) && pred(read_file(path)); },
                      timeout);
}

// Each line of standard output as it came, and when.
struct Arrival {
  std::string line;
  Clock::time_point at;
};

// Reads standard output until `count` lines have come (false on time-out),
// noting each line's arrival; `step(n)` is called with the count so far
// after every read, so a test can act at a given line.
bool read_arrivals(Unattended& mon, std::size_t count, std::vector<Arrival>& arrivals,
                   const std::function<void(std::size_t)>& step, Millis timeout) {
  return mon.wait_for(
      [&] {
        const std::vector<std::string> lines = lines_of(mon.out());
        // A last line still without its line end is not in yet.
        const std::size_t done =
            mon.out().empty() || mon.out().back() == '\n' ? lines.size() : lines.size() - 1;
        while (arrivals.size() < done) arrivals.push_back({lines[arrivals.size()], Clock::now()});
        if (step) step(arrivals.size());
        return arrivals.size() >= count;
      },
      timeout);
}

// ---------------------------------------------------------------------------
// Sound and screen

// Of five new spots two are watched (one by its call, one by its band); a
// BEL in a watched spot's notes sounds its note, one in another's does not.
const std::vector<std::string>& five_spots() {
  static const std::vector<std::string> texts = {
      spot_of("Q9AA", "14025.0"),       spot_of("VP8PJ", "14030.0", "TNX\a QSX up"),
      spot_of("Q9BB", "50125.0", "ES"), spot_of("Q9CC", "7010.0", "QRX\a"),
      spot_of("Q9DD", "21020.0"),
  };
  return texts;
}
constexpr bool kFiveWatched[] = {false, true, true, false, false};
constexpr std::string_view kFiveRules = "# the rare one, and 6 m\nVP8*\n* 6m\n";

// What a monitor without a terminal writes for the spot lines `shown`: "* "
// before each one `watched` marks, two blanks before the others, each ended
// at its last non-blank (sound off: the BELs are blanks).
template <typename Marks>
std::vector<std::string> marked_lines(const std::vector<std::string>& shown, const Marks& watched) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    lines.push_back((watched[i] ? "* " : "  ") + rtrim(shown[i]));
  }
  return lines;
}

// Whether `mon` has written `count` lines on standard output (waited for);
// if not, its status and standard error say why.
testing::AssertionResult wrote_lines(Unattended& mon, std::size_t count) {
  if (mon.wait_for([&] { return lines_of(mon.out()).size() >= count; })) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "status " << mon.status().value_or(-1) << ", stderr: " << test::shown(mon.err());
}

// Stops the monitor of `run` once it has written the lines for `shown` with
// the marks of `watched`, and checks them and the spot log (the lines as
// shown, unmarked).
template <typename Marks>
void expect_marked_output(MonitorRun& run, const std::vector<std::string>& shown,
                          const Marks& watched) {
  Unattended& mon = *run.unattended;
  const std::vector<std::string> want = marked_lines(shown, watched);
  EXPECT_TRUE(wrote_lines(mon, want.size()));
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(lines_of(mon.out()), want);
  EXPECT_EQ(read_file(run / "DX.LOG"), as_log(shown));
}

// A run on a terminal with sound on, ALSA writing `wav`; returns the spot
// log once F10 has ended the monitor.
std::string run_with_sound(MonitorRun& run, const std::string& wav) {
  write_file(run / "asound.conf", alsa_file_config(wav));
  run.setup.env = {"ALSA_CONFIG_PATH=" + (run / "asound.conf")};
  Answers answers = logs_to("", "DX.LOG");
  answers.sound_key = "y";
  EXPECT_TRUE(run.start_monitoring(answers));
  Terminal& term = *run.mon;
  const std::vector<std::string> shown = shown_lines(five_spots());
  EXPECT_TRUE(wait_file(run / "DX.LOG", [&](const std::string& log) {
    return log.size() >= as_log(shown).size();
  })) << term.screen_text();
  EXPECT_TRUE(term.wait_text(shown.back().substr(0, 30))) << term.screen_text();
  term.press("F10");
  EXPECT_EQ(term.wait_exit(10s), 0) << term.screen_text();
  return read_file(run / "DX.LOG");
}

TEST(WatchedSpots, WithSoundOnlyTheWatchedSoundAndStandOutAndTheLogIsAsWithoutAList) {
  // Without a list: the reference log, and every spot alerts.
  MonitorRun plain(MonitorRun::Setup()
                       .with_traffic(traffic_file(five_spots()))
                       .with_sim(ded_sim({"--fast"}))
                       .deferred());
  const std::string plain_log = run_with_sound(plain, plain / "plain.wav");
  const Wave all = read_wav(read_file(plain / "plain.wav"));
  EXPECT_NEAR(tone_seconds(all, 1200), 5 * kAlertSeconds, 0.15) << "the reference run's alerts";

  MonitorRun watched(MonitorRun::Setup()
                         .with_traffic(traffic_file(five_spots()))
                         .with_sim(ded_sim({"--fast"}))
                         .deferred());
  write_file(watched / "rare.txt", kFiveRules);
  watched.setup.args = {"--watch", "rare.txt"};
  const std::string wav = watched / "watched.wav";
  write_file(watched / "asound.conf", alsa_file_config(wav));
  watched.setup.env = {"ALSA_CONFIG_PATH=" + (watched / "asound.conf")};
  Answers answers = logs_to("", "DX.LOG");
  answers.sound_key = "y";
  // --watch alone answers nothing: the dialog is asked.
  ASSERT_TRUE(watched.start_monitoring(answers));
  Terminal& term = *watched.mon;
  const std::vector<std::string> shown = shown_lines(five_spots());
  ASSERT_TRUE(term.wait_text(shown.back().substr(0, 30))) << term.screen_text();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto at = term.locate(shown[i].substr(0, 30));
    ASSERT_TRUE(at) << shown[i] << "\n" << term.screen_text();
    // Every cell the line drew, up to its last non-blank (a BEL draws none).
    int length = 80;
    while (length > 0 && term.cell(at->first, length).text == " ") --length;
    for (int c = 1; c <= length; ++c) {
      const Cell cell = term.cell(at->first, c);
      if (kFiveWatched[i]) {
        ASSERT_TRUE(high_intensity(cell)) << "spot " << i << " column " << c << ": fg " << cell.fg
                                          << " bg " << cell.bg << " bold " << cell.bold;
      } else {
        ASSERT_TRUE(light_grey(cell)) << "spot " << i << " column " << c << ": fg " << cell.fg
                                      << " bg " << cell.bg << " bold " << cell.bold;
      }
    }
  }
  for (int c = 1; c <= 80; ++c) {
    EXPECT_TRUE(light_grey(term.cell(25, c))) << "status line, column " << c;
  }
  ASSERT_TRUE(wait_file(watched / "DX.LOG",
                        [&](const std::string& log) { return log.size() >= plain_log.size(); }));
  term.press("F10");
  EXPECT_EQ(term.wait_exit(10s), 0) << term.screen_text();
  EXPECT_EQ(read_file(watched / "DX.LOG"), plain_log) << test::shown(read_file(watched / "DX.LOG"));
  const Wave wave = read_wav(read_file(wav));
  EXPECT_NEAR(tone_seconds(wave, 1200), 2 * kAlertSeconds, 0.1) << "two alerts";
  EXPECT_NEAR(tone_seconds(wave, 800), 1 * kBellSeconds, 0.06) << "the watched spot's one BEL";
}

// ---------------------------------------------------------------------------
// Without a terminal

TEST(WatchedSpots, WithoutATerminalTheWatchedLinesStartWithAStarAndTheOthersWithTwoBlanks) {
  MonitorRun run(service(five_spots(), {"--fast"}, {"--watch", "rare.txt"}));
  write_file(run / "rare.txt", kFiveRules);
  run.start();
  expect_marked_output(run, spot_lines(serial_items(ded_stream(five_spots()))), kFiveWatched);
}

// Calls of 9 to 13 characters, portable on either side, are matched whole
// (a rule for PJ7/W1ABCD is not one for PJ7/W1ABXY, though the screen cuts
// both to PJ7/W1AB; */MM holds DL1ABC/MM), and shown and logged cut as before.
TEST(WatchedSpots, LongCallsAreMatchedWholeAndShownCutAsBefore) {
  const std::vector<std::string> texts = {
      spot_of("PJ7/W1ABCD", "14025.0"),
      spot_of("PJ7/W1ABXY", "14026.0"),
      spot_of("DL1ABC/MM", "14260.0"),
      spot_of("DL1ABC/M", "14261.0"),
      spot_of("VP2V/W1ABCD/P", "21025.0", " QRP, up 1"),
      spot_of("W1ABCD/VP2V", "21026.0"),
  };
  constexpr bool watched[] = {true, false, true, false, true, false};
  MonitorRun run(service(texts, {"--fast"}, {"--watch", "rare.txt"}));
  write_file(run / "rare.txt", "PJ7/W1ABCD\n*/MM\nVP2V/W1ABCD/P\n");
  run.start();
  const std::vector<std::string> shown = shown_lines(texts);
  ASSERT_EQ(shown.size(), texts.size());
  EXPECT_EQ(shown[0].substr(0, 8), "PJ7/W1AB");
  expect_marked_output(run, shown, watched);
}

// A node on a shared channel sends each spot once per user: A, B, A, B
// alerts twice (marks and program runs), while every spot is shown and
// logged; the same call on another band alerts again. --alert-again 0
// alerts for every spot.
TEST(WatchedSpots, AStationAlertsOncePerBandWithinThePause) {
  const std::vector<std::string> texts = {
      spot_of("VP8PJ", "14025.0"),          spot_of("3Y0J", "14030.0"),
      spot_of("VP8PJ", "14025.1", "again"), spot_of("3Y0J", "14030.0", "again"),
      spot_of("VP8PJ", "21025.0"),
  };
  const std::vector<std::string> shown = shown_lines(texts);
  for (const auto& [minutes, watched, runs] :
       {std::tuple{std::string(), std::vector<bool>{true, true, false, false, true},
                   std::string("VP8PJ\n3Y0J\nVP8PJ\n")},
        std::tuple{std::string("0"), std::vector<bool>{true, true, true, true, true},
                   std::string("VP8PJ\n3Y0J\nVP8PJ\n3Y0J\nVP8PJ\n")}}) {
    std::vector<std::string> more = {"--watch", "rare.txt", "--on-watch", "record.sh"};
    if (!minutes.empty()) more.insert(more.end(), {"--alert-again", minutes});
    MonitorRun run(service(texts, {"--fast"}, more));
    write_file(run / "rare.txt", "*\n");
    write_program(run / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$ZEQ_DX\" >>runs.txt\n");
    run.start();
    Unattended& mon = *run.unattended;
    const std::vector<std::string> want = marked_lines(shown, watched);
    EXPECT_TRUE(wrote_lines(mon, want.size()));
    EXPECT_TRUE(file_holds(mon, run / "runs.txt", [&](const std::string& got) {
      return got.size() >= runs.size();
    })) << test::shown(mon.err());
    mon.signal(SIGTERM);
    EXPECT_EQ(mon.wait_exit(), 0);
    EXPECT_EQ(lines_of(mon.out()), want) << "--alert-again " << minutes;
    EXPECT_EQ(read_file(run / "runs.txt"), runs) << "--alert-again " << minutes;
    // No run was still waiting at the end either.
    EXPECT_EQ(mon.err().find("did not run"), std::string::npos) << test::shown(mon.err());
    EXPECT_EQ(read_file(run / "DX.LOG"), as_log(shown));
  }
}

// ---------------------------------------------------------------------------
// The program of --on-watch

// Writes down what it was given: its arguments' count, the five variables
// and its standard input; says something on its standard output and error.
constexpr std::string_view kRecorder =
    "#!/bin/sh\n"
    "{\n"
    "  printf 'argc=%s\\n' \"$#\"\n"
    "  printf 'ZEQ_DX=%s\\n' \"$ZEQ_DX\"\n"
    "  printf 'ZEQ_FREQ=%s\\n' \"$ZEQ_FREQ\"\n"
    "  printf 'ZEQ_SPOTTER=%s\\n' \"$ZEQ_SPOTTER\"\n"
    "  printf 'ZEQ_BAND=%s\\n' \"$ZEQ_BAND\"\n"
    "  printf 'ZEQ_TIME=%s\\n' \"$ZEQ_TIME\"\n"
    "  printf 'stdin='\n"
    "  cat\n"
    "  printf 'end\\n'\n"
    "} >>runs.txt\n"
    "echo 'said on stdout'\n"
    "echo 'said on stderr' >&2\n";

std::string recorded(std::string_view dx, std::string_view freq, std::string_view spotter,
                     std::string_view band, std::string_view time, std::string_view input) {
  return "argc=0\nZEQ_DX=" + std::string(dx) + "\nZEQ_FREQ=" + std::string(freq) +
         "\nZEQ_SPOTTER=" + std::string(spotter) + "\nZEQ_BAND=" + std::string(band) +
         "\nZEQ_TIME=" + std::string(time) + "\nstdin=" + std::string(input) + "end\n";
}

TEST(OnWatch, TheProgramGetsTheLineOnStandardInputAndTheFieldsInItsEnvironment) {
  const std::vector<std::string> texts = {
      // The item ends at the comma: the program gets the whole line, and
      // the fields read from it, the time too.
      spot_of("VP8PJ", "14025.0", "UP 2, QRZ"),
      spot_of("Q9ZZ", "7010.0"),  // not watched: no run
      cluster_spot("Q2CD", "3505.5", "VP8XX", "", "1201Z"),
  };
  MonitorRun run(service(texts, {"--fast"}, {"--watch", "rare.txt", "--on-watch", "record.sh"}));
  write_file(run / "rare.txt", "VP8*\n");
  write_program(run / "record.sh", kRecorder);
  run.start();
  Unattended& mon = *run.unattended;
  const std::string want = recorded("VP8PJ", "14025.0", "Q1AB", "20m", "1200Z", texts[0] + "\n") +
                           recorded("VP8XX", "3505.5", "Q2CD", "80m", "1201Z", texts[2] + "\n");
  EXPECT_TRUE(file_holds(mon, run / "runs.txt",
                         [&](const std::string& s) { return s.size() >= want.size(); }))
      << "status " << mon.status().value_or(-1) << ", stderr: " << test::shown(mon.err());
  // Its output goes to the monitor's standard error, each run's.
  const auto times = [&](std::string_view text) {
    std::size_t n = 0;
    for (auto at = mon.err().find(text); at != std::string::npos; at = mon.err().find(text, at + 1))
      ++n;
    return n;
  };
  EXPECT_TRUE(mon.wait_for([&] {
    return times("said on stdout\n") >= 2 && times("said on stderr\n") >= 2;
  })) << test::shown(mon.err());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(read_file(run / "runs.txt"), want);
  EXPECT_EQ(times("said on stdout\n"), 2u);
  EXPECT_EQ(times("said on stderr\n"), 2u);
}

// A line made to do harm in a shell: quotes, $(...), backquotes, controls
// (ESC, BEL, DEL) and a CR, which ends the line it came in. It reaches the
// program only as data: nothing of it runs. A line whose DX call is no call
// is not read as a spot, and runs nothing at all.
TEST(OnWatch, AHostileLineArrivesOnlyAsData) {
  const std::string hostile_spotter = "Q1`id`";
  const std::string unreadable = spot("Q2AB", "14025.0", "$(id)\x1b", "$(touch PWNED3)", "1200Z");
  const std::string line =
      spot(hostile_spotter, "14025.0", "Q1X", "'\";$(touch PWNED)\x1b]0;X\a", "12\x7fZ");
  const std::string texts_raw = ded_stream({unreadable, line + "\r$(touch PWNED2)"});
  MonitorRun run(MonitorRun::Setup()
                     .with_raw(texts_raw)
                     .with_sim(ded_sim({"--fast"}))
                     .with_args({"--log-spots", "DX.LOG", "--no-sound", "--watch", "rare.txt",
                                 "--on-watch", "record.sh"})
                     .without_terminal()
                     .deferred());
  write_file(run / "rare.txt", "* 20m\n");
  write_program(run / "record.sh", kRecorder);
  run.start();
  Unattended& mon = *run.unattended;
  // The fields of the line, cleaned of controls; "12\x7fZ" is no time.
  const std::string want = recorded("Q1X", "14025.0", hostile_spotter, "20m", "", line + "\n");
  EXPECT_TRUE(file_holds(mon, run / "runs.txt",
                         [&](const std::string& s) { return s.size() >= want.size(); }))
      << "status " << mon.status().value_or(-1) << ", stderr: " << test::shown(mon.err());
  EXPECT_TRUE(mon.wait_for([&] { return mon.err().find("said on stderr") != std::string::npos; }));
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(read_file(run / "runs.txt"), want) << test::shown(read_file(run / "runs.txt"));
  EXPECT_FALSE(std::filesystem::exists(run / "PWNED"));
  EXPECT_FALSE(std::filesystem::exists(run / "PWNED2"));
  EXPECT_FALSE(std::filesystem::exists(run / "PWNED3"));
  EXPECT_EQ(mon.err().find("uid="), std::string::npos) << test::shown(mon.err());
}

// With a spot feed as well, the feed gets every spot and the node's notices
// between them, and the program each watched spot's own line, none other.
TEST(OnWatch, BesideASpotFeedEachWatchedSpotGetsItsOwnLine) {
  const std::vector<std::string> texts = {
      spot_of("VP8A", "14025.0", "UP 2, QRZ"),
      "WWV de VE7CC <18>:   SFI=68, A=5, K=1, No Storms -> No Storms",
      spot_of("Q9X", "7010.0"),
      "To ALL de DL1ABC: QRV 20m CW this weekend, pse QSL via LoTW",
      spot_of("VP8B", "21020.0", "TNX, 73"),
  };
  MonitorRun run(MonitorRun::Setup()
                     .with_traffic(traffic_file(texts))
                     .with_sim(ded_sim({"--fast", "--hold"}))
                     .with_args({"--log-spots", "DX.LOG", "--no-sound", "--watch", "rare.txt",
                                 "--on-watch", "record.sh"})
                     .with_feed()
                     .without_terminal()
                     .deferred());
  write_file(run / "rare.txt", "VP8*\n");
  write_program(run / "record.sh",
                "#!/bin/sh\n"
                "{ printf '%s|' \"$ZEQ_DX\"; cat; } >>runs.txt\n");
  run.start();
  Unattended& mon = *run.unattended;
  Client client(run.port, Client::keep_trying);
  ASSERT_TRUE(client.login("q1abc"));
  run.sim->signal(SIGUSR1);  // the traffic starts once the client is in
  std::string feed;
  for (const std::string& text : texts) feed += on_the_wire(text);
  EXPECT_TRUE(mon.wait_for([&] {
    client.read_ready();
    return client.spots().size() >= feed.size();
  })) << test::shown(client.spots());
  EXPECT_EQ(client.spots(), feed);
  const std::string runs = "VP8A|" + texts[0] + "\nVP8B|" + texts[4] + "\n";
  EXPECT_TRUE(file_holds(mon, run / "runs.txt", [&](const std::string& got) {
    return got.size() >= runs.size();
  })) << test::shown(mon.err());
  EXPECT_EQ(read_file(run / "runs.txt"), runs);
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
}

// A program that hangs is killed with its group after 10 s; meanwhile the
// spots are shown at the pace they come.
TEST(OnWatch, AProgramThatHangsIsKilledAfterTenSecondsAndHoldsNothingUp) {
  std::vector<std::string> texts = {spot_of("VP8PJ", "14025.0")};
  for (int i = 0; i < 28; ++i) {
    texts.push_back(spot_of("Q9H" + std::to_string(i), std::to_string(7000 + i) + ".0"));
  }
  // Two packets a second: the spots come over 14 s.
  MonitorRun run(service(texts, {"--lps", "2"}, {"--watch", "rare.txt", "--on-watch", "hang.sh"}));
  write_file(run / "rare.txt", "VP8*\n");
  write_program(run / "hang.sh",
                "#!/bin/sh\n"
                "sleep 60 &\n"
                "echo $$ $! >pids.new\n"
                "mv pids.new pids\n"
                "wait\n");
  run.start();
  Unattended& mon = *run.unattended;
  ASSERT_TRUE(file_holds(mon, run / "pids", [](const std::string& s) { return s.ends_with('\n'); }))
      << "status " << mon.status().value_or(-1) << ", stderr: " << test::shown(mon.err());
  const auto started = Clock::now();
  pid_t shell = 0, child = 0;
  ASSERT_EQ(std::sscanf(read_file(run / "pids").c_str(), "%d %d", &shell, &child), 2);
  std::vector<Arrival> arrivals;
  std::optional<Clock::time_point> killed;
  const bool all = read_arrivals(
      mon, texts.size(), arrivals,
      [&](std::size_t) {
        if (!killed && process_gone(shell) && process_gone(child)) killed = Clock::now();
      },
      30s);
  EXPECT_TRUE(all) << arrivals.size() << " lines; stderr: " << test::shown(mon.err());
  if (!killed) {
    mon.wait_for([&] { return process_gone(shell) && process_gone(child); }, 5s);
    if (process_gone(shell) && process_gone(child)) killed = Clock::now();
  }
  ASSERT_TRUE(killed) << "the program still runs after "
                      << std::chrono::duration_cast<Millis>(Clock::now() - started).count()
                      << " ms";
  const auto ran = std::chrono::duration_cast<Millis>(*killed - started);
  EXPECT_GE(ran, 9500ms);
  EXPECT_LE(ran, 12s);
  // While it ran, the spots kept their pace of one every half second.
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_LT(arrivals[i].at - arrivals[i - 1].at, 2s) << "before line " << i;
  }
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
}

// Forty watched spots while the first run waits: it and the 16 after it
// run, in order, and the other 23 are dropped.
TEST(OnWatch, ABurstOfFortyRunsOneAndSixteenWaitingAndDropsTheRest) {
  std::vector<std::string> texts;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    const std::string dx = "Q9B" + std::to_string(i);
    texts.push_back(spot_of(dx, std::to_string(14000 + i) + ".0"));
    if (i < 17) want += dx + "\n";
  }
  MonitorRun run(service(texts, {"--fast"}, {"--watch", "rare.txt", "--on-watch", "slow.sh"}));
  write_file(run / "rare.txt", "Q9B*\n");
  // Each run waits for the file "go", which comes once all forty are shown.
  write_program(run / "slow.sh",
                "#!/bin/sh\n"
                "while [ ! -e go ]; do sleep 0.05; done\n"
                "printf '%s\\n' \"$ZEQ_DX\" >>runs.txt\n");
  run.start();
  Unattended& mon = *run.unattended;
  ASSERT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= texts.size(); }))
      << "status " << mon.status().value_or(-1) << ", stderr: " << test::shown(mon.err());
  write_file(run / "go", "");
  EXPECT_TRUE(file_holds(mon, run / "runs.txt", [&](const std::string& s) {
    return s.size() >= want.size();
  })) << test::shown(mon.err());
  // No run more comes.
  EXPECT_FALSE(file_holds(
      mon, run / "runs.txt", [&](const std::string& s) { return s.size() > want.size(); }, 2s));
  EXPECT_EQ(read_file(run / "runs.txt"), want);
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  // The dropped ones are counted where the operator sees them.
  EXPECT_NE(mon.err().find("zeq-mon: the --on-watch program did not run for every watched "
                           "spot: 23 dropped with 16 waiting\n"),
            std::string::npos)
      << test::shown(mon.err());
}

// ---------------------------------------------------------------------------
// The file changed while running

// Spots that alternate between a call of the first rules and one of the
// second, paced at four a second.
std::vector<std::string> alternating(int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    texts.push_back(
        spot_of(i % 2 == 0 ? "VP8A" + n : "3Y0J" + n, std::to_string(14000 + i) + ".0"));
  }
  return texts;
}

bool marked(const std::string& line) {
  return line.starts_with("* ");
}

// The marks of the lines that came in [from, to) agree with `rule`.
void expect_marks(const std::vector<Arrival>& arrivals, Clock::time_point from,
                  Clock::time_point to, const std::function<bool(const std::string&)>& rule,
                  std::string_view what) {
  int checked = 0;
  for (const Arrival& a : arrivals) {
    if (a.at < from || a.at >= to) continue;
    ++checked;
    EXPECT_EQ(marked(a.line), rule(a.line)) << what << ": " << a.line;
  }
  EXPECT_GE(checked, 4) << what << ": too few lines to tell";
}

bool vp8_rule(const std::string& line) {
  return line.find("VP8A") != std::string::npos;
}
bool three_y_rule(const std::string& line) {
  return line.find("3Y0J") != std::string::npos;
}

TEST(WatchFileChanges, NewRulesHoldFromTheNextSpotsWithinAFewSeconds) {
  const std::vector<std::string> texts = alternating(60);
  MonitorRun run(service(texts, {"--lps", "4"}, {"--watch", "rare.txt"}));
  write_file(run / "rare.txt", "VP8*\n");
  run.start();
  Unattended& mon = *run.unattended;
  std::vector<Arrival> arrivals;
  std::optional<Clock::time_point> changed;
  ASSERT_TRUE(read_arrivals(
      mon, texts.size(), arrivals,
      [&](std::size_t n) {
        if (n >= 12 && !changed) {
          replace_file(run / "rare.txt", "# now the other one\n3Y0J*\n");
          changed = Clock::now();
        }
      },
      40s))
      << arrivals.size() << " lines; stderr: " << test::shown(mon.err());
  expect_marks(arrivals, arrivals.front().at, *changed, vp8_rule, "before the change");
  expect_marks(arrivals, *changed + 5s, Clock::time_point::max(), three_y_rule, "after it");
  // In between the rules change once, at one spot.
  bool switched = false;
  for (const Arrival& a : arrivals) {
    if (a.at < *changed) continue;
    const bool now_new = marked(a.line) == three_y_rule(a.line);
    const bool still_old = marked(a.line) == vp8_rule(a.line);
    if (switched) {
      EXPECT_TRUE(now_new) << a.line;
    }
    if (now_new && !still_old) switched = true;
  }
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(mon.err(), "TNC is on COM1:9600,n,8,1\n");
}

TEST(WatchFileChanges, AFileThatTurnsBadKeepsTheOldRulesWithOneLineUntilItIsMended) {
  const std::vector<std::string> texts = alternating(80);
  MonitorRun run(service(texts, {"--lps", "4"}, {"--watch", "rare.txt"}));
  write_file(run / "rare.txt", "VP8*\n");
  run.start();
  Unattended& mon = *run.unattended;
  // Line 3 names a band there is none of.
  const std::string complaint =
      error_line(Program::monitor, err::watch_unknown_band,
                 Subject{Subject::Kind::file, whole_path(run, "rare.txt"), 0, 3}) +
      "; the watch list in use stays as it was\n";
  const std::string start = "TNC is on COM1:9600,n,8,1\n";
  std::vector<Arrival> arrivals;
  std::optional<Clock::time_point> broken, told, mended;
  ASSERT_TRUE(read_arrivals(
      mon, texts.size(), arrivals,
      [&](std::size_t n) {
        if (n >= 8 && !broken) {
          replace_file(run / "rare.txt", "# two rules\n3Y0J*\n* 11m\n");
          broken = Clock::now();
        }
        if (broken && !told && mon.err().find(complaint) != std::string::npos) told = Clock::now();
        if (told && !mended && n >= 44) {
          replace_file(run / "rare.txt", "3Y0J*\n");
          mended = Clock::now();
        }
      },
      40s))
      << arrivals.size() << " lines; stderr: " << test::shown(mon.err());
  ASSERT_TRUE(told) << test::shown(mon.err());
  EXPECT_LE(*told - *broken, 5s);
  ASSERT_TRUE(mended);
  // Old rules until the mended file, told of once.
  expect_marks(arrivals, arrivals.front().at, *mended, vp8_rule, "the old rules");
  expect_marks(arrivals, *mended + 5s, Clock::time_point::max(), three_y_rule, "the mended file");
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  // Told once when it turned bad, and once when the mended file was taken.
  EXPECT_EQ(mon.err(), start + complaint + "zeq-mon: the watch list " +
                           whole_path(run, "rare.txt") +
                           " is in order again; its 1 rule is in use\n");
}

// With a terminal standard error is the screen: the line waits until the
// terminal is handed back, and the screen shows nothing of it meanwhile.
TEST(WatchFileChanges, OnATerminalTheLineOfAFileThatTurnsBadComesAfterTheScreen) {
  const std::vector<std::string> texts = alternating(60);
  MonitorRun run(MonitorRun::Setup()
                     .with_traffic(traffic_file(texts))
                     .with_sim(ded_sim({"--lps", "4"}))
                     .deferred());
  write_file(run / "rare.txt", "VP8*\n");
  run.setup.args = {"--watch", "rare.txt"};
  ASSERT_TRUE(run.start_monitoring(logs_to("", "DX.LOG")));
  Terminal& term = *run.mon;
  const std::vector<std::string> shown = shown_lines(texts);
  ASSERT_TRUE(term.wait_text(shown[2].substr(0, 30))) << term.screen_text();
  replace_file(run / "rare.txt", "3Y0J*\n* 11m\n");
  const auto broken = Clock::now();
  // A spot that comes well after the looks at the file that find it bad.
  ASSERT_TRUE(term.wait_text(shown[40].substr(0, 30), 30s)) << term.screen_text();
  ASSERT_GE(Clock::now() - broken, 5s) << "too soon to tell";
  EXPECT_EQ(term.error_output(), "");
  EXPECT_EQ(term.screen_text().find("error"), std::string::npos) << term.screen_text();
  term.press("F10");
  EXPECT_EQ(term.wait_exit(10s), 0) << term.screen_text();
  EXPECT_EQ(term.error_output(), error_line(Program::monitor, err::watch_unknown_band,
                                            Subject{Subject::Kind::file, "rare.txt", 0, 2}) +
                                     "; the watch list in use stays as it was\n");
}

// ---------------------------------------------------------------------------
// The country file and the station's log

// An ADIF record of a QSO.
std::string adif_qso(std::string_view call, std::string_view band, std::string_view mode) {
  const auto field = [](std::string_view name, std::string_view value) {
    return "<" + std::string(name) + ":" + std::to_string(value.size()) + ">" + std::string(value);
  };
  return field("CALL", call) + " " + field("BAND", band) + " " + field("MODE", mode) + " <EOR>\n";
}

// A log as a logger exports it: a header, a QSO with the Falklands on 20 m CW,
// junk between records, which is skipped, and one with Hawaii on 40 m SSB.
const std::string kLog = "Exported by a logger\n<ADIF_VER:5>3.1.4 <EOH>\n" +
                         adif_qso("VP8LDX", "20m", "CW") + "junk between records\n" +
                         adif_qso("KH6ABC", "40m", "SSB");

// The spots of a run against kLog and "need entity" and "need band 6m":
// worked already, a new one, a new band on 6 m, one in no entity.
const std::vector<std::string>& need_spots() {
  static const std::vector<std::string> texts = {
      spot_of("VP8LDX", "14025.0"),
      spot_of("3Y0J", "14025.0", "CW, up 2"),
      spot_of("VP8LDX", "50110.0", "FT8 -10"),
      spot_of("DL1ABC/MM", "14260.0"),
      spot_of("W1ABC/KH6", "7150.0"),
  };
  return texts;
}
constexpr bool kNeedWatched[] = {false, true, true, false, false};
constexpr std::string_view kNeedRules =
    "# every new one\nneed entity\n# a new band on 6 m\nneed band 6m\n";

constexpr std::string_view kPlaceRecorder =
    "#!/bin/sh\n"
    "printf '%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\\n' \"$ZEQ_DX\" \"$ZEQ_TIME\" \"$ZEQ_ENTITY\" "
    "\"$ZEQ_PREFIX\" \"$ZEQ_DXCC\" \"$ZEQ_CONTINENT\" \"$ZEQ_CQZONE\" \"$ZEQ_ITUZONE\" "
    "\"$ZEQ_MODE\" \"$ZEQ_NEED\" >>runs.txt\n";

TEST(NeedRules, WithoutATerminalTheNeededSpotsAreMarkedAndTheProgramToldWhy) {
  MonitorRun run(
      service(need_spots(), {"--fast"},
              {"--watch", "need.txt", "--worked", "worked.adi", "--on-watch", "record.sh"}));
  write_file(run / "need.txt", kNeedRules);
  write_file(run / "worked.adi", kLog);
  write_program(run / "record.sh", kPlaceRecorder);
  run.start();
  Unattended& mon = *run.unattended;
  const std::vector<std::string> shown = shown_lines(need_spots());
  const std::vector<std::string> want = marked_lines(shown, kNeedWatched);
  const std::string runs =
      "3Y0J|1200Z|Bouvet|3Y/b||AF|38|67|CW|entity\n"
      "VP8LDX|1200Z|Falkland Islands|VP8||SA|13|16|DATA|band\n";
  EXPECT_TRUE(wrote_lines(mon, want.size()));
  EXPECT_TRUE(file_holds(mon, run / "runs.txt", [&](const std::string& got) {
    return got.size() >= runs.size();
  })) << test::shown(mon.err());
  // The record it could not read, in one line of words.
  const std::string skipped = "zeq-mon: 1 record of the log " + whole_path(run, "worked.adi") +
                              " could not be read and was skipped; it is at line 4";
  EXPECT_TRUE(mon.wait_for([&] { return mon.err().find(skipped) != std::string::npos; }))
      << test::shown(mon.err());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(lines_of(mon.out()), want);
  EXPECT_EQ(read_file(run / "runs.txt"), runs);
  EXPECT_EQ(read_file(run / "DX.LOG"), as_log(shown));
}

TEST(NeedRules, OnATerminalTheNeededSpotsStandOut) {
  MonitorRun run(MonitorRun::Setup()
                     .with_traffic(traffic_file(need_spots()))
                     .with_sim(ded_sim({"--fast"}))
                     .with_args({"--watch", "need.txt", "--worked", "worked.adi"})
                     .deferred());
  write_file(run / "need.txt", kNeedRules);
  write_file(run / "worked.adi", kLog);
  ASSERT_TRUE(run.start_monitoring(logs_to("", "DX.LOG")));
  Terminal& term = *run.mon;
  const std::vector<std::string> shown = shown_lines(need_spots());
  ASSERT_TRUE(term.wait_text(shown.back().substr(0, 30))) << term.screen_text();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto at = term.locate(shown[i].substr(0, 30));
    ASSERT_TRUE(at) << shown[i] << "\n" << term.screen_text();
    for (int c = 1; c <= 30; ++c) {
      const Cell cell = term.cell(at->first, c);
      EXPECT_EQ(high_intensity(cell), kNeedWatched[i]) << "spot " << i << " column " << c;
    }
  }
  term.press("F10");
  EXPECT_EQ(term.wait_exit(10s), 0) << term.screen_text();
}

// A QSO the logger appends while the monitor runs counts from the next spots
// on: the new one is no longer needed.
TEST(NeedRules, AQsoAppendedWhileRunningCountsForTheNextSpots) {
  const std::vector<std::string> texts = {spot_of("3Y0J", "14025.0"), spot_of("3Y0J", "50110.0")};
  MonitorRun run(
      service(texts, {"--fast", "--hold"}, {"--watch", "need.txt", "--worked", "worked.adi"}));
  write_file(run / "need.txt", "need entity\nneed band\n");
  write_file(run / "worked.adi", adif_qso("VP8LDX", "20m", "CW"));
  run.start();
  Unattended& mon = *run.unattended;
  ASSERT_TRUE(mon.wait_for([&] { return mon.err().find("TNC is on") != std::string::npos; }))
      << test::shown(mon.err());
  // Bouvet on 20 m, then a line the follower skips and tells of: once told,
  // the QSO before it is in the index.
  {
    std::ofstream log(run / "worked.adi", std::ios::app);
    log << adif_qso("3Y0J", "20m", "CW") << "junk between records\n"
        << adif_qso("K1ABC", "20m", "CW");
  }
  ASSERT_TRUE(mon.wait_for([&] { return mon.err().find("skipped") != std::string::npos; }))
      << test::shown(mon.err());
  run.sim->signal(SIGUSR1);
  const std::vector<std::string> shown = shown_lines(texts);
  // Worked on 20 m now; 6 m is a new band.
  const std::vector<std::string> want = {"  " + rtrim(shown[0]), "* " + rtrim(shown[1])};
  EXPECT_TRUE(mon.wait_for([&] { return lines_of(mon.out()).size() >= want.size(); }))
      << test::shown(mon.err());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(lines_of(mon.out()), want);
}

// A rule or --worked that needs the country file refuses the start when it
// cannot be read, naming it; so do a log that is not there and an entity
// that the country file does not have, naming its line.
TEST(NeedRules, WhatTheyNeedIsLookedAtBeforeTheStart) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string want;   // the start of standard error
    const char* names;  // the file it names
  };
  const Case cases[] = {
      {"no country file for the rules",
       {"--watch", "need.txt", "--country-file", "none.dat"},
       "zeq-mon: error 53",
       "none.dat"},
      {"no country file for the log",
       {"--worked", "worked.adi", "--country-file", "none.dat"},
       "zeq-mon: error 53",
       "none.dat"},
      {"no log", {"--watch", "need.txt", "--worked", "none.adi"}, "zeq-mon: error 53", "none.adi"},
      {"an entity of no country", {"--watch", "bad.txt"}, "zeq-mon: error 87", "line 2 of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).deferred());
    write_file(run / "need.txt", kNeedRules);
    write_file(run / "bad.txt", "VP8*\nentity QQ9\n");
    write_file(run / "worked.adi", kLog);
    run.setup.headless = true;
    run.setup.args = c.args;
    run.setup.args.insert(run.setup.args.end(), {"--log-spots", "DX.LOG", "--no-sound"});
    run.start();
    Unattended& mon = *run.unattended;
    EXPECT_EQ(mon.wait_exit(), 2);
    EXPECT_TRUE(mon.err().starts_with(c.want)) << test::shown(mon.err());
    EXPECT_NE(mon.err().find(c.names), std::string::npos) << test::shown(mon.err());
    EXPECT_EQ(lines_of(mon.err()).size(), 1u) << test::shown(mon.err());
    EXPECT_EQ(mon.out(), "");
    EXPECT_FALSE(std::filesystem::exists(run / "DX.LOG"));
  }
}

// ---------------------------------------------------------------------------
// A bad file at start

TEST(WatchFileAtStart, ABadOrMissingFileIsRefusedWithItsLineInWordsAndStatus2) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    int code;
    int line;
  };
  const Case cases[] = {
      {"missing", std::nullopt, err::file_not_found, 0},
      {"line too long", "VP8*\n" + std::string(256, 'Q') + "\n", err::watch_line_too_long, 2},
      {"bad pattern", "# calls\n\nVP8$\n", err::watch_bad_pattern, 3},
      {"unknown band", "VP8*\n3Y0J 20m\n* 11m\n", err::watch_unknown_band, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool headless : {true, false}) {
      SCOPED_TRACE(headless ? "without a terminal" : "on a terminal");
      MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).deferred());
      if (c.content) write_file(run / "rare.txt", *c.content);
      run.setup.args = {"--watch", "rare.txt"};
      if (headless) {
        run.setup.headless = true;
        run.setup.args.insert(run.setup.args.end(), {"--log-spots", "DX.LOG", "--no-sound"});
      }
      run.start();
      // Without a terminal the journal gets the file's whole path.
      const std::string name = headless ? whole_path(run, "rare.txt") : "rare.txt";
      Subject subject{Subject::Kind::file, name, 0, c.line};
      const std::string want = error_line(Program::monitor, c.code, subject) + "\n";
      if (headless) {
        Unattended& mon = *run.unattended;
        EXPECT_EQ(mon.wait_exit(), 2);
        EXPECT_EQ(mon.err(), want);
        EXPECT_EQ(mon.out(), "");
      } else {
        Terminal& term = *run.mon;
        EXPECT_EQ(term.wait_exit(), 2) << term.screen_text();
        EXPECT_EQ(term.error_output(), want);
        EXPECT_EQ(term.output().find("Do you want"), std::string::npos) << "the dialog was asked";
      }
      EXPECT_FALSE(std::filesystem::exists(run / "DX.LOG"));
    }
  }
}

// ---------------------------------------------------------------------------
// Bounds on reading the file

// A FIFO in the directory that a writer feeds without end for as long as the
// test holds it: the test keeps it open both ways, so the writer never
// waits for a reader, and a reader would never see its end.
struct EndlessFifo {
  explicit EndlessFifo(const std::string& path) : path(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    held = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    writer = std::make_unique<Process>(std::vector<std::string>{
        "/bin/sh", "-c", "exec yes '# a comment without end' >\"$0\"", path});
  }
  ~EndlessFifo() {
    writer.reset();
    if (held >= 0) ::close(held);
  }
  std::string path;
  int held = -1;
  std::unique_ptr<Process> writer;
};

TEST(WatchFileBounds, AFifoFedWithoutEndIsRefusedAtStartWithStatus2) {
  MonitorRun run(service(five_spots(), {"--fast"}, {"--watch", "rare.txt"}));
  EndlessFifo fifo(run / "rare.txt");
  run.start();
  Unattended& mon = *run.unattended;
  EXPECT_EQ(mon.wait_exit(5s), 2) << test::shown(mon.err());
  EXPECT_EQ(mon.err(), "zeq-mon: error 89: the watch list " + whole_path(run, "rare.txt") +
                           " is a FIFO, not a file (a watch list is a regular file, or /dev/null "
                           "for none)\n");
  EXPECT_EQ(mon.out(), "");
}

// Swapped in while running: refused by its type, never read; the spots keep
// their pace, SIGTERM ends the monitor, and a regular file put back is taken.
TEST(WatchFileBounds, AFifoSwappedInWhileRunningKeepsTheRulesAndHoldsNothingUp) {
  const std::vector<std::string> texts = alternating(60);
  MonitorRun run(service(texts, {"--lps", "4"}, {"--watch", "rare.txt"}));
  write_file(run / "rare.txt", "VP8*\n");
  run.start();
  Unattended& mon = *run.unattended;
  const std::string complaint = "zeq-mon: error 89: the watch list " + whole_path(run, "rare.txt") +
                                " is a FIFO, not a file (a watch list is a regular file, or "
                                "/dev/null for none); the watch list in use stays as it was\n";
  std::unique_ptr<EndlessFifo> fifo;
  std::optional<Clock::time_point> swapped, told, mended;
  std::vector<Arrival> arrivals;
  ASSERT_TRUE(read_arrivals(
      mon, texts.size(), arrivals,
      [&](std::size_t n) {
        if (n >= 8 && !fifo) {
          fifo = std::make_unique<EndlessFifo>(run / "rare.fifo");
          std::filesystem::rename(run / "rare.fifo", run / "rare.txt");
          swapped = Clock::now();
        }
        if (swapped && !told && mon.err().find(complaint) != std::string::npos) told = Clock::now();
        if (told && !mended && n >= 28) {
          replace_file(run / "rare.txt", "3Y0J*\n");
          mended = Clock::now();
        }
      },
      40s))
      << arrivals.size() << " lines; stderr: " << test::shown(mon.err());
  ASSERT_TRUE(told) << test::shown(mon.err());
  EXPECT_LE(*told - *swapped, 5s);
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_LT(arrivals[i].at - arrivals[i - 1].at, 2s) << "before line " << i;
  }
  ASSERT_TRUE(mended);
  expect_marks(arrivals, arrivals.front().at, *mended, vp8_rule, "the old rules");
  expect_marks(arrivals, *mended + 5s, Clock::time_point::max(), three_y_rule, "the mended file");
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(5s), 0);
  EXPECT_EQ(mon.err(), "TNC is on COM1:9600,n,8,1\n" + complaint + "zeq-mon: the watch list " +
                           whole_path(run, "rare.txt") +
                           " is in order again; its 1 rule is in use\n");
}

// A file of comments beyond 4 MiB is refused whole, at start and while
// running; one within the bound is read in steps while the spots go on.
TEST(WatchFileBounds, AHugeFileOfCommentsIsRefusedAndTheSpotsGoOn) {
  std::string comments;
  while (comments.size() <= 3 * max_watch_file) comments += "# " + std::string(250, '=') + "\n";
  {
    MonitorRun run(service(five_spots(), {"--fast"}, {"--watch", "rare.txt"}));
    write_file(run / "rare.txt", "VP8*\n" + comments);
    run.start();
    Unattended& mon = *run.unattended;
    EXPECT_EQ(mon.wait_exit(5s), 2) << test::shown(mon.err());
    EXPECT_EQ(mon.err(), "zeq-mon: error 94: the watch list " + whole_path(run, "rare.txt") +
                             " is larger than 4 MiB (10000 rules of a line each take far less)\n");
  }
  const std::vector<std::string> texts = alternating(60);
  MonitorRun run(service(texts, {"--lps", "4"}, {"--watch", "rare.txt"}));
  write_file(run / "rare.txt", "VP8*\n");
  run.start();
  Unattended& mon = *run.unattended;
  const std::string complaint = "zeq-mon: error 94: the watch list " + whole_path(run, "rare.txt") +
                                " is larger than 4 MiB (10000 rules of a line each take far "
                                "less); the watch list in use stays as it was\n";
  std::vector<Arrival> arrivals;
  std::optional<Clock::time_point> huge, told, within;
  ASSERT_TRUE(read_arrivals(
      mon, texts.size(), arrivals,
      [&](std::size_t n) {
        if (n >= 8 && !huge) {
          replace_file(run / "rare.txt", "3Y0J*\n" + comments);
          huge = Clock::now();
        }
        if (huge && !told && mon.err().find(complaint) != std::string::npos) told = Clock::now();
        if (told && !within && n >= 36) {
          // Just within the bound: read, a step a pass, and taken.
          replace_file(run / "rare.txt", "3Y0J*\n" + comments.substr(0, max_watch_file - 6));
          within = Clock::now();
        }
      },
      40s))
      << arrivals.size() << " lines; stderr: " << test::shown(mon.err());
  ASSERT_TRUE(told) << test::shown(mon.err());
  ASSERT_TRUE(within);
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_LT(arrivals[i].at - arrivals[i - 1].at, 2s) << "before line " << i;
  }
  expect_marks(arrivals, arrivals.front().at, *within, vp8_rule, "the old rules");
  expect_marks(arrivals, *within + 5s, Clock::time_point::max(), three_y_rule, "the file within");
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(5s), 0);
}

// The watch list may not be one of the logs: a log opened on it is refused
// as the same file, and a watch list turned into a log's file while running
// is refused with the old rules kept, told once, not at every spot logged.
TEST(WatchFileBounds, AWatchListThatIsALogIsRefusedAsTheSameFile) {
  {
    MonitorRun run(service(five_spots(), {"--fast"}, {"--watch", "DX.LOG"}));
    write_file(run / "DX.LOG", "VP8*\n");
    run.start();
    Unattended& mon = *run.unattended;
    EXPECT_EQ(mon.wait_exit(), err::already_open) << test::shown(mon.err());
    const std::vector<std::string> lines = lines_of(mon.err());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "zeq-mon: error 55: the log " + whole_path(run, "DX.LOG") +
                                " is the watch list " + whole_path(run, "DX.LOG") +
                                " (a log and the watch list must be two files)");
    EXPECT_EQ(read_file(run / "DX.LOG"), "VP8*\n");
  }
  const std::vector<std::string> texts = alternating(40);
  MonitorRun run(service(texts, {"--lps", "4"}, {"--watch", "rare.txt"}));
  write_file(run / "rare.txt", "VP8*\n");
  run.start();
  Unattended& mon = *run.unattended;
  std::vector<Arrival> arrivals;
  bool linked = false;
  ASSERT_TRUE(read_arrivals(
      mon, texts.size(), arrivals,
      [&](std::size_t n) {
        if (n >= 4 && !linked) {
          std::filesystem::create_symlink("DX.LOG", run / "rare.new");
          std::filesystem::rename(run / "rare.new", run / "rare.txt");
          linked = true;
        }
      },
      30s))
      << arrivals.size() << " lines; stderr: " << test::shown(mon.err());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(5s), 0);
  expect_marks(arrivals, arrivals.front().at, Clock::time_point::max(), vp8_rule, "the old rules");
  EXPECT_EQ(mon.err(), "TNC is on COM1:9600,n,8,1\nzeq-mon: error 55: the watch list " +
                           whole_path(run, "rare.txt") + " is the log " +
                           whole_path(run, "DX.LOG") +
                           " (a log and the watch list must be two files); the watch list in use "
                           "stays as it was\n");
}

// ---------------------------------------------------------------------------
// The program's faults, processes and output

// A program file as a user may leave it, and the words its runs are told
// with.
struct StartCase {
  const char* what;
  std::string content;
  std::string cause;
};

TEST(OnWatchFaults, AProgramThatCannotStartIsToldAtOnceWithItsCause) {
  std::string elf =
      "\x7f"
      "ELF\x02\x01\x01";
  elf += std::string(57, '\0');
  elf += std::string(200, '\xee');
  const StartCase cases[] = {
      {"no #! line", "echo 'a spot'\n",
       "it has no #! line (a script must begin with one, such as #!/bin/sh)"},
      {"a CR in its #! line", "#!/bin/sh\r\necho 'a spot'\r\n",
       "its #! line ends in a CR (the file was saved with DOS line ends; dos2unix mends it)"},
      {"an interpreter that is not there", "#!/usr/bin/no-such-shell -e\necho 'a spot'\n",
       "its interpreter /usr/bin/no-such-shell is not there"},
      {"a bad binary", elf,
       "it is not a program this machine can run (built for another machine, or damaged)"},
      {"not a program", std::string("\x01\x02\x03\x00\x04 junk", 10),
       "it is not a program (neither a script with a #! line nor a program this machine runs)"},
  };
  const std::vector<std::string> texts = {spot_of("Q9AA", "14025.0"), spot_of("Q9BB", "7010.0"),
                                          spot_of("Q9CC", "21020.0")};
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    MonitorRun run(service(texts, {"--fast"}, {"--watch", "all.txt", "--on-watch", "prog"}));
    write_file(run / "all.txt", "*\n");
    write_program(run / "prog", c.content);
    run.start();
    Unattended& mon = *run.unattended;
    const std::string program = whole_path(run, "prog");
    const std::string first =
        "zeq-mon: the --on-watch program " + program + " could not be started: " + c.cause + "\n";
    // Told while it runs, at the first spot: not only at the end.
    EXPECT_TRUE(mon.wait_for([&] {
      return mon.err().find(first) != std::string::npos && lines_of(mon.out()).size() >= 3;
    })) << test::shown(mon.err());
    EXPECT_TRUE(mon.status() == std::nullopt);
    mon.signal(SIGTERM);
    EXPECT_EQ(mon.wait_exit(), 0);
    // Once at once; the later ones as a count at the end, then the end's line.
    const std::vector<std::string> lines = lines_of(mon.err());
    ASSERT_GE(lines.size(), 3u) << test::shown(mon.err());
    EXPECT_EQ(lines[0], "TNC is on COM1:9600,n,8,1");
    EXPECT_EQ(lines[1] + "\n", first);
    EXPECT_EQ(lines.back(), "zeq-mon: the --on-watch program did not run for every watched spot: " +
                                std::to_string(texts.size()) + " could not be started");
    if (lines.size() == 4) {
      EXPECT_EQ(lines[2],
                "zeq-mon: the --on-watch program " + program +
                    " could not be started 2 more times since the last line about it: " + c.cause);
    }
  }
}

// Dropped runs are told as they are dropped, not only at the end.
TEST(OnWatchFaults, ARunDroppedWithTheQueueFullIsToldAtOnce) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(spot_of("Q9B" + std::to_string(i), "14025.0"));
  MonitorRun run(service(texts, {"--fast"}, {"--watch", "all.txt", "--on-watch", "slow.sh"}));
  write_file(run / "all.txt", "*\n");
  write_program(run / "slow.sh", "#!/bin/sh\nexec sleep 60\n");
  run.start();
  Unattended& mon = *run.unattended;
  const std::string told = "zeq-mon: the --on-watch program " + whole_path(run, "slow.sh") +
                           " is too slow for the watched spots: a run was dropped, with 16 "
                           "waiting\n";
  EXPECT_TRUE(mon.wait_for([&] {
    return mon.err().find(told) != std::string::npos && lines_of(mon.out()).size() >= texts.size();
  })) << test::shown(mon.err());
  // The run never ends by itself: the end kills it, with 16 still waiting.
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(lines_of(mon.err()).back(),
            "zeq-mon: the --on-watch program did not run for every watched spot: 3 dropped with "
            "16 waiting, 16 still waiting at the end");
}

// What a run leaves behind in its group goes with it when it ends.
TEST(OnWatchFaults, WhatAProgramStartedGoesWithItWhenItEnds) {
  MonitorRun run(service({spot_of("VP8PJ", "14025.0")}, {"--fast"},
                         {"--watch", "rare.txt", "--on-watch", "leave.sh"}));
  write_file(run / "rare.txt", "VP8*\n");
  write_program(run / "leave.sh",
                "#!/bin/sh\n"
                "sleep 300 &\n"
                "echo $! >child.new\n"
                "mv child.new child\n");
  run.start();
  Unattended& mon = *run.unattended;
  ASSERT_TRUE(file_holds(mon, run / "child", [](const std::string& s) {
    return s.ends_with('\n');
  })) << test::shown(mon.err());
  const pid_t child = std::stoi(read_file(run / "child"));
  EXPECT_TRUE(mon.wait_for([&] { return process_gone(child); }, 5s))
      << "the program's own child outlived it";
  EXPECT_TRUE(mon.status() == std::nullopt);
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
}

// Two stop signals 0.2 ms apart (a terminal window closed sends two SIGHUPs)
// while a program that ignores them runs with a child of its own: the
// monitor kills and reaps both before its handlers go, and nothing is left.
TEST(OnWatchFaults, TwoStopSignalsAtOnceLeaveNothingOfTheProgramBehind) {
  constexpr std::string_view stubborn =
      "#!/bin/sh\n"
      "trap '' TERM HUP INT\n"
      "sleep 300 &\n"
      "echo $$ $! >pids.new\n"
      "mv pids.new pids\n"
      "wait\n";
  const auto pids_of = [](const std::string& path, pid_t& shell, pid_t& child) {
    return std::sscanf(read_file(path).c_str(), "%d %d", &shell, &child) == 2;
  };
  const auto twice = [](const std::function<void()>& send) {
    send();
    ::usleep(200);
    send();
  };
  {
    SCOPED_TRACE("without a terminal, two SIGTERMs");
    MonitorRun run(service({spot_of("VP8PJ", "14025.0")}, {"--fast"},
                           {"--watch", "rare.txt", "--on-watch", "stubborn.sh"}));
    write_file(run / "rare.txt", "VP8*\n");
    write_program(run / "stubborn.sh", stubborn);
    run.start();
    Unattended& mon = *run.unattended;
    ASSERT_TRUE(file_holds(mon, run / "pids", [](const std::string& s) {
      return s.ends_with('\n');
    })) << test::shown(mon.err());
    pid_t shell = 0, child = 0;
    ASSERT_TRUE(pids_of(run / "pids", shell, child));
    twice([&] { mon.signal(SIGTERM); });
    const std::optional<int> status = mon.wait_exit(5s);
    ASSERT_TRUE(status) << "the monitor did not end";
    // Ended by the signals' Break, or by the second once all was done.
    EXPECT_TRUE(*status == 0 || *status == 128 + SIGTERM) << *status;
    EXPECT_TRUE(process_gone(shell)) << "the program outlived the monitor";
    EXPECT_TRUE(process_gone(child)) << "the program's child outlived the monitor";
  }
  {
    SCOPED_TRACE("on a terminal, two SIGHUPs");
    MonitorRun run(MonitorRun::Setup()
                       .with_traffic(traffic_file({spot_of("VP8PJ", "14025.0")}))
                       .with_sim(ded_sim({"--fast"}))
                       .deferred());
    write_file(run / "rare.txt", "VP8*\n");
    write_program(run / "stubborn.sh", stubborn);
    run.setup.args = {"--watch", "rare.txt", "--on-watch", "stubborn.sh"};
    ASSERT_TRUE(run.start_monitoring(logs_to("", "DX.LOG")));
    Terminal& term = *run.mon;
    ASSERT_TRUE(wait_file(run / "pids", [](const std::string& s) { return s.ends_with('\n'); }))
        << term.screen_text();
    pid_t shell = 0, child = 0;
    ASSERT_TRUE(pids_of(run / "pids", shell, child));
    twice([&] { term.signal(SIGHUP); });
    const std::optional<int> status = term.wait_exit(5s);
    ASSERT_TRUE(status) << "the monitor did not end";
    EXPECT_TRUE(*status == 0 || *status == 128 + SIGHUP) << *status;
    EXPECT_TRUE(process_gone(shell)) << "the program outlived the monitor";
    EXPECT_TRUE(process_gone(child)) << "the program's child outlived the monitor";
  }
}

// A run's output passes on up to 64 KiB; the rest is read, discarded and
// counted in one line.
TEST(OnWatchFaults, AProgramThatFloodsItsOutputPassesOn64KiBAndTheRestIsCounted) {
  MonitorRun run(service({spot_of("VP8PJ", "14025.0")}, {"--fast"},
                         {"--watch", "rare.txt", "--on-watch", "flood.sh"}));
  write_file(run / "rare.txt", "VP8*\n");
  write_program(run / "flood.sh", "#!/bin/sh\nhead -c 5000000 /dev/zero | tr '\\000' x\n");
  run.start();
  Unattended& mon = *run.unattended;
  const std::string told = "zeq-mon: the --on-watch program " + whole_path(run, "flood.sh") +
                           " wrote more than the 64 KiB of output a run may pass on: " +
                           std::to_string(5000000 - 65536) + " bytes were discarded\n";
  EXPECT_TRUE(mon.wait_for([&] { return mon.err().find(told) != std::string::npos; }))
      << mon.err().size() << " bytes on standard error";
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(mon.err(), "TNC is on COM1:9600,n,8,1\n" + std::string(65536, 'x') + "\n" + told);
}

// The fields reach the environment without C1 controls, raw or in UTF-8,
// which an 8-bit terminal would act on when a script echoes them.
TEST(OnWatchFaults, TheVariablesCarryNoC1Controls) {
  // The DX call of a spot that is read is letters, digits and slashes: the
  // controls come in the spotter and the comment.
  const std::string line = spot(
      "Q1\xc2\x9b\x9b"
      "AB",
      "14025.0", "Q9X",
      "CQ \x9b"
      "32m",
      "1200Z");
  MonitorRun run(MonitorRun::Setup()
                     .with_raw(ded_stream({line}))
                     .with_sim(ded_sim({"--fast"}))
                     .with_args({"--log-spots", "DX.LOG", "--no-sound", "--watch", "rare.txt",
                                 "--on-watch", "record.sh"})
                     .without_terminal()
                     .deferred());
  write_file(run / "rare.txt", "* 20m\n");
  write_program(run / "record.sh", kRecorder);
  run.start();
  Unattended& mon = *run.unattended;
  const std::string want = recorded("Q9X", "14025.0", "Q1AB", "20m", "1200Z", line + "\n");
  EXPECT_TRUE(file_holds(mon, run / "runs.txt",
                         [&](const std::string& s) { return s.size() >= want.size(); }))
      << "status " << mon.status().value_or(-1) << ", stderr: " << test::shown(mon.err());
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);
  EXPECT_EQ(read_file(run / "runs.txt"), want) << test::shown(read_file(run / "runs.txt"));
}

// A standard error that takes nothing holds the end up for a second at most:
// the lines held for it are dropped, and the monitor ends.
TEST(OnWatchFaults, AStandardErrorThatIsNotReadHoldsTheEndUpOneSecondAtMost) {
  const std::vector<std::string> texts = alternating(40);
  MonitorRun run(MonitorRun::Setup()
                     .with_traffic(traffic_file(texts))
                     .with_sim(ded_sim({"--lps", "4"}))
                     .deferred());
  write_file(run / "rare.txt", "VP8*\n");
  run.setup.args = {"--watch", "rare.txt"};
  run.setup.hold_stderr = true;
  ASSERT_TRUE(run.start_monitoring(logs_to("", "DX.LOG")));
  Terminal& term = *run.mon;
  const std::vector<std::string> shown = shown_lines(texts);
  ASSERT_TRUE(term.wait_text(shown[1].substr(0, 30))) << term.screen_text();
  // A line for standard error, held until the end.
  replace_file(run / "rare.txt", "3Y0J*\n* 11m\n");
  ASSERT_TRUE(term.wait_text(shown[24].substr(0, 30), 20s)) << term.screen_text();
  term.press("F10");
  const auto pressed = Clock::now();
  EXPECT_EQ(term.wait_exit(5s), 0) << term.screen_text();
  EXPECT_LT(Clock::now() - pressed, 3s);
}

// A list its permissions keep from being read names the user who may not
// read it, as the configuration file does; not "a read-only file".
TEST(WatchFileAtStart, AnUnreadableFileNamesTheUserWhoCannotReadIt) {
  MonitorRun run(MonitorRun::Setup().with_sim(ded_sim({"--fast"})).deferred());
  write_file(run / "rare.txt", "VP8*\n");
  ASSERT_EQ(::chmod((run / "rare.txt").c_str(), 0), 0);
  const std::string who = run_unprivileged(run);
  run.setup.headless = true;
  run.setup.args = {"--watch", "rare.txt", "--no-sound"};
  run.start();
  Unattended& mon = *run.unattended;
  EXPECT_EQ(mon.wait_exit(), 2);
  EXPECT_EQ(mon.err(), "zeq-mon: error 75: " + whole_path(run, "rare.txt") + " cannot be read by " +
                           who + " (its permissions, or those of its directory, do not let it)\n");
}

}  // namespace
}  // namespace zeq::e2e
