// The harness's processes, pseudo-terminal and libvterm screen. One thread:
// output is read only inside the waits, each a poll(2) on the pty master and
// a pidfd of the child, bounded by a deadline.
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The poll(2) time-out for what is left until `deadline`, rounded up so a
// sub-millisecond remainder does not turn into a zero time-out loop.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int open_pidfd(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) fail("pidfd_open");
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// Reaps `pid` if it has ended; the status, or nullopt while it runs.
std::optional<int> try_reap(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) return decode_status(status);
  if (r < 0 && errno == ECHILD) return -1;  // reaped by someone else: nothing to wait for
  return std::nullopt;
}

// Blocks until `pid` ends or the deadline passes, on its pidfd.
std::optional<int> wait_pid(pid_t pid, int pidfd, Clock::time_point deadline) {
  for (;;) {
    if (auto s = try_reap(pid)) return s;
    int ms = remaining_ms(deadline);
    if (ms == 0) return std::nullopt;
    pollfd p{pidfd, POLLIN, 0};
    ::poll(&p, 1, ms);
  }
}

std::string env_key(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// The child's environment: the test's, without LINES and COLUMNS, with TERM
// set and (libvterm being a UTF-8 terminal) LC_ALL=C.UTF-8, then the
// caller's changes.
std::vector<std::string> make_env(const std::vector<std::string>& changes, bool terminal) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string k = env_key(entry);
    if (terminal && (k == "LINES" || k == "COLUMNS" || k == "TERM" || k == "LC_ALL")) continue;
    env.push_back(entry);
  }
  if (terminal) {
    env.push_back("TERM=xterm-256color");
    env.push_back("LC_ALL=C.UTF-8");
  }
  for (const auto& change : changes) {
    std::string k = env_key(change);
    std::erase_if(env, [&](const std::string& e) { return env_key(e) == k; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The file execve should run: argv[0] as a path, or found in PATH.
std::string resolve(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) throw std::runtime_error("empty program name");
  if (program.find('/') != std::string::npos) {
    if (program[0] == '/') return program;
    return (std::filesystem::current_path() / program).string();
  }
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env) {
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  }
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("not found in PATH: " + program);
}

// Everything the child needs, built before fork so that the child only makes
// async-signal-safe calls.
struct Launch {
  std::string file;
  std::vector<std::string> args, env;
  std::string cwd;
  std::vector<char*> argv, envp;

  Launch(const std::vector<std::string>& a, const std::vector<std::string>& changes,
         std::string dir, bool terminal)
      : args(a), env(make_env(changes, terminal)), cwd(std::move(dir)) {
    if (args.empty()) throw std::runtime_error("no program to run");
    file = resolve(args[0], env);
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// In the child after its descriptors are set: default signal handling, other
// descriptors closed at exec, chdir, exec. Reports errno on `report`.
[[noreturn]] void exec_child(const Launch& l, int report) {
  sigset_t all;
  sigemptyset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (l.cwd.empty() || ::chdir(l.cwd.c_str()) == 0) {
    ::execve(l.file.c_str(), l.argv.data(), l.envp.data());
  }
  int e = errno;
  [[maybe_unused]] ssize_t n = ::write(report, &e, sizeof e);
  ::_exit(127);
}

// In the parent: waits for the child's exec through the report pipe; throws
// with the child's errno if the exec failed.
void await_exec(int report, pid_t pid, const Launch& l) {
  int e = 0;
  ssize_t n;
  do {
    n = ::read(report, &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(report);
  if (n == static_cast<ssize_t>(sizeof e)) {
    int status;
    ::waitpid(pid, &status, 0);
    errno = e;
    fail("cannot run " + l.file + (l.cwd.empty() ? "" : " in " + l.cwd));
  }
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

constexpr int kDirect = 0x1000000;

int colour_code(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return kDirect | (c.rgb.red << 16) | (c.rgb.green << 8) | c.rgb.blue;
}

std::string colour_name(int code) {
  if (code < 0) return "default";
  if (code < 256) return std::to_string(code);
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%06x", code & 0xFFFFFF);
  return buf;
}

}  // namespace

void read_available(int fd, std::string& text, bool& eof) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) eof = true;
    return;
  }
}

int open_pty_master(int flags, std::string& slave) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
  if (master < 0) return -1;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return -1;
  }
  slave = ::ptsname(master);
  return master;
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// ---------------------------------------------------------------- libvterm

struct Terminal::Vt {
  Terminal& owner;
  VTerm* vt;
  VTermScreen* screen;
  VTermState* state;
  int plain_rgb[2][3];
  std::map<int, std::string> props;  // the last event of each property  // palette 0 and 7 as RGB,
                                     // for direct colours equal to them

  explicit Vt(Terminal& t, int rows, int cols) : owner(t), vt(vterm_new(rows, cols)) {
    if (!vt) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Vt::on_output, this);
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    vterm_screen_enable_altscreen(screen, 1);
    for (int i = 0; i < 2; ++i) {
      VTermColor c;
      vterm_state_get_palette_color(state, i == 0 ? 0 : 7, &c);
      vterm_state_convert_color_to_rgb(state, &c);
      plain_rgb[i][0] = c.rgb.red;
      plain_rgb[i][1] = c.rgb.green;
      plain_rgb[i][2] = c.rgb.blue;
    }
    static const VTermScreenCallbacks callbacks = {
        &Vt::on_damage, &Vt::on_moverect, nullptr,          &Vt::on_settermprop,
        &Vt::on_bell,   nullptr,          &Vt::on_pushline, nullptr,
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    static const VTermParserCallbacks fallbacks = {
        nullptr, nullptr, nullptr, &Vt::on_csi, &Vt::on_osc, &Vt::on_dcs, nullptr,
    };
    vterm_screen_set_unrecognised_fallbacks(screen, &fallbacks, this);
    vterm_screen_reset(screen, 1);
  }
  ~Vt() { vterm_free(vt); }

  // Colours a console program may use freely: the defaults, grey and black.
  bool plain(int code) const {
    if (code < 0 || code == 0 || code == 7) return true;
    if (code < kDirect) return false;
    for (const auto& rgb : plain_rgb) {
      if (((code >> 16) & 0xFF) == rgb[0] && ((code >> 8) & 0xFF) == rgb[1] &&
          (code & 0xFF) == rgb[2])
        return true;
    }
    return false;
  }

  static Vt& self(void* user) { return *static_cast<Vt*>(user); }

  // Answers to device queries go back to the program, as a terminal's would.
  static void on_output(const char* s, size_t len, void* user) {
    Vt& v = self(user);
    while (len > 0) {
      ssize_t n = ::write(v.owner.master_, s, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{v.owner.master_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return;
        continue;
      }
      if (n <= 0) return;  // the program has gone; nobody to answer
      s += n;
      len -= static_cast<size_t>(n);
    }
  }

  static int on_damage(VTermRect r, void* user) {
    Vt& v = self(user);
    v.owner.check_colours(v, r.start_row, r.end_row, r.start_col, r.end_col);
    return 1;
  }

  // Moved cells were checked when they were drawn.
  static int on_moverect(VTermRect, VTermRect, void*) { return 1; }

  // Records a property only when it changes: libvterm re-announces the
  // cursor's blink and shape when a saved cursor is restored.
  static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    Vt& v = self(user);
    Terminal& t = v.owner;
    auto flag = [&](const char* name) { return std::string(name) + (val->boolean ? "=1" : "=0"); };
    auto text = [&](const char* name) {
      return std::string(name) + (val->string ? val->string : "");
    };
    std::string event;
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        t.cursor_visible_ = val->boolean;
        return 1;
      case VTERM_PROP_CURSORBLINK:
        event = flag("cursorblink");
        break;
      case VTERM_PROP_ALTSCREEN:
        t.altscreen_ = val->boolean;
        event = flag("altscreen");
        break;
      case VTERM_PROP_TITLE:
        event = text("title=");
        break;
      case VTERM_PROP_ICONNAME:
        event = text("iconname=");
        break;
      case VTERM_PROP_REVERSE:
        event = flag("reverse");
        break;
      case VTERM_PROP_CURSORSHAPE:
        event = "cursorshape=" + std::to_string(val->number);
        break;
      case VTERM_PROP_MOUSE:
        event = "mouse=" + std::to_string(val->number);
        break;
      default:
        event = "prop" + std::to_string(static_cast<int>(prop));
        break;
    }
    auto& current = v.props[static_cast<int>(prop)];
    if (current != event) {
      current = event;
      t.record(event);
    }
    return 1;
  }

  static int on_bell(void* user) {
    Terminal& t = self(user).owner;
    ++t.bells_;
    t.record("bell");
    return 1;
  }

  // A row scrolled off the top of the screen, as a terminal keeps it in its
  // scrollback.
  static int on_pushline(int cols, const VTermScreenCell* cells, void* user) {
    std::string text;
    for (int c = 0; c < cols; ++c) {
      if (cells[c].chars[0] == static_cast<uint32_t>(-1)) continue;
      if (cells[c].chars[0] == 0) {
        text += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cells[c].chars[i]; ++i) {
        append_utf8(text, cells[c].chars[i]);
      }
    }
    self(user).owner.scrollback_.push_back(std::move(text));
    return 1;
  }

  static int on_csi(const char* leader, const long args[], int argcount, const char* intermed,
                    char command, void* user) {
    std::string s = "unhandled csi=";
    if (leader) s += leader;
    for (int i = 0; i < argcount; ++i) {
      if (i > 0) s += ';';
      if (!CSI_ARG_IS_MISSING(args[i])) s += std::to_string(CSI_ARG(args[i]));
    }
    if (intermed) s += intermed;
    s += command;
    self(user).owner.record(s);
    return 1;
  }

  static int on_osc(const char* command, size_t len, void* user) {
    self(user).owner.record("unhandled osc=" + std::string(command, len));
    return 1;
  }

  static int on_dcs(const char* command, size_t len, void* user) {
    self(user).owner.record("unhandled dcs=" + std::string(command, len));
    return 1;
  }
};

// ---------------------------------------------------------------- Terminal

Terminal::Terminal(const Options& options) : rows_(options.rows), cols_(options.cols) {
  if (rows_ < 1 || cols_ < 1) throw std::runtime_error("bad terminal size");
  Launch launch(options.argv, options.env, options.cwd, true);
  vt_ = std::make_unique<Vt>(*this, rows_, cols_);
  events_.clear();  // the reset's own announcements are not the program's doing

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) fail("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  termios modes;
  if (::tcgetattr(slave, &modes) == 0) {
    modes.c_iflag |= IUTF8;  // so canonical-mode erase removes whole UTF-8 characters
    ::tcsetattr(slave, TCSANOW, &modes);
  }
  int errors[2] = {-1, -1};
  if (options.stderr_pipe) {
    if (::pipe2(errors, O_CLOEXEC) != 0) {
      ::close(slave);
      fail("pipe2");
    }
    if (options.hold_stderr) {
      // The smallest pipe, filled to the brim while its write end is
      // non-blocking; the program gets it blocking, so its first write waits.
      ::fcntl(errors[1], F_SETPIPE_SZ, 4096);
      ::fcntl(errors[1], F_SETFL, O_NONBLOCK);
      const std::string filling(4096, '.');
      for (ssize_t n; (n = ::write(errors[1], filling.data(), filling.size())) > 0;) {
        err_filling_ += static_cast<std::size_t>(n);
      }
      ::fcntl(errors[1], F_SETFL, 0);
      err_held_ = true;
    }
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(slave);
    for (int fd : errors) {
      if (fd >= 0) ::close(fd);
    }
    fail("pipe2");
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(slave);
    ::close(report[0]);
    ::close(report[1]);
    for (int fd : errors) {
      if (fd >= 0) ::close(fd);
    }
    fail("fork");
  }
  if (pid_ == 0) {
    ::close(report[0]);
    ::close(master_);
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) {
      int e = errno;
      [[maybe_unused]] ssize_t n = ::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    for (int fd = 0; fd < 3; ++fd) ::dup2(fd == 2 && errors[1] >= 0 ? errors[1] : slave, fd);
    if (slave > 2) ::close(slave);
    exec_child(launch, report[1]);
  }
  ::close(slave);
  ::close(report[1]);
  if (errors[1] >= 0) {
    ::close(errors[1]);
    err_ = errors[0];
    set_nonblocking(err_);
  }
  try {
    await_exec(report[0], pid_, launch);
  } catch (...) {
    ::close(master_);
    throw;
  }
  try {
    pidfd_ = open_pidfd(pid_);
  } catch (...) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(master_);
    throw;
  }
  set_nonblocking(master_);
}

Terminal::~Terminal() {
  if (!status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (master_ >= 0) ::close(master_);
  if (err_ >= 0) ::close(err_);
}

void Terminal::read_stderr() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n > 0) {
      std::string_view got(buf, static_cast<std::size_t>(n));
      const std::size_t filling = std::min(err_filling_, got.size());
      err_filling_ -= filling;
      got.remove_prefix(filling);
      error_output_ += got;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    ::close(err_);  // every writer has gone
    err_ = -1;
    return;
  }
}

void Terminal::release_stderr() {
  err_held_ = false;
  if (err_ >= 0) read_stderr();
}

void Terminal::record(std::string event) {
  events_.push_back(std::move(event));
}

bool Terminal::has_event(std::string_view prefix) const {
  return std::any_of(events_.begin(), events_.end(),
                     [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

void Terminal::check_colours(const Vt& vt, int start_row, int end_row, int start_col, int end_col) {
  for (int r = start_row; r < end_row; ++r) {
    for (int c = start_col; c < end_col; ++c) {
      VTermScreenCell cell;
      if (!vterm_screen_get_cell(vt.screen, VTermPos{r, c}, &cell)) continue;
      int fg = colour_code(cell.fg, true), bg = colour_code(cell.bg, false);
      if (vt.plain(fg) && vt.plain(bg)) continue;
      std::string e = "colour fg=" + colour_name(fg) + " bg=" + colour_name(bg);
      if (colours_.insert(e).second) record(e);
    }
  }
}

void Terminal::feed(const char* bytes, size_t n) {
  output_.append(bytes, n);
  vterm_input_write(vt_->vt, bytes, n);
  vterm_screen_flush_damage(vt_->screen);
}

void Terminal::read_master() {
  char buf[8192];
  // Bounded, so that a program writing without pause still lets the waits
  // look at the screen and their deadlines.
  for (int reads = 0; reads < 8; ++reads) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      feed(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    eof_ = true;  // EIO (or 0): the last holder of the slave has closed it
    return;
  }
}

void Terminal::reap() {
  if (!status_) status_ = try_reap(pid_);
}

void Terminal::pump(Millis timeout) {
  pollfd fds[3];
  int n = 0, mi = -1, pi = -1, ei = -1;
  if (!eof_ && reading_) {
    mi = n;
    fds[n++] = {master_, POLLIN, 0};
  }
  if (err_ >= 0 && !err_held_) {
    ei = n;
    fds[n++] = {err_, POLLIN, 0};
  }
  if (!status_) {
    pi = n;
    fds[n++] = {pidfd_, POLLIN, 0};
  }
  if (n == 0) return;
  int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(timeout.count()));
  if (r <= 0) return;
  if (mi >= 0 && fds[mi].revents) read_master();
  if (ei >= 0 && fds[ei].revents) read_stderr();
  if (pi >= 0 && fds[pi].revents) reap();
}

bool Terminal::wait_for(const std::function<bool(const Terminal&)>& ready, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (ready(*this)) return true;
    if ((eof_ || !reading_) && status_) return false;
    int ms = remaining_ms(deadline);
    if (ms == 0) return false;
    pump(Millis(ms));
  }
}

bool Terminal::wait_text(std::string_view utf8, Millis timeout) {
  return wait_for([&](const Terminal& t) { return t.locate(utf8).has_value(); }, timeout);
}

::testing::AssertionResult Terminal::shows(std::string_view utf8, Millis timeout) {
  if (wait_text(utf8, timeout)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "\"" << utf8 << "\" did not appear within " << timeout.count() << " ms"
         << (status_ ? " (program exited with " + std::to_string(*status_) + ")" : std::string())
         << "\n"
         << screen_text();
}

std::string Terminal::row(int r) const {
  return text(r, 1, cols_);
}

bool Terminal::shows_or_scrolled_off(std::string_view utf8) const {
  if (locate(utf8)) return true;
  return !scrollback_.empty() && scrollback_.back().find(utf8) != std::string::npos;
}

std::vector<std::string> Terminal::rows() const {
  std::vector<std::string> out;
  for (int r = 1; r <= rows_; ++r) out.push_back(row(r));
  return out;
}

std::string Terminal::text(int r, int c, int count) const {
  if (r < 1 || r > rows_ || c < 1 || c > cols_) throw std::out_of_range("cell off the screen");
  std::string out;
  for (int col = c - 1; col < std::min(cols_, c - 1 + count); ++col) {
    VTermScreenCell cell;
    vterm_screen_get_cell(vt_->screen, VTermPos{r - 1, col}, &cell);
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide character
    if (cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
      append_utf8(out, cell.chars[i]);
    }
  }
  return out;
}

Cell Terminal::cell(int r, int c) const {
  if (r < 1 || r > rows_ || c < 1 || c > cols_) throw std::out_of_range("cell off the screen");
  VTermScreenCell vc;
  vterm_screen_get_cell(vt_->screen, VTermPos{r - 1, c - 1}, &vc);
  Cell out;
  out.text = text(r, c, 1);
  out.fg = colour_code(vc.fg, true);
  out.bg = colour_code(vc.bg, false);
  out.bold = vc.attrs.bold;
  out.underline = vc.attrs.underline != 0;
  out.blink = vc.attrs.blink;
  out.reverse = vc.attrs.reverse;
  return out;
}

std::optional<std::pair<int, int>> Terminal::locate(std::string_view utf8) const {
  if (utf8.empty()) return std::pair{1, 1};
  for (int r = 1; r <= rows_; ++r) {
    std::string line = row(r);
    size_t at = line.find(utf8);
    if (at == std::string::npos) continue;
    // Count cells before the match: every byte that does not continue a UTF-8 sequence.
    int col = 1;
    for (size_t i = 0; i < at; ++i) {
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
    }
    return std::pair{r, col};
  }
  return std::nullopt;
}

std::string Terminal::screen_text() const {
  std::string out = "screen " + std::to_string(rows_) + "x" + std::to_string(cols_) +
                    ", cursor at " + std::to_string(cursor_row()) + "," +
                    std::to_string(cursor_col()) + (cursor_visible_ ? "" : " (hidden)") + ":\n";
  for (int r = 1; r <= rows_; ++r) {
    out += row(r);
    if (r < rows_) out += '\n';
  }
  return out;
}

int Terminal::cursor_row() const {
  VTermPos p;
  vterm_state_get_cursorpos(vt_->state, &p);
  return p.row + 1;
}

int Terminal::cursor_col() const {
  VTermPos p;
  vterm_state_get_cursorpos(vt_->state, &p);
  return p.col + 1;
}

void Terminal::drain_after_exit(Clock::time_point deadline) {
  // A descendant may still hold the slave open, so EIO may never come; stop
  // once the pty has stayed quiet for a moment.
  while (!eof_) {
    int ms = std::min(remaining_ms(deadline), 200);
    if (ms == 0) return;
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    if (r == 0) return;
    if (r > 0) read_master();
  }
}

std::optional<int> Terminal::wait_exit(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  if (!wait_for([](const Terminal& t) { return t.status_.has_value(); }, timeout)) {
    return std::nullopt;
  }
  if (reading_) drain_after_exit(std::max(deadline, Clock::now() + 2s));
  // The program has gone, so its standard error holds all it will say
  // (unless a descendant keeps the pipe open).
  if (err_ >= 0 && !err_held_) read_stderr();
  return status_;
}

void Terminal::resize(int rows, int cols) {
  if (rows < 1 || cols < 1) throw std::runtime_error("bad terminal size");
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  vterm_set_size(vt_->vt, rows, cols);
  rows_ = rows;
  cols_ = cols;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) fail("TIOCSWINSZ");
}

void Terminal::signal(int sig) {
  if (status_) return;
  if (::kill(pid_, sig) != 0) fail("kill");
}

termios Terminal::slave_termios() const {
  termios t;
  if (::tcgetattr(master_, &t) != 0) fail("tcgetattr");
  return t;
}

void Terminal::send(std::string_view bytes) {
  auto deadline = Clock::now() + 10s;
  while (!bytes.empty()) {
    pollfd fds[2] = {{master_, POLLOUT, 0}, {master_, POLLIN, 0}};
    int n = eof_ || !reading_ ? 1 : 2;
    int ms = remaining_ms(deadline);
    if (ms == 0) throw std::runtime_error("send: the program is not reading its input");
    int r = ::poll(fds, static_cast<nfds_t>(n), ms);
    if (r < 0 && errno != EINTR) fail("poll");
    if (r <= 0) continue;
    if (n == 2 && fds[1].revents) read_master();
    if (fds[0].revents & POLLOUT) {
      ssize_t w = ::write(master_, bytes.data(), bytes.size());
      if (w > 0) {
        bytes.remove_prefix(static_cast<size_t>(w));
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        fail("send");
      }
    } else if (fds[0].revents & (POLLERR | POLLHUP)) {
      throw std::runtime_error("send: the terminal has been closed");
    }
  }
}

std::string Terminal::key(std::string_view name) {
  const std::string full(name);
  int mod = 0;  // xterm's modifier bits: 1 Shift, 2 Alt, 4 Ctrl
  for (;;) {
    if (name.rfind("Shift-", 0) == 0) {
      mod |= 1;
      name.remove_prefix(6);
    } else if (name.rfind("Alt-", 0) == 0) {
      mod |= 2;
      name.remove_prefix(4);
    } else if (name.rfind("Ctrl-", 0) == 0) {
      mod |= 4;
      name.remove_prefix(5);
    } else {
      break;
    }
  }
  const std::string m = mod ? ";" + std::to_string(mod + 1) : "";
  // Keys sent as CSI <letter>, or SS3 <letter> when unmodified F1-F4.
  struct Letter {
    std::string_view name;
    char final;
    bool ss3;
  };
  static constexpr Letter letters[] = {
      {"Up", 'A', false},   {"Down", 'B', false}, {"Right", 'C', false}, {"Left", 'D', false},
      {"Home", 'H', false}, {"End", 'F', false},  {"F1", 'P', true},     {"F2", 'Q', true},
      {"F3", 'R', true},    {"F4", 'S', true},
  };
  for (const auto& l : letters) {
    if (l.name != name) continue;
    if (mod) return "\x1b[1" + m + l.final;
    return std::string(l.ss3 ? "\x1bO" : "\x1b[") + l.final;
  }
  struct Tilde {
    std::string_view name;
    int code;
  };
  static constexpr Tilde tildes[] = {
      {"Insert", 2}, {"Delete", 3}, {"PgUp", 5}, {"PgDn", 6}, {"F5", 15},  {"F6", 17},
      {"F7", 18},    {"F8", 19},    {"F9", 20},  {"F10", 21}, {"F11", 23}, {"F12", 24},
  };
  for (const auto& t : tildes) {
    if (t.name == name) return "\x1b[" + std::to_string(t.code) + m + "~";
  }
  std::string plain;
  if (name == "Enter") {
    plain = "\r";
  } else if (name == "Esc") {
    plain = "\x1b";
  } else if (name == "Tab") {
    if (mod == 1) return "\x1b[Z";  // back-tab
    plain = "\t";
  } else if (name == "Backspace") {
    plain = "\x7f";
  } else if (name == "Space") {
    plain = " ";
  } else if (name.size() == 1) {
    plain = std::string(name);
  } else {
    throw std::invalid_argument("unknown key: " + full);
  }
  if (mod & 1) {
    if (plain.size() != 1 || !std::isalpha(static_cast<unsigned char>(plain[0]))) {
      throw std::invalid_argument("unknown key: " + full);
    }
    plain[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(plain[0])));
  }
  if (mod & 4) {
    unsigned char c = static_cast<unsigned char>(plain[0]);
    if (plain.size() == 1 && std::isalpha(c)) {
      plain[0] = static_cast<char>(std::toupper(c) - '@');
    } else if (name == "Space") {
      plain[0] = '\0';
    } else {
      throw std::invalid_argument("unknown key: " + full);
    }
  }
  if (mod & 2) plain = "\x1b" + plain;
  return plain;
}

// ---------------------------------------------------------------- Process

Process::Process(std::vector<std::string> argv, std::vector<std::string> env, std::string cwd) {
  Launch launch(argv, env, std::move(cwd), false);
  int out[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe2");
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    fail("pipe2");
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    for (int fd : {out[0], out[1], report[0], report[1]}) ::close(fd);
    fail("fork");
  }
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    exec_child(launch, report[1]);
  }
  ::close(out[1]);
  ::close(report[1]);
  out_ = out[0];
  try {
    await_exec(report[0], pid_, launch);
  } catch (...) {
    ::close(out_);
    throw;
  }
  try {
    pidfd_ = open_pidfd(pid_);
  } catch (...) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
    throw;
  }
  set_nonblocking(out_);
}

Process::~Process() {
  if (!status_) {
    ::kill(pid_, SIGTERM);
    if (!wait_pid(pid_, pidfd_, Clock::now() + 2s)) {
      ::kill(pid_, SIGKILL);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (out_ >= 0) ::close(out_);
}

void Process::reap() {
  if (!status_) status_ = try_reap(pid_);
}

std::optional<std::string> Process::read_line(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (eof_) {
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, {});
    }
    int ms = remaining_ms(deadline);
    if (ms == 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) continue;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) buffer_.append(buf, static_cast<size_t>(n));
    if (n == 0) eof_ = true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) eof_ = true;
  }
}

std::optional<int> Process::wait_exit(Millis timeout) {
  if (!status_) status_ = wait_pid(pid_, pidfd_, Clock::now() + timeout);
  return status_;
}

void Process::signal(int sig) {
  reap();
  if (status_) return;
  if (::kill(pid_, sig) != 0) fail("kill");
}

// ---------------------------------------------------------------- files

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zeq-e2e-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  const auto* test = ::testing::UnitTest::GetInstance();
  if (test && test->current_test_info() && ::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept for inspection: %s\n", path_.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

namespace {

std::optional<std::string> try_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string read_file(const std::string& path) {
  auto content = try_read(path);
  if (!content) fail("cannot read " + path);
  return *content;
}

void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) fail("cannot write " + path);
}

LoopbackListener listen_on_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no loopback listener: socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("no loopback listener");
  }
  return {fd, ntohs(a.sin_port)};
}

LoopbackPort::LoopbackPort(bool listening, int backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t size = sizeof a;
  EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size), 0);
  port_ = ntohs(a.sin_port);
  if (listening) {
    EXPECT_EQ(::listen(fd_, backlog), 0);
  }
}

LoopbackPort::~LoopbackPort() {
  ::close(fd_);
}

std::string LoopbackPort::address(std::string_view prefix) const {
  return std::string(prefix) + "127.0.0.1:" + std::to_string(port_);
}

int LoopbackPort::accept() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

FullLoopbackPort::FullLoopbackPort() {
  filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
  EXPECT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
}

FullLoopbackPort::~FullLoopbackPort() {
  ::close(filler);
}

std::set<std::string> files_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

::testing::AssertionResult only_text(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7f) {
      return ::testing::AssertionFailure() << "control " << int(c) << " at " << i;
    }
    if (c < 0x80) continue;
    const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    bool whole = n != 0 && i + n <= bytes.size();
    for (std::size_t k = 1; whole && k < n; ++k) {
      whole = (static_cast<unsigned char>(bytes[i + k]) & 0xc0) == 0x80;
    }
    if (!whole || (c == 0xc2 && static_cast<unsigned char>(bytes[i + 1]) < 0xa0)) {
      return ::testing::AssertionFailure() << "byte " << int(c) << " at " << i;
    }
    i += n - 1;
  }
  return ::testing::AssertionSuccess();
}

std::optional<long long> bytes_written(pid_t pid) {
  const std::optional<std::string> io = try_read("/proc/" + std::to_string(pid) + "/io");
  if (!io) return std::nullopt;
  const auto at = io->find("wchar: ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(io->substr(at + 7));
}

std::optional<std::string> descriptor_target(pid_t pid, int fd) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  if (error) return std::nullopt;
  return target.string();
}

std::string running_program(pid_t pid) {
  std::error_code error;
  const std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : exe.string();
}

Switches context_switches(pid_t pid) {
  Switches total;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      const auto value = [&] { return std::stol(line.substr(line.find(':') + 1)); };
      if (line.starts_with("voluntary_ctxt_switches:")) total.voluntary += value();
      if (line.starts_with("nonvoluntary_ctxt_switches:")) total.preempted += value();
    }
  }
  return total;
}

bool wait_file(const std::string& path, const std::function<bool(const std::string&)>& pred,
               Millis timeout) {
  auto deadline = Clock::now() + timeout;
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (in >= 0) {
    ::inotify_add_watch(in, dir.empty() ? "." : dir.c_str(),
                        IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
  }
  bool ok = false;
  for (;;) {
    if (auto content = try_read(path); content && pred(*content)) {
      ok = true;
      break;
    }
    int ms = std::min(remaining_ms(deadline), 100);
    if (ms == 0) break;
    pollfd p{in, POLLIN, 0};
    if (in >= 0 && ::poll(&p, 1, ms) > 0) {
      char events[4096];
      while (::read(in, events, sizeof events) > 0) {
      }
    } else if (in < 0) {
      ::poll(nullptr, 0, ms);
    }
  }
  if (in >= 0) ::close(in);
  return ok;
}

namespace {

// Brings the loopback interface of the current network namespace up or
// down; the failure, or "" on success.
std::string switch_loopback(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failed;
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    failed = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
  } else {
    ifr.ifr_flags = static_cast<short>(up ? (ifr.ifr_flags | IFF_UP) : (ifr.ifr_flags & ~IFF_UP));
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
      failed = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return failed;
}

}  // namespace

std::string enter_private_network() {
  static const std::string reason = [] {
    if (::geteuid() != 0) return std::string("needs root for a private network namespace");
    if (::unshare(CLONE_NEWNET) != 0) {
      return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    }
    return switch_loopback(true);
  }();
  return reason;
}

std::string set_loopback(bool up) {
  // Never the host's loopback: only that of the namespace entered here.
  if (const std::string reason = enter_private_network(); !reason.empty()) return reason;
  return switch_loopback(up);
}

}  // namespace zeq::e2e
