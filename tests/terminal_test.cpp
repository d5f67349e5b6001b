// The terminal on a pseudo-terminal of the test's own: each case runs in a
// child whose controlling terminal is the slave side, and the test watches
// modes, output and exit status from the master side.
#include "terminal.h"

#include "console_device.h"
#include "event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cstdint>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ZEQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEQ_UNDER_ASAN 1
#endif
#endif

namespace zeq {
namespace {

constexpr int wait_ms = 10000;

// Writes what `output` holds as the terminal takes it, as the program's
// loop does; false when a time no healthy terminal comes near has passed.
bool flushed(QueuedWriter& output) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (output.pending() && Clock::now() < deadline) {
    struct pollfd room {
      output.fd(), POLLOUT, 0
    };
    if (::poll(&room, 1, 100) > 0) output.write_some();
  }
  return !output.pending();
}

// Waits for `fd` to be readable; false after the time-out.
bool readable(int fd, int timeout_ms) {
  struct pollfd pfd {
    fd, POLLIN, 0
  };
  for (;;) {
    const int n = ::poll(&pfd, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// Reads one byte from the terminal (blocking), -1 at end.
int read_byte() {
  unsigned char c;
  for (;;) {
    const ssize_t n = ::read(0, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

void say(std::string_view text) {
  [[maybe_unused]] ssize_t n = ::write(1, text.data(), text.size());
}

bool is_raw(const struct termios& t) {
  return !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_iflag & (IXON | ICRNL)) &&
         !(t.c_oflag & OPOST) && (t.c_cflag & CSIZE) == CS8 && t.c_cc[VMIN] == 1 &&
         t.c_cc[VTIME] == 0;
}

bool same_modes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A child process on a fresh pseudo-terminal. `body` runs there with the
// slave as standard input, output and controlling terminal; what it returns
// is the exit status.
class PtyChild {
 public:
  explicit PtyChild(const std::function<int()>& body, struct winsize size = {25, 80, 0, 0}) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    const std::string name = ::ptsname(master_);
    ::ioctl(master_, TIOCSWINSZ, &size);
    // Ours keeps the terminal's modes readable after the child has gone.
    slave_ = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::tcgetattr(slave_, &initial_);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int tty = ::open(name.c_str(), O_RDWR);
      ::ioctl(tty, TIOCSCTTY, 0);
      ::dup2(tty, 0);
      ::dup2(tty, 1);
      if (tty > 1) ::close(tty);
      struct rlimit no_core {
        0, 0
      };
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::_exit(body());
    }
  }

  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  // Everything the child has written up to and including `marker`.
  std::string read_until(std::string_view marker) {
    while (output_.find(marker) == std::string::npos) {
      if (!readable(master_, wait_ms)) {
        ADD_FAILURE() << "no \"" << marker << "\" from the child; got \"" << output_ << "\"";
        break;
      }
      char buffer[65536];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
  }

  void send(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The child's wait status; kills it if it has not ended within the time-out.
  int wait() {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      if (!readable(pidfd, wait_ms)) {
        ADD_FAILURE() << "the child did not end";
        ::kill(pid_, SIGKILL);
      }
      ::close(pidfd);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

  // The child's exit code, or 1000 + signal number when a signal ended it.
  int exit_code() {
    const int status = wait();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return -1;
  }

  struct termios modes() const {
    struct termios t {};
    ::tcgetattr(slave_, &t);
    return t;
  }
  const struct termios& initial() const { return initial_; }
  pid_t pid() const { return pid_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  struct termios initial_ {};
  std::string output_;
};

TEST(Terminal, OpenRefusesWhatIsNotATerminalAndChangesNothing) {
  struct Case {
    const char* name;
    bool pipe_in, pipe_out;
  };
  for (const Case& c : {Case{"stdin a pipe", true, false}, Case{"stdout a pipe", false, true},
                        Case{"both pipes", true, true}}) {
    PtyChild child([&] {
      int fds[2];
      if (::pipe(fds) != 0) return 10;
      if (c.pipe_in) ::dup2(fds[0], 0);
      if (c.pipe_out) ::dup2(fds[1], 1);
      // Signals the C library keeps for itself cannot be asked about.
      struct sigaction before[NSIG] = {};
      bool known[NSIG] = {};
      for (int sig = 1; sig < NSIG; ++sig)
        known[sig] = ::sigaction(sig, nullptr, &before[sig]) == 0;
      {
        Terminal terminal;
        if (terminal.open()) return 1;
      }
      for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction after {};
        if (known[sig] && ::sigaction(sig, nullptr, &after) == 0 &&
            after.sa_handler != before[sig].sa_handler)
          return 2;
      }
      return 0;
    });
    EXPECT_EQ(child.exit_code(), 0) << c.name;
    EXPECT_TRUE(same_modes(child.modes(), child.initial())) << c.name;
  }
}

// Raw mode while open; the saved modes back afterwards, by restore() (once,
// however often called) or by the destructor.
TEST(Terminal, RawWhileOpenAndRestoredAfter) {
  for (bool by_restore : {true, false}) {
    PtyChild child([&] {
      Terminal terminal;
      if (!terminal.open()) return 1;
      terminal.output().send("R");
      // Ctrl+C is an ordinary byte, not SIGINT.
      if (read_byte() != 3) return 2;
      if (by_restore) {
        terminal.restore("BYE");
        terminal.restore("AGAIN");
        say("D");
      }
      return 0;
    });
    const std::string_view how = by_restore ? "restore()" : "destructor";
    child.read_until("R");
    const struct termios raw = child.modes();
    EXPECT_TRUE(is_raw(raw)) << how;
    child.send("\x03");
    if (by_restore) {
      EXPECT_EQ(child.read_until("D"), "RBYED");
      EXPECT_TRUE(same_modes(child.modes(), child.initial())) << how;
    }
    EXPECT_EQ(child.exit_code(), 0) << how;
    EXPECT_TRUE(same_modes(child.modes(), child.initial())) << how;
  }
}

TEST(Terminal, EachSignalArrivesAsItsEvent) {
  struct Case {
    int sig;
    SignalEvent event;
  };
  const Case cases[] = {
      {SIGTERM, SignalEvent::brk},     {SIGINT, SignalEvent::brk},
      {SIGHUP, SignalEvent::hangup},   {SIGQUIT, SignalEvent::brk},
      {SIGWINCH, SignalEvent::resize}, {SIGTSTP, SignalEvent::suspend},
      {SIGCONT, SignalEvent::resume},
  };
  for (const Case& c : cases) {
    PtyChild child([] {
      Terminal terminal;
      if (!terminal.open()) return 100;
      if (terminal.take_signal() != SignalEvent::none) return 101;
      terminal.output().send("R");
      if (!readable(terminal.signal_fd(), wait_ms)) return 102;
      const SignalEvent event = terminal.take_signal();
      if (terminal.take_signal() != SignalEvent::none) return 103;
      return static_cast<int>(event);
    });
    child.read_until("R");
    ::kill(child.pid(), c.sig);
    EXPECT_EQ(child.exit_code(), static_cast<int>(c.event)) << strsignal(c.sig);
  }
}

// Several pending events come one per call, Break first, and the pipe stays
// readable until the last is taken.
TEST(Terminal, PendingEventsComeOneAtATimeBreakFirst) {
  PtyChild child([] {
    Terminal terminal;
    if (!terminal.open()) return 100;
    ::raise(SIGWINCH);
    ::raise(SIGCONT);
    ::raise(SIGTERM);
    const SignalEvent order[] = {SignalEvent::brk, SignalEvent::resume, SignalEvent::resize};
    int step = 0;
    for (SignalEvent expected : order) {
      ++step;
      if (!readable(terminal.signal_fd(), 0)) return 10 + step;
      if (terminal.take_signal() != expected) return 20 + step;
    }
    if (terminal.take_signal() != SignalEvent::none) return 30;
    if (readable(terminal.signal_fd(), 0)) return 31;
    return 0;
  });
  EXPECT_EQ(child.exit_code(), 0);
}

// After SIGCONT whoever stopped the program may have reset the modes.
TEST(Terminal, ResumeRetakesRawMode) {
  PtyChild child([] {
    Terminal terminal;
    if (!terminal.open()) return 100;
    terminal.output().send("R");
    if (!readable(terminal.signal_fd(), wait_ms)) return 101;
    if (terminal.take_signal() != SignalEvent::resume) return 102;
    terminal.output().send("C");
    return read_byte() == 'x' ? 0 : 103;
  });
  child.read_until("R");
  ASSERT_EQ(::tcsetattr(child.slave(), TCSANOW, &child.initial()), 0);
  ::kill(child.pid(), SIGCONT);
  child.read_until("C");
  EXPECT_TRUE(is_raw(child.modes()));
  child.send("x");
  EXPECT_EQ(child.exit_code(), 0);
}

// Suspending needs a process group that the kernel will stop: the child
// (session leader) puts a grandchild in the foreground and watches it stop.
TEST(Terminal, SuspendHandsTheTerminalBackAndRetakesItOnContinue) {
  PtyChild child([] {
    int ready[2];
    if (::pipe(ready) != 0) return 100;
    const pid_t worker = ::fork();
    if (worker == 0) {
      char go;
      if (::read(ready[0], &go, 1) != 1) ::_exit(50);
      Terminal terminal;
      if (!terminal.open()) ::_exit(51);
      terminal.suspend("SUSP");
      struct termios t;
      ::tcgetattr(0, &t);
      if (!is_raw(t)) ::_exit(52);
      terminal.restore("");
      ::_exit(0);
    }
    ::setpgid(worker, worker);
    ::signal(SIGTTOU, SIG_IGN);
    if (::tcsetpgrp(0, worker) != 0) return 101;
    if (::write(ready[1], "g", 1) != 1) return 102;
    int status = 0;
    if (::waitpid(worker, &status, WUNTRACED) != worker) return 103;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTSTP) return 104;
    struct termios t;
    ::tcgetattr(0, &t);
    if (!(t.c_lflag & ICANON) || !(t.c_lflag & ECHO)) return 105;
    ::kill(worker, SIGCONT);
    if (::waitpid(worker, &status, 0) != worker) return 106;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 107;
  });
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_NE(child.read_until("SUSP").find("SUSP"), std::string::npos);
}

struct Crash {
  int sig;
  bool real_fault;  // from the processor rather than raise()
};

// The child dies of `c.sig` having written the crash goodbye (the last one
// set) and put the modes back.
void expect_crash_restores(const Crash& c) {
  const std::string name = std::string(strsignal(c.sig)) + (c.real_fault ? " (fault)" : "");
  PtyChild child([&] {
    Terminal terminal;
    if (!terminal.open()) return 100;
    terminal.set_crash_goodbye("first");
    terminal.set_crash_goodbye("\x1b[?25hGOODBYE");
    if (c.real_fault) {
      // The address comes through a volatile so the compiler cannot see it.
      volatile std::uintptr_t address = 16;
      *reinterpret_cast<volatile int*>(address) = 1;
    } else {
      ::raise(c.sig);
    }
    return 101;
  });
  EXPECT_EQ(child.exit_code(), 1000 + c.sig) << name;
  EXPECT_EQ(child.read_until("GOODBYE"), "\x1b[?25hGOODBYE") << name;
  EXPECT_TRUE(same_modes(child.modes(), child.initial())) << name;
}

TEST(Terminal, AbortWritesGoodbyeRestoresModesAndStillKills) {
  expect_crash_restores({SIGABRT, false});
}

TEST(Terminal, FaultSignalsWriteGoodbyeRestoreModesAndStillKill) {
#ifdef ZEQ_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer owns the fault signals";
#endif
  for (const Crash& c : {Crash{SIGSEGV, false}, Crash{SIGBUS, false}, Crash{SIGFPE, false},
                         Crash{SIGILL, false}, Crash{SIGSEGV, true}})
    expect_crash_restores(c);
}

TEST(Terminal, SizeComesFromTheTerminalOrIs80By25) {
  struct Case {
    unsigned short rows, cols;
    int want_rows, want_cols;
  };
  for (const Case& c : {Case{30, 100, 30, 100}, Case{25, 80, 25, 80}, Case{0, 0, 25, 80}}) {
    PtyChild child(
        [] {
          Terminal terminal;
          const TermSize size = terminal.size();
          char text[32];
          std::snprintf(text, sizeof text, "%dx%d;", size.rows, size.cols);
          say(text);
          return 0;
        },
        {c.rows, c.cols, 0, 0});
    char want[32];
    std::snprintf(want, sizeof want, "%dx%d;", c.want_rows, c.want_cols);
    EXPECT_EQ(child.read_until(";"), want);
    EXPECT_EQ(child.exit_code(), 0);
  }
}

// A frame far larger than the terminal's buffer: sending never waits, and
// every byte arrives, in order, as the terminal takes them.
TEST(Terminal, OutputDeliversEverythingThroughAFullTerminal) {
  std::string frame;
  for (int k = 0; frame.size() < (1u << 20); ++k) frame += std::to_string(k) + ',';
  PtyChild child([&] {
    Terminal terminal;
    if (!terminal.open()) return 100;
    terminal.output().send(frame);
    if (!terminal.output().pending()) return 101;  // the pty cannot hold 1 MiB
    terminal.output().send("END");
    return flushed(terminal.output()) ? 0 : 102;
  });
  EXPECT_TRUE(child.read_until("END") == frame + "END");
  EXPECT_EQ(child.exit_code(), 0);
}

// A suspend with output waiting goes through the loop: the goodbye waits
// behind what the terminal has not taken, nothing more is drawn, the modes
// stay raw until the program stops (once the terminal has taken it all, or
// leave_wait has passed), and after the resume the whole frame is drawn
// again; every byte arrives, in order.
TEST(ScreenConsoleSuspend, WithOutputWaitingStopsThroughTheLoopAndRedrawsOnResume) {
  const std::string waiting(1 << 20, 'x');
  PtyChild child([&] {
    int ready[2];
    if (::pipe(ready) != 0) return 100;
    const pid_t worker = ::fork();
    if (worker == 0) {
      char go;
      if (::read(ready[0], &go, 1) != 1) ::_exit(50);
      Terminal terminal;
      if (!terminal.open()) ::_exit(51);
      ScreenConsole console(terminal, utf8_charset());
      EventLoop loop;
      loop.add(console);
      terminal.output().send(waiting);
      if (!terminal.output().pending()) ::_exit(52);  // the pty cannot hold 1 MiB
      console.print("FRAME", false, Intensity::normal);
      console.signal(SignalEvent::suspend);
      struct termios t;
      ::tcgetattr(0, &t);
      if (!is_raw(t)) ::_exit(53);  // not stopped yet: the output is waiting
      // The loop runs on; the stop is one of its turns; SIGCONT is noted.
      const bool resumed = loop.run_until([&] { return readable(terminal.signal_fd(), 0); },
                                          Clock::now() + std::chrono::seconds(20));
      if (!resumed) ::_exit(54);
      ::tcgetattr(0, &t);
      if (!is_raw(t)) ::_exit(55);
      terminal.output().send("END");
      if (!loop.run_until([&] { return terminal.output().idle(); },
                          Clock::now() + std::chrono::seconds(20))) {
        ::_exit(56);
      }
      terminal.restore("");
      ::_exit(0);
    }
    ::setpgid(worker, worker);
    ::signal(SIGTTOU, SIG_IGN);
    if (::tcsetpgrp(0, worker) != 0) return 101;
    if (::write(ready[1], "g", 1) != 1) return 102;
    int status = 0;
    if (::waitpid(worker, &status, WUNTRACED) != worker) return 103;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTSTP) return 104;
    struct termios t;
    ::tcgetattr(0, &t);
    if (!(t.c_lflag & ICANON) || !(t.c_lflag & ECHO)) return 105;
    ::kill(worker, SIGCONT);
    if (::waitpid(worker, &status, 0) != worker) return 106;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 107;
  });
  const std::string got = child.read_until("END");
  EXPECT_EQ(child.exit_code(), 0);
  // The cleared frame the console draws at first, then what was waiting,
  // whole.
  const std::size_t at = got.find(waiting);
  ASSERT_NE(at, std::string::npos) << "what was waiting arrived whole";
  EXPECT_EQ(got.find('x'), at);
  // FRAME was printed after the output began to wait: it is drawn only
  // after the resume, in the whole frame drawn again.
  const std::size_t redraw = got.find("\x1b[2J", at + waiting.size());
  ASSERT_NE(redraw, std::string::npos);
  EXPECT_EQ(got.find("FRAME"), got.find("FRAME", redraw));
  EXPECT_NE(got.find("FRAME", redraw), std::string::npos);
  EXPECT_TRUE(got.ends_with("END"));
}

// The output descriptor is the terminal's, non-blocking, while fd 1, whose
// flags the shell shares, stays as it was.
TEST(Terminal, OutputIsNonBlockingButStandardOutputIsLeftAlone) {
  PtyChild child([] {
    const int before = ::fcntl(1, F_GETFL);
    Terminal terminal;
    if (!terminal.open()) return 100;
    const int fd = terminal.output().fd();
    if (fd < 0 || fd == 1 || !::isatty(fd)) return 101;
    if (!(::fcntl(fd, F_GETFL) & O_NONBLOCK)) return 102;
    if (::fcntl(1, F_GETFL) != before) return 103;
    terminal.restore("");
    return ::fcntl(1, F_GETFL) == before ? 0 : 104;
  });
  EXPECT_EQ(child.exit_code(), 0);
}

// A terminal that reads nothing never holds the way out up: restore sends
// the goodbye after what is queued and puts the modes back at once (the
// program's loop gives the output its time before).
TEST(Terminal, RestoreNeverWaitsForAStalledTerminal) {
  PtyChild child([] {
    Terminal terminal;
    if (!terminal.open()) return 100;
    terminal.output().send(std::string(1 << 20, 'x'));
    const auto start = Clock::now();
    terminal.restore("BYE");
    if (Clock::now() - start > std::chrono::seconds(3)) return 101;
    return 0;
  });
  // Nothing is read from the master until the child has ended.
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_TRUE(same_modes(child.modes(), child.initial()));
}

}  // namespace
}  // namespace zeq
