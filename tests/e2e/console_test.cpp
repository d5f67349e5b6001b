// End-to-end tests of the console platform on a real pseudo-terminal drawn
// by libvterm: the code-page glyphs and control bytes on the screen, row 25
// on short terminals, resizing, line entry, keys and the F10 trap, the
// signals that stand for Break, suspend and resume, a program started
// without a terminal, and program end waiting for queued tones. The
// console_probe program drives the platform one way per mode.
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "monitor_run.h"
#include "renderer.h"

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;

Options probe(const std::string& mode, int rows = 25, int cols = 80) {
  Options o;
  o.argv = {build_path("tests/console_probe"), mode};
  o.rows = rows;
  o.cols = cols;
  return o;
}

std::string pad(std::string utf8, int cells) {
  // Every glyph used here is one cell; count the UTF-8 lead bytes.
  int n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return utf8 + std::string(static_cast<std::size_t>(cells - n), ' ');
}

// The modes the harness gives a pseudo-terminal before any program touches
// it: those of a shell that only reads a line, which changes nothing.
termios pristine_modes() {
  Terminal t(Options{{"/bin/sh", "-c", "read x"}, {}, {}, 25, 80});
  return t.slave_termios();
}

::testing::AssertionResult same_modes(const termios& want, const termios& got) {
  if (want.c_iflag == got.c_iflag && want.c_oflag == got.c_oflag && want.c_cflag == got.c_cflag &&
      want.c_lflag == got.c_lflag) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << std::hex << "iflag " << got.c_iflag << " (want " << want.c_iflag << "), oflag "
         << got.c_oflag << " (" << want.c_oflag << "), cflag " << got.c_cflag << " ("
         << want.c_cflag << "), lflag " << got.c_lflag << " (" << want.c_lflag << ")";
}

bool canonical_echo(const termios& t) {
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

// Waits for a state that may change without any output (terminal modes, a
// process being stopped): wait_for rechecks only after output, so it is
// asked again every 20 ms until the deadline.
bool eventually(Terminal& t, const std::function<bool()>& ready, Millis timeout = 5s) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    t.wait_for([&](const Terminal&) { return ready(); }, 20ms);
  }
}

// The events of a run other than bells: drawing must cause none.
std::vector<std::string> non_bell_events(const Terminal& t) {
  std::vector<std::string> out;
  for (const auto& e : t.events()) {
    if (e != "bell") out.push_back(e);
  }
  return out;
}

// The glyph rows of the "glyphs" mode: row r holds bytes 16*(r-1) to
// 16*r-1, the bytes the printing rules act on left blank.
const std::vector<std::pair<int, std::string>>& glyph_rows() {
  static const std::vector<std::pair<int, std::string>> rows = {
      {1, " ☺☻♥♦♣♠ ◘     ♫☼"},  {2, "►◄↕‼¶§▬↨↑↓→←    "},  {3, " !\"#$%&'()*+,-./"},
      {8, "pqrstuvwxyz{|}~⌂"},  {9, "ÇüéâäàåçêëèïîìÄÅ"},  {12, "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"},
      {14, "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"}, {15, "αßΓπΣσµτΦΘΩδ∞φε∩"}, {16, "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0"},
  };
  return rows;
}

TEST(ConsoleScreen, ShowsEveryByteAsItsGlyphAndChangesNoMode) {
  Terminal t(probe("glyphs"));
  ASSERT_TRUE(t.shows("glyphs ready"));
  for (const auto& [r, glyphs] : glyph_rows()) {
    EXPECT_EQ(t.row(r), pad(glyphs, 80)) << "row " << r << "\n" << t.screen_text();
  }
  EXPECT_EQ(t.row(25), pad("ROW25 status line", 80));
  EXPECT_EQ(t.cell(16, 16).text, "\u00A0") << "0xFF is a no-break space, not a blank";
  for (int c = 1; c <= 16; ++c) {
    const Cell cell = t.cell(9, c);
    EXPECT_TRUE((cell.fg == -1 || cell.fg == 7) && (cell.bg == -1 || cell.bg == 0))
        << "light grey on black, column " << c << ": fg " << cell.fg << " bg " << cell.bg;
  }
  EXPECT_TRUE(non_bell_events(t).empty()) << non_bell_events(t).front();
  EXPECT_EQ(t.bells(), 0);
  EXPECT_FALSE(t.altscreen());
  EXPECT_FALSE(t.cursor_visible()) << "the cursor is hidden while a program runs";
  t.press("Enter");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(t.cursor_visible());
}

TEST(ConsoleScreen, ControlBytesMoveClearTabAndRing) {
  Terminal t(probe("controls"));
  ASSERT_TRUE(t.shows("controls ready"));
  struct Expect {
    int row, col;
    std::string text;
  };
  const Expect cases[] = {
      {1, 1, "H       B       C "},  // home overwrote A; tab stops 9 and 17
      {2, 1, "D "},                  // CR alone is a full line end
      {3, 1, "E "},                  // LF alone too
      {4, 1, "  "},                  // CR LF gives two line ends
      {5, 1, "F "},
      {10, 9, " MS N "},  // right twice; up twice from (12,11)
      {11, 9, "QP "},     // left twice from column 11
      {12, 9, " R "},
      {13, 9, " T "},
      {14, 9, "   "},
      {15, 9, "  U "},  // down twice from (13,11)
      {17, 72, " Z "},  // tab from 70 to 73
      {18, 1, "bel<> "},
      {22, 1, std::string(80, 'w')},
      {23, 1, std::string(80, ' ')},  // a full row then a line end leaves one empty row
      {24, 1, "after "},
  };
  for (const auto& e : cases) {
    EXPECT_EQ(t.text(e.row, e.col, static_cast<int>(e.text.size())), e.text)
        << "row " << e.row << " col " << e.col << "\n"
        << t.screen_text();
  }
  EXPECT_FALSE(t.locate("cleared")) << "form feed clears the screen\n" << t.screen_text();
  EXPECT_TRUE(t.wait_for([](const Terminal& s) { return s.bells() >= 1; }))
      << "BEL rings (here: the terminal bell for its note)";
  EXPECT_TRUE(non_bell_events(t).empty()) << non_bell_events(t).front();
  t.press("Enter");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(ConsoleScreen, ShortTerminalShowsRow25OnItsLastRow) {
  Terminal tall(probe("glyphs"));
  ASSERT_TRUE(tall.shows("glyphs ready"));
  const std::vector<std::string> full = tall.rows();

  Terminal t(probe("glyphs", 24, 80));
  ASSERT_TRUE(t.shows("ROW25"));
  std::vector<std::string> want(full.begin(), full.begin() + 23);
  want.push_back(full[24]);
  EXPECT_TRUE(t.wait_for([&](const Terminal& s) { return s.rows() == want; })) << t.screen_text();
  EXPECT_TRUE(non_bell_events(t).empty()) << non_bell_events(t).front();
}

TEST(ConsoleScreen, ResizeRedrawsAtTheNewSize) {
  Terminal t(probe("glyphs"));
  ASSERT_TRUE(t.shows("glyphs ready"));
  const std::vector<std::string> full = t.rows();
  struct Size {
    int rows, cols;
  };
  for (const Size size : {Size{24, 80}, Size{30, 100}, Size{25, 60}, Size{25, 80}}) {
    std::vector<std::string> want;
    const int window = std::min(size.rows - 1, 24);
    for (int r = 0; r < window; ++r) want.push_back(full[static_cast<std::size_t>(r)]);
    want.push_back(full[24]);
    while (static_cast<int>(want.size()) < size.rows) want.push_back(std::string(80, ' '));
    for (auto& row : want) {
      // Cut to the width, or widen with blanks; the glyph rows hold one
      // cell per code point.
      std::string cut;
      int cells = 0;
      for (std::size_t i = 0; i < row.size() && cells < size.cols; ++cells) {
        std::size_t len = 1;
        while (i + len < row.size() && (static_cast<unsigned char>(row[i + len]) & 0xC0) == 0x80)
          ++len;
        cut += row.substr(i, len);
        i += len;
      }
      row = pad(cut, size.cols);
    }
    t.resize(size.rows, size.cols);
    EXPECT_TRUE(t.wait_for([&](const Terminal& s) { return s.rows() == want; }))
        << size.rows << "x" << size.cols << "\n"
        << t.screen_text();
  }
  EXPECT_TRUE(non_bell_events(t).empty()) << non_bell_events(t).front();
  t.press("Enter");
  EXPECT_EQ(t.wait_exit(), 0);
}

// The signals that stand for Break end a program blocked in a key wait at
// once, with status 0 and the terminal as it was before.
TEST(ConsoleBreak, SignalsEndAWaitAndRestoreTheTerminal) {
  const termios before = pristine_modes();
  ASSERT_TRUE(canonical_echo(before));
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    Terminal t(probe("wait"));
    ASSERT_TRUE(t.shows("waiting"));
    ASSERT_FALSE(canonical_echo(t.slave_termios())) << "raw mode while the program runs";
    ASSERT_FALSE(t.cursor_visible());
    t.signal(sig);
    EXPECT_EQ(t.wait_exit(2s), 0);
    const termios after = t.slave_termios();
    EXPECT_TRUE(canonical_echo(after));
    EXPECT_TRUE(same_modes(before, after));
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_TRUE(t.locate("waiting")) << "the screen is left as it was\n" << t.screen_text();
  }
}

TEST(ConsoleBreak, SuspendHandsTheTerminalBackAndResumeRetakesIt) {
  const termios before = pristine_modes();
  Terminal t(probe("job"));
  ASSERT_TRUE(t.shows("waiting pid "));
  const auto at = t.locate("waiting pid ");
  const pid_t child = std::stoi(t.text(at->first, at->second + 12, 10));
  ASSERT_GT(child, 0);
  const auto stopped = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "T";
  };

  ASSERT_EQ(::kill(child, SIGTSTP), 0);
  EXPECT_TRUE(eventually(t, stopped)) << "SIGTSTP stops the program";
  EXPECT_TRUE(eventually(t, [&] { return same_modes(before, t.slave_termios()); }))
      << same_modes(before, t.slave_termios()).message();
  EXPECT_TRUE(eventually(t, [&] { return t.cursor_visible(); }))
      << "the cursor is shown while stopped";

  const std::size_t mark = t.output().size();
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  EXPECT_TRUE(eventually(t,
                         [&] {
                           return !stopped() && !canonical_echo(t.slave_termios()) &&
                                  !t.cursor_visible() &&
                                  t.output().find("\x1b[2J", mark) != std::string::npos &&
                                  t.locate("waiting pid");
                         }))
      << "after SIGCONT raw mode and the screen come back\n"
      << t.screen_text();

  ASSERT_EQ(::kill(child, SIGTERM), 0);
  EXPECT_EQ(t.wait_exit(2s), 0);
  EXPECT_TRUE(same_modes(before, t.slave_termios()));
}

TEST(ConsoleStart, WithoutATerminalTheProgramSaysSoAndFails) {
  // The monitor could run without one, given its answers: without them it
  // refuses as a wrong command line does.
  // Standard input is /dev/null; standard error joins standard output.
  const std::vector<std::string> joined = {"/bin/sh", "-c", "exec \"$0\" 2>&1"};
  {
    SCOPED_TRACE("zeq-mon");
    MonitorRun run(MonitorRun::Setup()
                       .with_config(std::nullopt)
                       .without_tnc()
                       .under(joined)
                       .without_terminal());
    Unattended& p = *run.unattended;
    ASSERT_TRUE(p.wait_for([&] { return p.out().find('\n') != std::string::npos; })) << p.out();
    EXPECT_NE(lines_of(p.out()).front().find("terminal"), std::string::npos) << p.out();
    EXPECT_EQ(p.wait_exit(), 2);
    EXPECT_TRUE(std::filesystem::is_empty(run.dir.path())) << "nothing is created";
  }
  {
    SCOPED_TRACE("zeq-cfg");
    TempDir dir;
    std::vector<std::string> argv = joined;
    argv.push_back(build_path("zeq-cfg"));
    Process p(argv, {}, dir.path());
    const auto line = p.read_line();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("terminal"), std::string::npos) << *line;
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is created";
  }
}

// ---------------------------------------------------------------------------
// Line entry

TEST(ConsoleLineEntry, EchoesAndEditsOnTheScreen) {
  Terminal t(probe("echo"));
  ASSERT_TRUE(t.shows("Type> "));
  EXPECT_TRUE(t.wait_for([](const Terminal& s) { return s.cursor_visible(); }))
      << "the cursor shows during line entry";
  struct Step {
    std::string keys;
    std::string row1;  // what row 1 shows afterwards
    int cursor_col;
  };
  const Step steps[] = {
      {"hello", "Type> hello", 12},
      {Terminal::key("Backspace"), "Type> hell", 11},
      {Terminal::key("Left"), "Type> hel", 10},
      {"p me", "Type> help me", 14},
      {Terminal::key("Esc"), "Type>", 7},  // the whole line goes, on the screen too
      {"ok\x03", "Type> ok♥", 10},         // Ctrl+C is an ordinary key
      {"\x08"
       "!",
       "Type> ok!", 10},
  };
  for (const auto& step : steps) {
    t.send(step.keys);
    const std::string want = pad(step.row1, 80);
    EXPECT_TRUE(t.wait_for([&](const Terminal& s) {
      return s.row(1) == want && s.cursor_row() == 1 && s.cursor_col() == step.cursor_col;
    })) << "after "
        << step.row1 << "\n"
        << t.screen_text();
  }
  t.press("Enter");
  ASSERT_TRUE(t.shows("echo done"));
  EXPECT_EQ(t.row(2), pad("LEN 3", 80));
  EXPECT_EQ(t.row(3), pad("[ok!]", 80));
  EXPECT_FALSE(t.cursor_visible()) << "hidden again after line entry";
  t.signal(SIGTERM);
  EXPECT_EQ(t.wait_exit(2s), 0);
}

// The screen's rows, for golden screens: `top` from row 1, blank below.
std::vector<std::string> screen_of(std::vector<std::string> top) {
  top.resize(25);
  for (auto& row : top) row = pad(row, 80);
  return top;
}

// Erasing walks back across the row end and across the scroll that the
// entry caused: the screen shows exactly the text entered at every step,
// and the next key lands right after it.
TEST(ConsoleLineEntry, ErasesBackAcrossTheRowEndAndTheScroll) {
  Terminal t(probe("echo-low"));
  ASSERT_TRUE(t.wait_for([](const Terminal& s) { return s.row(24) == pad("Type>", 80); }));
  std::string typed;
  for (int i = 0; i < 80; ++i) typed += static_cast<char>('a' + i % 26);
  struct Step {
    std::string keys;
    std::vector<std::string> rows;  // rows 20 to 25
    int cursor_row, cursor_col;
  };
  const Step steps[] = {
      // 74 fill row 24, the wrap scrolls the window, 6 go on on row 24.
      {typed, {"", "", "", "Type> " + typed.substr(0, 74), typed.substr(74), ""}, 24, 7},
      {std::string(7, '\x7f'), {"", "", "", "Type> " + typed.substr(0, 73), "", ""}, 23, 80},
      {"!", {"", "", "", "Type> " + typed.substr(0, 73) + "!", "", ""}, 23, 80},
      {"?", {"", "", "", "Type> " + typed.substr(0, 73) + "!", "?", ""}, 24, 2},
      {Terminal::key("Left") + Terminal::key("Left") + Terminal::key("Left"),
       {"", "", "", "Type> " + typed.substr(0, 72), "", ""},
       23,
       79},
      {Terminal::key("Esc"), {"", "", "", "Type>", "", ""}, 23, 7},
      {"ok", {"", "", "", "Type> ok", "", ""}, 23, 9},
  };
  for (const auto& step : steps) {
    t.send(step.keys);
    std::vector<std::string> want(step.rows);
    for (auto& row : want) row = pad(row, 80);
    EXPECT_TRUE(t.wait_for([&](const Terminal& s) {
      for (int r = 20; r <= 25; ++r) {
        if (s.row(r) != want[static_cast<std::size_t>(r - 20)]) return false;
      }
      return s.cursor_row() == step.cursor_row && s.cursor_col() == step.cursor_col;
    })) << "after "
        << step.rows[3] << "\n"
        << t.screen_text();
  }
  t.press("Enter");
  ASSERT_TRUE(t.shows("echo done"));
  // Enter's line end and the lines after it scroll the window on.
  std::vector<std::string> after(20, "");
  after.insert(after.end(), {"Type> ok", "LEN 2", "[ok]", "echo done"});
  EXPECT_EQ(t.rows(), screen_of(after));
}

// Ctrl+J is an ordinary key: stored, and echoed as the line end it is on the
// screen; erasing it goes back to the end of the text before it. Only Enter
// ends the entry.
TEST(ConsoleLineEntry, CtrlJIsStoredAndEchoedAsALineEnd) {
  Terminal t(probe("echo"));
  ASSERT_TRUE(t.shows("Type> "));
  t.send("ab\ncd");
  EXPECT_TRUE(t.wait_for([](const Terminal& s) {
    return s.row(1) == pad("Type> ab", 80) && s.row(2) == pad("cd", 80) && s.cursor_row() == 2 &&
           s.cursor_col() == 3;
  })) << t.screen_text();
  t.send("\x7f\x7f\x7f");
  EXPECT_TRUE(t.wait_for([](const Terminal& s) {
    return s.row(1) == pad("Type> ab", 80) && s.row(2) == pad("", 80) && s.cursor_row() == 1 &&
           s.cursor_col() == 9;
  })) << t.screen_text();
  t.send("\nz");
  t.press("Enter");
  ASSERT_TRUE(t.shows("echo done"));
  EXPECT_EQ(t.rows(), screen_of({"Type> ab", "z", "LEN 4", "[ab", "z]", "echo done"}));
}

TEST(ConsoleLineEntry, HoldsAtMost255Characters) {
  Terminal t(probe("echo"));
  ASSERT_TRUE(t.shows("Type> "));
  // 255 are held; the rest are ignored until Backspace makes room.
  t.send(std::string(255, 'a') + "bbb");
  t.press("Backspace");
  t.send("z");
  const std::string line = std::string(254, 'a') + "z";
  const std::string echoed = pad("Type> " + line, 320);
  const auto joined = [](const Terminal& s, int from, int count) {
    std::string out;
    for (int r = from; r < from + count; ++r) out += s.row(r);
    return out;
  };
  EXPECT_TRUE(t.wait_for([&](const Terminal& s) { return joined(s, 1, 4) == echoed; }))
      << t.screen_text();
  t.press("Enter");
  ASSERT_TRUE(t.shows("echo done"));
  EXPECT_EQ(t.row(5), pad("LEN 255", 80));
  EXPECT_EQ(joined(t, 6, 4), pad("[" + line + "]", 320));
}

// Names beginning with a device name open that device: SCRN: prints through
// the screen's rules (its CR LF line end is two line ends, so an empty row
// follows the line), KYBD: reads typed items, NULL: swallows; the channel
// table refuses a wrong mode (54), a channel open twice (55) and a channel
// that is not open or not a channel number (52).
TEST(ConsoleDevices, DeviceNamesAndChannelErrors) {
  Terminal t(probe("devices"));
  ASSERT_TRUE(t.shows("channel-0 error 52"));
  t.send("abc,");
  ASSERT_TRUE(t.shows("devices done"));
  const char* expected[] = {
      "via SCRN:",
      "",
      "scrn ok",
      "scrn-read error 54",
      "kybd-append error 54",
      "null ok",
      "twice error 55",
      "not-open error 52",
      "channel-0 error 52",
      "item [abc]",
      "kybd ok",
      "devices done",
  };
  for (int r = 1; r <= 12; ++r) {
    EXPECT_EQ(t.row(r), pad(expected[r - 1], 80)) << "row " << r << "\n" << t.screen_text();
  }
  t.press("Enter");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(ConsoleLineEntry, EnterAloneGivesAnEmptyLine) {
  Terminal t(probe("echo"));
  ASSERT_TRUE(t.shows("Type> "));
  t.press("Enter");
  ASSERT_TRUE(t.shows("echo done"));
  EXPECT_EQ(t.row(1), pad("Type>", 80));
  EXPECT_EQ(t.row(2), pad("LEN 0", 80));
  EXPECT_EQ(t.row(3), pad("[]", 80));
}

// ---------------------------------------------------------------------------
// Keys and the F10 trap

TEST(ConsoleKeys, TerminalKeysArriveInTheConsoleForm) {
  Terminal t(probe("keys"));
  ASSERT_TRUE(t.shows("keys ready"));
  struct Case {
    std::string name;
    std::string hex;
  };
  const Case cases[] = {
      {"F10", "00 44"},    {"Shift-F10", "00 5D"}, {"Ctrl-F10", "00 67"}, {"Alt-F10", "00 71"},
      {"F1", "00 3B"},     {"Esc", "1B"},          {"Ctrl-C", "03"},      {"Enter", "0D"},
      {"Backspace", "08"}, {"Left", "00 4B"},      {"Up", "00 48"},       {"Ctrl-A", "01"},
  };
  int row = 2;
  for (const auto& c : cases) {
    // One key at a time: a lone Esc must come out without a key after it.
    t.press(c.name);
    const std::string want = pad("KEY " + c.hex, 80);
    EXPECT_TRUE(t.wait_for([&](const Terminal& s) { return s.row(row) == want; }))
        << c.name << "\n"
        << t.screen_text();
    ++row;
  }
  EXPECT_FALSE(t.exit_status()) << "Ctrl+C raises no signal";
  t.send("q");
  ASSERT_TRUE(t.shows("keys done"));
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(ConsoleKeys, ArmedTrapTakesEveryF10FormOutOfTheKeyStream) {
  for (const char* form : {"F10", "Shift-F10", "Ctrl-F10", "Alt-F10"}) {
    SCOPED_TRACE(form);
    Terminal t(probe("f10"));
    ASSERT_TRUE(t.shows("armed"));
    // F10 ends a wait of an hour; the key typed before it stays, F10 does not.
    t.send("a" + Terminal::key(form));
    EXPECT_TRUE(t.shows("F10!"));
    EXPECT_TRUE(t.shows("TYPED 61 END"));
    EXPECT_EQ(t.wait_exit(), 0);
  }
}

// Break and F10 at each kind of await of a sequence (console_probe's
// "await-KIND", F10 armed). Break (SIGTERM) ends the sequence where it
// waits, with status 0, nothing after the await run, and the terminal handed
// back; at the end's own wait for its notes Break ends only that wait, and
// the status is the end's (3). F10 ends a delay (and the read of the TNC
// link, driven by the monitor's tests); at every other await it stays
// pending, taken out of the key stream, and what the await waits for still
// ends it (a key, a line, an item: "ab" and Enter) or Break does (a note
// behind a full tone queue, the end).
struct AwaitCase {
  const char* kind;
  bool f10_ends;
  const char* then_send;  // what ends it after F10; none: only Break does
  const char* returned;   // what the probe shows once the await returned
  int break_status;
};

const AwaitCase await_cases[] = {
    {"key", false, "k", "returned key [6B] F10 pending", 0},
    {"line", false, "ab\r", "returned line [ab] F10 pending", 0},
    {"item", false, "ab\r", "returned item [ab] F10 pending", 0},
    {"delay", true, nullptr, "returned delay [] F10 pending", 0},
    {"note", false, nullptr, nullptr, 0},
    {"end", false, nullptr, nullptr, 3},
};

TEST(ConsoleAwaits, BreakAndF10AtEachKindOfAwaitEndTheSequenceAsBefore) {
  for (const AwaitCase& c : await_cases) {
    const std::string awaiting = std::string("awaiting ") + c.kind;
    {
      SCOPED_TRACE(std::string(c.kind) + ": Break");
      Terminal t(probe(std::string("await-") + c.kind));
      ASSERT_TRUE(t.shows(awaiting));
      t.signal(SIGTERM);
      EXPECT_EQ(t.wait_exit(5s), c.break_status);
      EXPECT_TRUE(t.cursor_visible());
      EXPECT_FALSE(t.locate("returned")) << t.screen_text();
    }
    {
      SCOPED_TRACE(std::string(c.kind) + ": F10");
      Terminal t(probe(std::string("await-") + c.kind));
      ASSERT_TRUE(t.shows(awaiting));
      t.press("F10");
      if (!c.f10_ends && c.then_send) t.send(c.then_send);
      if (c.returned) {
        EXPECT_TRUE(t.shows(c.returned)) << t.screen_text();
      }
      t.signal(SIGTERM);
      EXPECT_EQ(t.wait_exit(5s), c.returned ? 0 : c.break_status);
      if (!c.returned) {
        EXPECT_FALSE(t.locate("returned")) << t.screen_text();
      }
    }
  }
}

// The loop is entered once, from main: a sequence that enters it again is
// a fault of the program, which is told and ends it (abort), the terminal
// handed back by the crash handler.
TEST(ConsoleAwaits, TheLoopRefusesToBeEnteredFromInsideItself) {
  Options o = probe("reenter");
  o.stderr_pipe = true;
  Terminal t(o);
  ASSERT_TRUE(t.shows("entering again on a key"));
  t.send("k");
  EXPECT_EQ(t.wait_exit(5s), 128 + SIGABRT);
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_NE(t.error_output().find("entered from inside itself"), std::string::npos)
      << t.error_output();
}

// ---------------------------------------------------------------------------
// Program end

TEST(ConsoleEnd, WaitsForQueuedTones) {
  Terminal t(probe("tones"));
  ASSERT_TRUE(t.shows("queued"));
  const auto queued = Clock::now();
  EXPECT_EQ(t.wait_exit(10s), 0);
  const auto took = Clock::now() - queued;
  // Three notes of 10 ticks are 1.65 s; they were queued just before "queued".
  EXPECT_GE(took, 1300ms) << "program end returned before the notes had played";
  if (!std::filesystem::exists("/dev/snd")) {
    EXPECT_EQ(t.bells(), 3) << "without a sound device each note rings the terminal";
  }
  EXPECT_TRUE(t.cursor_visible());
}

// How many bytes one new 80-character line at the bottom of a full window
// costs: the window scrolls on the terminal instead of being redrawn.
TEST(ConsoleScreen, OneNewBottomLineCostsOneLineOfBytes) {
  Terminal t(probe("scroll"));
  ASSERT_TRUE(t.shows("scroll ready"));
  constexpr int lines = 8;
  std::vector<std::size_t> marks;
  for (int n = 1; n <= lines; ++n) {
    marks.push_back(t.output().size());
    t.send("x");
    const std::string prefix = "line " + std::to_string(n) + " ";
    ASSERT_TRUE(t.wait_for([&](const Terminal& s) { return s.row(24).rfind(prefix, 0) == 0; }))
        << t.screen_text();
  }
  std::string deltas;
  for (int n = 1; n < lines; ++n) {
    deltas += " " + std::to_string(marks[static_cast<std::size_t>(n)] -
                                   marks[static_cast<std::size_t>(n - 1)]);
  }
  const double average = static_cast<double>(marks.back() - marks.front()) / (lines - 1);
  std::printf("bytes per new bottom line:%s (average %.1f)\n", deltas.c_str(), average);
  RecordProperty("bytes_per_bottom_line", std::to_string(average));
  EXPECT_LT(average, 400) << "each line must not redraw the window";
  EXPECT_EQ(t.row(25), pad("status line of the scroll probe", 80)) << "row 25 never scrolls";
  EXPECT_EQ(t.row(16), pad("scroll ready", 80));
  EXPECT_EQ(t.row(15), pad("fill 24", 80));
  EXPECT_EQ(t.row(1), pad("fill 10", 80));
}

// Lines printed back to back are drawn together, but a program busy outside
// any wait still shows all but the last few changes, and the rest appear at
// the end.
TEST(ConsoleScreen, LinesPrintedWhileBusyReachTheScreenWithinABound) {
  Terminal t(probe("busy"));
  const auto shown_number = [](const Terminal& s) {
    const std::string row = s.row(23);
    return row.rfind("busy ", 0) == 0 ? std::stoi(row.substr(5)) : 0;
  };
  // Two changes a line: a print and its line end.
  const int behind = max_unshown_changes / 2;
  ASSERT_TRUE(t.wait_for([&](const Terminal& s) { return shown_number(s) >= 200 - behind; }))
      << t.screen_text();
  t.signal(SIGTERM);
  EXPECT_EQ(t.wait_exit(2s), 0);
  EXPECT_EQ(t.row(23), pad("busy 200", 80)) << t.screen_text();
  EXPECT_EQ(t.row(1), pad("busy 178", 80));
}

}  // namespace
}  // namespace zeq::e2e
