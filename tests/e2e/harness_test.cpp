// Tests of the end-to-end harness itself, with /bin/sh and standard tools as
// the programs: if the harness misreads the screen, loses output, mangles
// keys or misses an exit, every end-to-end test above it would lie.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;

Options sh(std::string script, int rows = 25, int cols = 80) {
  Options o;
  o.argv = {"/bin/sh", "-c", std::move(script)};
  o.rows = rows;
  o.cols = cols;
  return o;
}

std::string pad(std::string s, size_t cells) {
  return s + std::string(cells - s.size(), ' ');
}

// A process id that has been reaped is gone; a live or zombie one is not.
bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(Terminal, DrawsTextIntoFullWidthRows) {
  Terminal t(sh("printf 'hello\\r\\n  world\\342\\226\\221!'; read x", 5, 20));
  ASSERT_TRUE(t.shows("world░!"));
  EXPECT_EQ(t.row(1), pad("hello", 20));
  EXPECT_EQ(t.row(2), "  world░!" + std::string(11, ' '));
  EXPECT_EQ(t.row(5), std::string(20, ' '));
  EXPECT_EQ(t.rows().size(), 5u);
  EXPECT_EQ(t.locate("░!"), (std::pair{2, 8}));
  EXPECT_EQ(t.text(2, 8, 3), "░! ");
  EXPECT_FALSE(t.locate("absent"));
  EXPECT_THROW(t.row(6), std::out_of_range);
  EXPECT_THROW(t.row(0), std::out_of_range);
}

TEST(Terminal, ReportsCursorPositionAndVisibility) {
  Terminal t(sh("printf '\\033[5;10HX\\033[?25l'; read x"));
  ASSERT_TRUE(t.wait_for([](const Terminal& s) { return !s.cursor_visible(); })) << t.screen_text();
  EXPECT_EQ(t.text(5, 10, 1), "X");
  EXPECT_EQ(t.cursor_row(), 5);
  EXPECT_EQ(t.cursor_col(), 11);
  EXPECT_TRUE(t.events().empty()) << "cursor visibility is not an event: " << t.events().front();
  Terminal shown(sh("printf '\\033[?25l\\033[?25hY'; read x"));
  ASSERT_TRUE(shown.shows("Y"));
  EXPECT_TRUE(shown.cursor_visible());
}

TEST(Terminal, RecordsTitleAndBellsSeparately) {
  // The title's BEL terminator must not count as a bell.
  Terminal t(sh("printf '\\033]0;Spot monitor\\007A\\007B'; read x"));
  ASSERT_TRUE(t.shows("AB"));
  EXPECT_TRUE(t.has_event("title=Spot monitor"));
  EXPECT_EQ(t.bells(), 1);
  EXPECT_EQ(std::count(t.events().begin(), t.events().end(), "bell"), 1);
}

TEST(Terminal, RecordsAlternateScreenAndRestoresThePrimary) {
  Terminal t(
      sh("printf 'primary'; read x; printf '\\033[?1049h\\033[Halt'; read x; "
         "printf '\\033[?1049l'; read x"));
  ASSERT_TRUE(t.shows("primary"));
  t.press("Enter");
  ASSERT_TRUE(t.shows("alt"));
  EXPECT_TRUE(t.altscreen());
  EXPECT_FALSE(t.locate("primary"));
  t.press("Enter");
  ASSERT_TRUE(t.wait_for([](const Terminal& s) { return !s.altscreen(); })) << t.screen_text();
  EXPECT_TRUE(t.locate("primary")) << t.screen_text();
  EXPECT_EQ(t.events(), (std::vector<std::string>{"altscreen=1", "altscreen=0"}));
}

struct ColourCase {
  const char* sgr;
  bool coloured;
};

class Colour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Colour, RecordsOnlyColoursBeyondGreyOnBlack) {
  Terminal t(sh(std::string("printf '\\033[") + GetParam().sgr + "mZ\\033[0m.'; read x"));
  ASSERT_TRUE(t.shows("Z."));
  EXPECT_EQ(t.has_event("colour"), GetParam().coloured) << GetParam().sgr;
}

INSTANTIATE_TEST_SUITE_P(Sgr, Colour,
                         ::testing::Values(ColourCase{"0", false}, ColourCase{"37;40", false},
                                           ColourCase{"7", false}, ColourCase{"1", false},
                                           ColourCase{"30;47", false}, ColourCase{"31", true},
                                           ColourCase{"44", true}, ColourCase{"97", true},
                                           ColourCase{"38;5;196", true},
                                           ColourCase{"38;2;10;200;30", true}));

TEST(Terminal, CellCarriesAttributesAndColours) {
  Terminal t(sh("printf '\\033[1;7;31mR\\033[0m\\033[38;5;208;44mO\\033[0mn'; read x"));
  ASSERT_TRUE(t.shows("ROn"));
  Cell r = t.cell(1, 1), o = t.cell(1, 2), n = t.cell(1, 3);
  EXPECT_EQ(r.text, "R");
  EXPECT_TRUE(r.bold);
  EXPECT_TRUE(r.reverse);
  EXPECT_EQ(r.fg, 1);
  EXPECT_EQ(o.fg, 208);
  EXPECT_EQ(o.bg, 4);
  EXPECT_FALSE(n.bold);
  EXPECT_EQ(n.fg, -1);
  EXPECT_EQ(n.bg, -1);
  EXPECT_TRUE(t.has_event("colour fg=1 bg=default"));
  EXPECT_TRUE(t.has_event("colour fg=208 bg=4"));
}

TEST(Terminal, WaitForTimesOutWithoutOutput) {
  Terminal t(sh("read x"));
  auto start = Clock::now();
  EXPECT_FALSE(t.wait_text("never shown", 300ms));
  auto took = Clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);  // bounded: the wait ends at its deadline, not at the program's end
  EXPECT_FALSE(t.wait_exit(100ms));
  EXPECT_FALSE(t.exit_status());
}

TEST(Terminal, WaitForGivesUpOnceTheProgramHasEnded) {
  Terminal t(sh("printf bye"));
  auto start = Clock::now();
  EXPECT_FALSE(t.wait_text("never shown", 60s));
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_TRUE(t.locate("bye"));
}

struct ExitCase {
  const char* script;
  int status;
};

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, IsReportedAfterTheLastOutput) {
  Terminal t(sh(GetParam().script));
  EXPECT_EQ(t.wait_exit(), GetParam().status);
  EXPECT_EQ(t.exit_status(), GetParam().status);
  // Output written just before the end is drawn without any further wait.
  EXPECT_TRUE(t.locate("last words")) << t.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Programs, ExitStatus,
                         ::testing::Values(ExitCase{"printf 'last words'", 0},
                                           ExitCase{"printf 'last words'; exit 3", 3},
                                           ExitCase{"printf 'last words'; kill -TERM $$", 128 + 15},
                                           ExitCase{"printf 'last words'; kill -KILL $$",
                                                    128 + 9}));

TEST(Terminal, SignalEndsTheProgram) {
  Terminal t(sh("echo ready; read x"));
  ASSERT_TRUE(t.shows("ready"));
  t.signal(SIGKILL);
  EXPECT_EQ(t.wait_exit(), 128 + SIGKILL);
  EXPECT_NO_THROW(t.signal(SIGTERM));  // already reaped: nothing to do
}

TEST(Terminal, DeliversTypedKeysThroughTheLineDiscipline) {
  Terminal t(sh("read x; echo got:$x."));
  t.send("abd");
  t.press("Backspace");
  t.send("c");
  t.press("Enter");
  ASSERT_TRUE(t.shows("got:abc."));
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Terminal, RawModeDeliversKeyBytesUnchanged) {
  // od shows the bytes exactly as they reached the program.
  Terminal t(
      sh("stty raw -echo; echo ready; dd bs=1 count=10 2>/dev/null | od -An -tx1; "
         "read x"));
  ASSERT_TRUE(t.shows("ready"));
  termios raw = t.slave_termios();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  t.press("F10");
  t.press("Up");
  t.press("Enter");
  t.press("Ctrl-C");  // a byte like any other: raw mode has signals off
  ASSERT_TRUE(t.shows("1b 5b 32 31 7e 1b 5b 41 0d 03"));
  EXPECT_FALSE(t.exit_status());
}

TEST(Terminal, StaysResponsiveWhileTheProgramFloodsTheScreen) {
  Terminal t(sh("yes flood"));
  ASSERT_TRUE(t.shows("flood"));
  auto start = Clock::now();
  EXPECT_FALSE(t.wait_text("never shown", 300ms));
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Terminal, SendKeepsReadingSoAnEchoingProgramCannotDeadlockIt) {
  // head copies its input to the pty while we are still writing: unless send
  // drains the output meanwhile both sides block on full buffers.
  Terminal t(sh("stty raw -echo; echo ready; head -c 200000"));
  ASSERT_TRUE(t.shows("ready"));
  t.send(std::string(200000, 'x'));
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(std::count(t.output().begin(), t.output().end(), 'x'), 200000);
}

// A terminal that stops reading, as a frozen one: the program's output stays
// in the pty (and its writes block once that is full) until reading resumes.
TEST(Terminal, StoppedReadingLeavesTheOutputUnreadUntilResumed) {
  Terminal t(
      sh("echo ready; read x; head -c 200000 /dev/zero | tr '\\0' x; echo; echo done; read y"));
  ASSERT_TRUE(t.shows("ready"));
  t.stop_reading();
  const std::size_t before = t.output().size();
  t.send("go\r");
  EXPECT_FALSE(t.wait_text("done", 300ms));
  EXPECT_EQ(t.output().size(), before);
  t.resume_reading();
  EXPECT_TRUE(t.shows("done"));
  EXPECT_EQ(std::count(t.output().begin(), t.output().end(), 'x'), 200000);
  t.send("\r");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Terminal, WaitExitWhileNotReadingSeesTheEndAndReadsNothing) {
  Terminal t(sh("echo ready; read x; exit 3"));
  ASSERT_TRUE(t.shows("ready"));
  t.stop_reading();
  const std::size_t before = t.output().size();
  t.send("\r");
  EXPECT_EQ(t.wait_exit(), 3);
  EXPECT_EQ(t.output().size(), before);
  EXPECT_FALSE(t.wait_text("never", 0ms));
}

TEST(Terminal, DefaultModesAreCanonicalWithEcho) {
  Terminal t(sh("echo ready; read x"));
  ASSERT_TRUE(t.shows("ready"));
  termios modes = t.slave_termios();
  EXPECT_NE(modes.c_lflag & ICANON, 0u);
  EXPECT_NE(modes.c_lflag & ECHO, 0u);
  EXPECT_NE(modes.c_lflag & ISIG, 0u);
}

TEST(Terminal, AnswersDeviceQueriesLikeATerminal) {
  // A cursor position report query must be answered, or programs that ask
  // hang; the answer is read back raw and shown in hex.
  Terminal t(
      sh("stty raw -echo; printf '\\033[3;7H\\033[6n'; dd bs=1 count=6 2>/dev/null | "
         "od -An -c; read x"));
  ASSERT_TRUE(t.shows("[   3   ;   7   R")) << t.screen_text();
}

TEST(Terminal, ResizeDeliversSigwinchAndTheNewSize) {
  Terminal t(
      sh("trap 'echo winch; stty size' WINCH; echo ready; while :; do read x; done", 25, 80));
  ASSERT_TRUE(t.shows("ready"));
  t.resize(30, 100);
  ASSERT_TRUE(t.shows("30 100"));
  EXPECT_TRUE(t.locate("winch"));
  EXPECT_EQ(t.screen_rows(), 30);
  EXPECT_EQ(t.screen_cols(), 100);
  EXPECT_EQ(t.row(30).size(), 100u);
}

TEST(Terminal, StartsAtTheGivenSizeWithATerminalType) {
  Options o =
      sh("stty size; echo term=$TERM lines=${LINES-unset} foo=$FOO home=${HOME-unset}; "
         "pwd; read x",
         24, 90);
  TempDir dir;
  o.cwd = dir.path();
  o.env = {"FOO=bar", "HOME"};
  Terminal t(o);
  ASSERT_TRUE(t.shows("24 90"));
  ASSERT_TRUE(t.shows("term=xterm-256color lines=unset foo=bar home=unset"));
  // pwd's line may come in a later read than the lines before it.
  EXPECT_TRUE(t.shows(std::filesystem::canonical(dir.path()).string()));
}

TEST(Terminal, GivenTermReplacesTheDefault) {
  Options o = sh("echo term=$TERM; read x");
  o.env = {"TERM=vt100"};
  Terminal t(o);
  EXPECT_TRUE(t.shows("term=vt100"));
}

TEST(Terminal, RawOutputIsKept) {
  Terminal t(sh("printf 'a\\033[1mb'"));
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_NE(t.output().find("a\033[1mb"), std::string::npos);
}

TEST(Terminal, FailingStartThrows) {
  EXPECT_THROW(Terminal(Options{}), std::runtime_error);
  Options missing;
  missing.argv = {"/nonexistent/program"};
  EXPECT_THROW(Terminal{missing}, std::runtime_error);
  Options not_in_path;
  not_in_path.argv = {"no-such-program-anywhere"};
  EXPECT_THROW(Terminal{not_in_path}, std::runtime_error);
  Options bad_dir = sh("true");
  bad_dir.cwd = "/nonexistent/dir";
  EXPECT_THROW(Terminal{bad_dir}, std::runtime_error);
}

TEST(Terminal, DestructionKillsTheProgramAndItsChildren) {
  pid_t shell;
  int child = -1;
  {
    Terminal t(sh("sleep 300 & echo child=$!.; read x"));
    ASSERT_TRUE(t.shows("."));
    auto at = t.locate("child=");
    ASSERT_TRUE(at);
    shell = t.pid();
    // A pidfd outlives the destructor and becomes readable when the child ends
    // (a zombie waiting for init still answers kill(pid, 0)).
    child = static_cast<int>(
        ::syscall(SYS_pidfd_open, std::stoi(t.text(at->first, at->second + 6, 10)), 0));
    ASSERT_GE(child, 0);
    pollfd p{child, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 0) << "the background child should still run";
  }
  EXPECT_TRUE(gone(shell));
  pollfd p{child, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1);
  ::close(child);
}

struct KeyCase {
  const char* name;
  const char* bytes;
};

class Key : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Key, HasTheXtermBytes) {
  EXPECT_EQ(Terminal::key(GetParam().name), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Key,
    ::testing::Values(
        KeyCase{"Enter", "\r"}, KeyCase{"Esc", "\x1b"}, KeyCase{"Tab", "\t"},
        KeyCase{"Shift-Tab", "\x1b[Z"}, KeyCase{"Backspace", "\x7f"}, KeyCase{"Space", " "},
        KeyCase{"Up", "\x1b[A"}, KeyCase{"Down", "\x1b[B"}, KeyCase{"Right", "\x1b[C"},
        KeyCase{"Left", "\x1b[D"}, KeyCase{"Home", "\x1b[H"}, KeyCase{"End", "\x1b[F"},
        KeyCase{"PgUp", "\x1b[5~"}, KeyCase{"PgDn", "\x1b[6~"}, KeyCase{"Insert", "\x1b[2~"},
        KeyCase{"Delete", "\x1b[3~"}, KeyCase{"F1", "\x1bOP"}, KeyCase{"F4", "\x1bOS"},
        KeyCase{"F5", "\x1b[15~"}, KeyCase{"F6", "\x1b[17~"}, KeyCase{"F10", "\x1b[21~"},
        KeyCase{"F11", "\x1b[23~"}, KeyCase{"F12", "\x1b[24~"}, KeyCase{"Shift-F1", "\x1b[1;2P"},
        KeyCase{"Shift-F10", "\x1b[21;2~"}, KeyCase{"Alt-F10", "\x1b[21;3~"},
        KeyCase{"Ctrl-F10", "\x1b[21;5~"}, KeyCase{"Ctrl-Shift-F10", "\x1b[21;6~"},
        KeyCase{"Ctrl-Up", "\x1b[1;5A"}, KeyCase{"Ctrl-C", "\x03"}, KeyCase{"Ctrl-c", "\x03"},
        KeyCase{"Alt-x", "\x1bx"}, KeyCase{"Shift-a", "A"}, KeyCase{"q", "q"}));

TEST(Key, UnknownNamesThrow) {
  for (const char* name : {"", "F13", "Enterr", "Shift-", "Ctrl-1", "Hyper-F1", "Shift-1"}) {
    EXPECT_THROW(Terminal::key(name), std::invalid_argument) << name;
  }
}

TEST(Process, ReadsLinesThenEndOfFile) {
  Process p({"/bin/sh", "-c", "echo one; printf 'two\\r\\n'; printf three"});
  EXPECT_EQ(p.read_line(), "one");
  EXPECT_EQ(p.read_line(), "two");
  EXPECT_EQ(p.read_line(), "three");
  EXPECT_EQ(p.read_line(), std::nullopt);
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Process, PassesEnvironmentAndDirectory) {
  TempDir dir;
  Process p({"sh", "-c", "echo $GREETING; pwd; exit 4"}, {"GREETING=hello there"}, dir.path());
  EXPECT_EQ(p.read_line(), "hello there");
  EXPECT_EQ(p.read_line(), std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ(p.wait_exit(), 4);
}

TEST(Process, ReadLineTimesOutWhileSilent) {
  Process p({"/bin/sh", "-c", "echo first; exec sleep 300"});
  EXPECT_EQ(p.read_line(), "first");
  auto start = Clock::now();
  EXPECT_EQ(p.read_line(200ms), std::nullopt);
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(p.wait_exit(50ms), std::nullopt);
}

TEST(Process, SignalAndDestructionEndIt) {
  pid_t pid;
  {
    // SIGTERM is ignored, so only the destructor's SIGKILL after the grace ends it.
    Process p({"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 300"});
    EXPECT_EQ(p.read_line(), "ready");
    pid = p.pid();
  }
  EXPECT_TRUE(gone(pid));
  Process q({"/bin/sh", "-c", "echo ready; exec sleep 300"});
  EXPECT_EQ(q.read_line(), "ready");
  q.signal(SIGINT);
  EXPECT_EQ(q.wait_exit(), 128 + SIGINT);
}

TEST(Process, FailingStartThrows) {
  EXPECT_THROW(Process({}), std::runtime_error);
  EXPECT_THROW(Process({"/nonexistent/program"}), std::runtime_error);
}

TEST(Files, WaitFileSeesContentWrittenLater) {
  TempDir dir;
  std::string path = dir / "out.txt";
  Terminal t(sh("read x; printf 'part' > '" + path + "'; read x; printf ' done' >> '" + path +
                "'; read x"));
  EXPECT_FALSE(wait_file(
      path, [](const std::string&) { return true; }, 200ms));
  t.press("Enter");
  ASSERT_TRUE(wait_file(path, [](const std::string& s) { return s == "part"; }));
  t.press("Enter");
  ASSERT_TRUE(wait_file(path, [](const std::string& s) { return s == "part done"; }));
  EXPECT_EQ(read_file(path), "part done");
}

TEST(Files, ReadWriteAndTempDirRemoval) {
  std::string kept;
  {
    TempDir dir;
    kept = dir.path();
    write_file(dir / "a", std::string("x\0y", 3));
    EXPECT_EQ(read_file(dir / "a"), std::string("x\0y", 3));
    EXPECT_THROW(read_file(dir / "missing"), std::runtime_error);
    EXPECT_THROW(write_file(dir / "no/such/dir", "z"), std::runtime_error);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
}

}  // namespace
}  // namespace zeq::e2e
