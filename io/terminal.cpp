// The controlling terminal on Linux: raw mode, the self-pipe that carries
// signals to the poll loop, and the way back to the saved modes from every
// exit, a crash signal's handler included. The handlers' state is static by
// necessity; only one Terminal is open at a time.
#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace zeq {

namespace {

constexpr int in_fd = 0;
constexpr int out_fd = 1;

int self_pipe[2] = {-1, -1};
volatile sig_atomic_t noted_break = 0;
volatile sig_atomic_t noted_resize = 0;
volatile sig_atomic_t noted_suspend = 0;
volatile sig_atomic_t noted_resume = 0;
volatile sig_atomic_t noted_hangup = 0;

// Read by the crash handler, so written only while it cannot be looking
// (length zeroed first).
struct termios saved_modes;
volatile sig_atomic_t modes_saved = 0;
char crash_goodbye[4096];
volatile sig_atomic_t crash_goodbye_length = 0;
// The terminal's non-blocking output descriptor, -1 when there is none.
volatile sig_atomic_t crash_fd = -1;

constexpr int event_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_event[std::size(event_signals)];
struct sigaction previous_crash[std::size(crash_signals)];
struct sigaction previous_pipe;

void note_signal(int sig) {
  const int saved_errno = errno;
  switch (sig) {
    case SIGWINCH:
      noted_resize = 1;
      break;
    case SIGTSTP:
      noted_suspend = 1;
      break;
    case SIGCONT:
      noted_resume = 1;
      break;
    case SIGHUP:
      noted_hangup = 1;
      break;
    default:
      noted_break = 1;
      break;
  }
  const char byte = static_cast<char>(sig);
  // A full pipe already wakes the poll loop.
  [[maybe_unused]] ssize_t n = ::write(self_pipe[1], &byte, 1);
  errno = saved_errno;
}

// Only async-signal-safe calls: the goodbye bytes, the saved modes, then the
// disposition the signal had before us (the default, or a sanitizer's) gets it.
// Nothing here waits: the goodbye is what the terminal takes now (its
// descriptor is non-blocking), and a stalled terminal gets its modes back
// without it.
void on_crash(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const char* p = crash_goodbye;
  ssize_t left = crash_goodbye_length;
  const int fd = crash_fd;
  while (left > 0 && fd >= 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= n;
  }
  if (modes_saved) ::tcsetattr(in_fd, TCSANOW, &saved_modes);
  for (std::size_t k = 0; k < std::size(crash_signals); ++k) {
    if (crash_signals[k] == sig) ::sigaction(sig, &previous_crash[k], nullptr);
  }
  errno = saved_errno;
  // A fault raised by the kernel comes back when the instruction runs again,
  // so returning hands it, with its true address, to the handler now in place.
  if (info != nullptr && info->si_code > 0 && sig != SIGABRT) return;
  ::raise(sig);
}

void install_events() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t k = 0; k < std::size(event_signals); ++k)
    ::sigaction(event_signals[k], &action, &previous_event[k]);
  // A write to a pipe whose reader has gone fails with EPIPE, an error like
  // any other, instead of killing the program with the terminal raw.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &previous_pipe);
}

void install_crash() {
  struct sigaction action {};
  action.sa_sigaction = on_crash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  for (std::size_t k = 0; k < std::size(crash_signals); ++k)
    ::sigaction(crash_signals[k], &action, &previous_crash[k]);
}

void remove_handlers() {
  for (std::size_t k = 0; k < std::size(event_signals); ++k)
    ::sigaction(event_signals[k], &previous_event[k], nullptr);
  ::sigaction(SIGPIPE, &previous_pipe, nullptr);
  for (std::size_t k = 0; k < std::size(crash_signals); ++k)
    ::sigaction(crash_signals[k], &previous_crash[k], nullptr);
}

struct termios raw_modes(const struct termios& from) {
  struct termios t = from;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool set_modes(const struct termios& t, int when) {
  while (::tcsetattr(in_fd, when, &t) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// A descriptor of the terminal on fd 1 with a file description of its own,
// so O_NONBLOCK on it leaves the shell's fd 1 blocking. Where the terminal
// cannot be opened anew, a blocking duplicate: output then waits as before.
int open_output() {
  int fd = reopen_nonblocking(out_fd);
  if (fd >= 0 && ::isatty(fd)) return fd;
  if (fd >= 0) ::close(fd);
  if (const char* name = ::ttyname(out_fd)) {
    fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return ::fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
}

// The steps every way of watching signals shares: the self-pipe (made
// once), no signal noted from before, and the event and crash handlers
// installed. False, with nothing installed, when the pipe cannot be made.
bool start_watching() {
  if (self_pipe[0] < 0 && ::pipe2(self_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  noted_break = 0;
  noted_resize = 0;
  noted_suspend = 0;
  noted_resume = 0;
  noted_hangup = 0;
  install_events();
  install_crash();
  return true;
}

}  // namespace

bool Terminal::available() {
  return ::isatty(in_fd) && ::isatty(out_fd);
}

bool Terminal::watch_signals() {
  if (open_) return true;
  // Nothing to put back at a crash, but the crash handler goes in all the
  // same so that a sanitizer's handler stays in the chain.
  modes_saved = 0;
  if (!start_watching()) return false;
  open_ = true;
  raw_ = false;
  return true;
}

bool Terminal::open() {
  if (open_) return true;
  if (!available()) return false;
  struct termios modes;
  if (::tcgetattr(in_fd, &modes) != 0) return false;
  // Saved before the crash handler is in place, so a crash from then on puts them back.
  modes_saved = 0;
  saved_modes = modes;
  modes_saved = 1;
  if (!start_watching()) {
    modes_saved = 0;
    return false;
  }
  if (!set_modes(raw_modes(modes), TCSADRAIN)) {
    remove_handlers();
    modes_saved = 0;
    return false;
  }
  output_ = QueuedWriter(open_output());
  crash_fd = output_.fd();
  open_ = true;
  raw_ = true;
  return true;
}

void Terminal::restore(std::string_view goodbye) {
  if (!open_) return;
  if (raw_) {
    output_.send(goodbye);
    // A terminal that did not take the output would hold TCSADRAIN up forever.
    set_modes(saved_modes, output_.idle() ? TCSADRAIN : TCSANOW);
  }
  remove_handlers();
  modes_saved = 0;
  crash_fd = -1;
  output_ = QueuedWriter();
  open_ = false;
}

void Terminal::set_crash_goodbye(std::string_view goodbye) {
  // Longer goodbyes are cut: the buffer cannot grow inside a signal handler.
  crash_goodbye_length = 0;
  const std::size_t n = std::min(goodbye.size(), sizeof crash_goodbye);
  std::copy_n(goodbye.data(), n, crash_goodbye);
  crash_goodbye_length = static_cast<sig_atomic_t>(n);
}

Terminal::~Terminal() {
  restore("");
  if (self_pipe[0] >= 0) {
    ::close(self_pipe[0]);
    ::close(self_pipe[1]);
    self_pipe[0] = self_pipe[1] = -1;
  }
}

TermSize Terminal::size() const {
  struct winsize ws {};
  for (int fd : {out_fd, in_fd}) {
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      return TermSize{ws.ws_row, ws.ws_col};
  }
  return TermSize{};
}

int Terminal::signal_fd() const {
  return self_pipe[0];
}

SignalEvent Terminal::take_signal() {
  if (self_pipe[0] >= 0) {
    char sink[64];
    while (::read(self_pipe[0], sink, sizeof sink) > 0) {
    }
  }
  SignalEvent event = SignalEvent::none;
  if (noted_break) {
    noted_break = 0;
    event = SignalEvent::brk;
  } else if (noted_suspend) {
    noted_suspend = 0;
    event = SignalEvent::suspend;
  } else if (noted_resume) {
    noted_resume = 0;
    // Whoever stopped us may have changed the modes.
    if (open_ && raw_) set_modes(raw_modes(saved_modes), TCSADRAIN);
    event = SignalEvent::resume;
  } else if (noted_resize) {
    noted_resize = 0;
    event = SignalEvent::resize;
  } else if (noted_hangup) {
    noted_hangup = 0;
    event = SignalEvent::hangup;
  }
  // Keep the pipe readable while events remain, so the poll loop comes back.
  if (noted_break || noted_suspend || noted_resume || noted_resize || noted_hangup) {
    const char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(self_pipe[1], &byte, 1);
  }
  return event;
}

void Terminal::suspend(std::string_view goodbye) {
  if (!open_) return;
  if (raw_) {
    output_.send(goodbye);
    set_modes(saved_modes, output_.idle() ? TCSADRAIN : TCSANOW);
  }
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours;
  ::sigaction(SIGTSTP, &stop, &ours);
  // The signal may be blocked when we were called from its own handling.
  sigset_t tstp, old_mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, &old_mask);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
  noted_suspend = 0;
  if (raw_) set_modes(raw_modes(saved_modes), TCSADRAIN);
}

}  // namespace zeq
