// The end-to-end harness: runs a real program on a pseudo-terminal whose
// output is drawn by libvterm, so a test can type keys and read the screen
// exactly as a user at an xterm would; also runs helper programs with their
// stdout on a pipe, and gives tests fresh scratch directories and file waits.
// Every wait blocks in poll(2) with a deadline; nothing sleeps blindly.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zeq::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// A file of the build directory (where zeq-mon, zeq-cfg and tnc-sim are
// built) or of the source tree. Inline because the directories are compile
// definitions of the test executables, not of this library.
#if defined(ZEQ_BUILD_DIR) && defined(ZEQ_SOURCE_DIR)
inline std::string build_path(std::string_view name) {
  return std::string(ZEQ_BUILD_DIR) + "/" + std::string(name);
}
inline std::string source_path(std::string_view name) {
  return std::string(ZEQ_SOURCE_DIR) + "/" + std::string(name);
}
#endif

// Appends code point `c` to `out` as UTF-8: the cells libvterm holds, told
// as text.
void append_utf8(std::string& out, uint32_t c);

// Opens a pseudo-terminal's master, O_RDWR | O_NOCTTY | O_CLOEXEC and
// `flags` (O_NONBLOCK), for a test that plays the device on it, and names
// its slave in `slave`. -1 when there is none.
int open_pty_master(int flags, std::string& slave);

// Appends to `text` what the non-blocking `fd` holds now; `eof` once it
// has ended.
void read_available(int fd, std::string& text, bool& eof);

struct Options {
  std::vector<std::string> argv;  // argv[0] is searched in PATH when it holds no '/'
  // "K=V" sets K in the program's environment (inherited from the test);
  // a bare "K" removes it. TERM is xterm-256color and LC_ALL C.UTF-8 (the
  // terminal is UTF-8) unless set here; LINES and COLUMNS are removed unless
  // set here, so the program asks the terminal.
  std::vector<std::string> env;
  std::string cwd;  // empty: the test's working directory
  int rows = 25, cols = 80;
  // Standard error on a pipe of its own (Terminal::error_output()) instead of
  // the pty, so the screen holds only what the program drew.
  bool stderr_pipe = false;
  // With stderr_pipe: the pipe starts full and is not read until
  // Terminal::release_stderr(), so the program's first write to standard
  // error blocks, and a test sees the terminal as it was at that moment.
  bool hold_stderr = false;
};

// One screen cell as libvterm holds it.
struct Cell {
  std::string text;  // UTF-8; " " for a blank cell
  // -1 the terminal's default, 0-255 a palette index, 0x1000000|0xRRGGBB direct colour.
  int fg = -1, bg = -1;
  bool bold = false, underline = false, blink = false, reverse = false;
};

// The screen's ordinary text: light grey on black, not bold.
inline bool light_grey(const Cell& c) {
  return !c.bold && (c.fg == -1 || c.fg == 7) && (c.bg == -1 || c.bg == 0);
}
// High intensity, as a PC shows its attribute 0x0F: bright white on black,
// drawn either as palette colour 15 or as bold over the grey.
inline bool high_intensity(const Cell& c) {
  return (c.fg == 15 || (c.bold && (c.fg == -1 || c.fg == 7))) && (c.bg == -1 || c.bg == 0);
}

// A program running on a pseudo-terminal, drawn by libvterm. Single-threaded:
// output is only read while a method of this class waits or sends.
class Terminal {
 public:
  // Opens a pty of the given size, forks; the child becomes a session leader
  // with the pty as controlling terminal and stdin/stdout/stderr, and execs.
  // Throws std::runtime_error when the pty, the fork or the exec fails (the
  // exec's errno is reported back through a close-on-exec pipe).
  explicit Terminal(const Options& options);
  // Kills (SIGKILL) the program's process group and reaps it if still running.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Writes bytes as the terminal's keyboard would, reading output meanwhile
  // so a program that writes while we write cannot deadlock us. Throws
  // std::runtime_error when the bytes cannot be written within 10 s.
  void send(std::string_view bytes);
  // send(key(name)).
  void press(std::string_view name) { send(key(name)); }
  // The bytes an xterm sends for a named key: "Enter", "Esc", "Tab",
  // "Backspace", "Space", "Up", "Down", "Left", "Right", "Home", "End",
  // "PgUp", "PgDn", "Insert", "Delete", "F1".."F12"; with any of the
  // prefixes "Shift-", "Ctrl-", "Alt-" ("Shift-F10", "Ctrl-Up"); "Ctrl-A"..
  // "Ctrl-Z" are control bytes, "Alt-x" is Esc then x. Throws
  // std::invalid_argument for a name it does not know.
  static std::string key(std::string_view name);

  // Reads output into libvterm until ready(*this) holds (checked before the
  // first wait and after every read) or the time-out passes; false on
  // time-out, or at once when the program has exited and its output has
  // ended so nothing more can change. Output is read in chunks, so a state
  // that a later byte of the same chunk overwrites may never be seen: wait
  // for states that last.
  bool wait_for(const std::function<bool(const Terminal&)>& ready, Millis timeout = 10s);
  // wait_for the UTF-8 text to appear anywhere on the screen (within a row).
  bool wait_text(std::string_view utf8, Millis timeout = 10s);
  // wait_text as a GoogleTest assertion whose failure shows the screen:
  // EXPECT_TRUE(term.shows("Ready")).
  ::testing::AssertionResult shows(std::string_view utf8, Millis timeout = 10s);

  // Row r (1-based) as UTF-8, one character per cell, exactly cols cells
  // (a blank cell is ' '; the right half of a wide character adds nothing).
  // Throws std::out_of_range for a row off the screen.
  std::string row(int r) const;
  std::vector<std::string> rows() const;
  // The rows scrolled off the top of the screen, oldest first, as a
  // terminal's scrollback keeps them (a scroll region at the top counts).
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // True when the text is on the screen now or in the last row that scrolled
  // off the top: what an operator sees, or sees by scrolling back one row,
  // after a program's end has scrolled the whole screen up by one.
  bool shows_or_scrolled_off(std::string_view utf8) const;
  // `count` cells of row r from column c (1-based), clipped at the row's end.
  std::string text(int r, int c, int count) const;
  // The cell at row r, column c (1-based); throws std::out_of_range off screen.
  Cell cell(int r, int c) const;
  // Where the text first appears (row, column; 1-based), if it does.
  std::optional<std::pair<int, int>> locate(std::string_view utf8) const;
  // The rows joined with '\n' under a header with the cursor, for failure messages.
  std::string screen_text() const;
  int screen_rows() const { return rows_; }
  int screen_cols() const { return cols_; }
  int cursor_row() const;  // 1-based
  int cursor_col() const;  // 1-based
  bool cursor_visible() const { return cursor_visible_; }
  bool altscreen() const { return altscreen_; }

  // The exit status (or 128 + signal number) once the program has ended,
  // reading its output meanwhile and then what it left in the pty;
  // nullopt on time-out.
  std::optional<int> wait_exit(Millis timeout = 10s);
  // The status if the program has been seen to end (no waiting).
  std::optional<int> exit_status() const { return status_; }
  // Sets the pty's size (the kernel sends SIGWINCH to the foreground process
  // group) and libvterm's. Throws std::runtime_error if the ioctl fails.
  void resize(int rows, int cols);
  // Sends a signal to the program (not its group). Throws std::runtime_error
  // if kill fails while the program has not been reaped.
  void signal(int sig);
  pid_t pid() const { return pid_; }
  // Every byte the program wrote, raw.
  const std::string& output() const { return output_; }
  // Stops taking the program's output: the waits leave the pty unread, as a
  // frozen terminal would, so the program's writes fill the pty and then
  // block (or are refused). They still see the program end (wait_exit then
  // returns without reading what it left). resume_reading() takes the output
  // again from where it stopped; send() writes without reading meanwhile.
  void stop_reading() { reading_ = false; }
  void resume_reading() { reading_ = true; }
  bool reading() const { return reading_; }
  // With Options::stderr_pipe: every byte the program wrote to standard
  // error so far (read while a method waits, and at the end by wait_exit()).
  const std::string& error_output() const { return error_output_; }
  // With Options::hold_stderr: empties the pipe of its filling and from now
  // on reads it like an unheld one. Returns at once.
  void release_stderr();

  // What the program did to the terminal beyond drawing, in order:
  // "title=T", "iconname=T", "altscreen=1|0", "cursorblink=1|0",
  // "reverse=1|0", "cursorshape=N", "mouse=N", "bell", "colour fg=F bg=B"
  // (once per pair, for a drawn cell whose colours are not the default and
  // not grey 7 / black 0), "unhandled csi=..." / "unhandled osc=..." /
  // "unhandled dcs=..." for sequences libvterm does not know. Cursor
  // visibility is not an event (see cursor_visible()).
  const std::vector<std::string>& events() const { return events_; }
  // True when some event starts with `prefix`.
  bool has_event(std::string_view prefix) const;
  int bells() const { return bells_; }
  // The pty's modes as the program set them (tcgetattr on the master, which
  // Linux answers with the slave's termios). Throws std::runtime_error on failure.
  termios slave_termios() const;

  struct Vt;  // the libvterm side; public only for its C callbacks

 private:
  friend struct Vt;
  void pump(Millis timeout);
  void read_master();
  void feed(const char* bytes, size_t n);
  void reap();
  void record(std::string event);
  // Called during libvterm's own set-up, before vt_ is set, hence the explicit Vt.
  void check_colours(const Vt& vt, int start_row, int end_row, int start_col, int end_col);
  void drain_after_exit(std::chrono::steady_clock::time_point deadline);
  void read_stderr();

  int rows_, cols_;
  int master_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  bool eof_ = false;  // the master reported EIO/EOF: no process has the slave open
  bool reading_ = true;
  std::optional<int> status_;
  std::string output_;
  int err_ = -1;  // the read end of the stderr pipe, -1 once it has ended
  bool err_held_ = false;
  std::size_t err_filling_ = 0;  // bytes of the held pipe's filling not yet read away
  std::string error_output_;
  std::vector<std::string> events_;
  std::vector<std::string> scrollback_;
  std::set<std::string> colours_;
  int bells_ = 0;
  bool cursor_visible_ = true;
  bool altscreen_ = false;
  std::unique_ptr<Vt> vt_;
};

// A helper program (such as the simulated TNC) with stdin on /dev/null, its
// stdout on a pipe and stderr shared with the test, in its own process group.
class Process {
 public:
  // Forks and execs (argv[0] searched in PATH when it holds no '/'; env as in
  // Options). Throws std::runtime_error when the fork or the exec fails.
  explicit Process(std::vector<std::string> argv, std::vector<std::string> env = {},
                   std::string cwd = {});
  // SIGTERM, then SIGKILL after a grace of 2 s, and reaps.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of stdout without its "\n" (and a "\r" before it); a last
  // unterminated line is returned at end of file. nullopt on time-out or at
  // end of file.
  std::optional<std::string> read_line(Millis timeout = 10s);
  // The exit status (or 128 + signal number); nullopt on time-out.
  std::optional<int> wait_exit(Millis timeout = 10s);
  // Sends a signal to the program. Throws std::runtime_error if kill fails
  // while the program has not been reaped.
  void signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  void reap();
  int out_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  bool eof_ = false;
  std::optional<int> status_;
  std::string buffer_;
};

// A fresh directory under /tmp (or $TMPDIR). Removed with its contents on
// destruction unless the running test has failed; then it is left for
// inspection and its path is printed. Throws std::runtime_error if it cannot
// be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// The names of the files in the directory. Throws std::filesystem::filesystem_error
// if it cannot be read.
std::set<std::string> files_in(const TempDir& dir);

// The whole file. Throws std::runtime_error if it cannot be read.
std::string read_file(const std::string& path);
// Writes (replaces) the file. Throws std::runtime_error on failure.
void write_file(const std::string& path, std::string_view content);
// Waits until the file exists and pred(its content) holds, re-reading it when
// inotify reports a change in its directory (and at least every 100 ms, in
// case a change is not reported); false on time-out.
bool wait_file(const std::string& path, const std::function<bool(const std::string&)>& pred,
               Millis timeout = 10s);

// Success when `bytes` are nothing but text and line ends (CR, LF): no other
// C0 control, no DEL, no C1 control raw or in UTF-8, and above ASCII only
// whole UTF-8 characters; what a program writes when it only talks. The
// failure names the first byte that is not.
::testing::AssertionResult only_text(std::string_view bytes);

// How many bytes the process has handed to write(2) and its kin so far
// (wchar of /proc/PID/io): a state to wait for, or a figure to report.
// nullopt once the process has gone or its figures cannot be read.
std::optional<long long> bytes_written(pid_t pid);

// What descriptor `fd` of process `pid` is open on, as /proc/PID/fd/N names
// it ("/dev/null", "pipe:[123]", a path); nullopt while it is closed or the
// process has gone.
std::optional<std::string> descriptor_target(pid_t pid, int fd);

// The program that process `pid` runs now (the path of /proc/PID/exe);
// empty once it has gone.
std::string running_program(pid_t pid);

// The context switches of every thread of a process: the voluntary ones
// (each a wake-up from a wait) and the others (preemptions, which load on
// the machine adds).
struct Switches {
  long voluntary = 0;
  long preempted = 0;
};
// The switches of every thread of `pid` so far (/proc/PID/task/*/status);
// threads that cannot be read count nothing, so a process that has gone
// gives zeros.
Switches context_switches(pid_t pid);

// True once the monitor's status line stands on row 25; or, when the
// program has ended, once it was drawn at all (a monitor that fails at its
// first item may draw its first screen only as it ends, and the end erases
// the status line below the last row shown, or scrolls it to row 24).
inline bool shows_status_line(const Terminal& t) {
  return t.row(25).find("F10 to exit.") != std::string::npos ||
         (t.exit_status() && t.output().find("F10 to exit.") != std::string::npos);
}

// Enters a new network namespace with its loopback up, so that a test can
// listen on every address and reach nothing but this process and its
// children. Once per process: every process started afterwards shares the
// namespace. The reason it cannot (then the test skips), or "" on success.
std::string enter_private_network();
// Brings the loopback of that namespace up or down (entering it first if
// need be), so that a test can drop every packet without either end seeing
// a FIN or a reset. The failure, or "" on success.
std::string set_loopback(bool up);

// A TCP socket (close-on-exec) listening with `backlog` on a port of
// 127.0.0.1 that the kernel picks, and that port; the caller closes fd.
// Throws std::runtime_error when it cannot listen.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
LoopbackListener listen_on_loopback(int backlog);

// A TCP socket on 127.0.0.1 at a port of the kernel's choosing, closed with
// it. Not `listening`: bound only, so that every connect to it is refused.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening = true, int backlog = 4);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  int port() const { return port_; }
  // `prefix` (a link kind such as "tcp:") and 127.0.0.1:port.
  std::string address(std::string_view prefix) const;
  // The next connection, -1 after 10 s.
  int accept();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port whose queue is full: a further connect is never answered.
struct FullLoopbackPort {
  FullLoopbackPort();
  ~FullLoopbackPort();
  FullLoopbackPort(const FullLoopbackPort&) = delete;
  FullLoopbackPort& operator=(const FullLoopbackPort&) = delete;
  LoopbackPort listener{true, 0};
  int filler = -1;
};

}  // namespace zeq::e2e
