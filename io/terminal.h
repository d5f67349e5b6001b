// The controlling terminal: raw mode with signals off, the size, output that
// never waits for the terminal, and handing the terminal back on every way
// out (including from a signal handler). Signals that stand for Break,
// SIGHUP, SIGWINCH and the suspend keys reach the program through a self-pipe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "queued_writer.h"
#include "renderer.h"

namespace zeq {

// SIGINT, SIGTERM and SIGQUIT are Break; SIGHUP is its own event: with a
// terminal it is Break too (the terminal hung up), without one the daemon's
// request to reopen its logs.
enum class SignalEvent { none, brk, resize, suspend, resume, hangup };

class Terminal {
 public:
  // Takes stdin/stdout into raw mode (ISIG, ICANON, ECHO, IXON off) and
  // installs the signal handlers; SIGPIPE is ignored, so a write to a pipe
  // without a reader fails with EPIPE. restore() puts all of them back.
  // Output goes through a descriptor of its own on the same terminal, opened
  // non-blocking (fd 1's own flags are the shell's and stay as they are).
  // Returns false, having changed nothing, when stdin or stdout is not a
  // terminal.
  bool open();
  // True when stdin and stdout are both terminals, as open() needs.
  static bool available();
  // For a program without a terminal: only the signal handlers of open()
  // (Break signals through the self-pipe, SIGPIPE ignored), the modes of
  // whatever stdin and stdout are left alone, no output. False when the pipe
  // cannot be made. restore() removes them; suspend() then just stops.
  bool watch_signals();
  // Puts the terminal modes back (idempotent). Sends `goodbye` first, the
  // renderer's release bytes, after whatever output is still queued, and
  // never waits for them: the caller's loop gives the terminal its time to
  // take the output before, so a stalled terminal cannot keep the program
  // from ending. The modes wait for the output (TCSADRAIN) only when all of
  // it has been taken.
  void restore(std::string_view goodbye);
  // Sets the bytes that a crash-signal handler writes before it restores the
  // modes and re-raises.
  void set_crash_goodbye(std::string_view goodbye);
  ~Terminal();

  // Where the screen's bytes go; never blocks.
  QueuedWriter& output() { return output_; }
  TermSize size() const;
  int input_fd() const { return 0; }
  // Readable when a signal has arrived.
  int signal_fd() const;
  // The next signal event noted by the handlers, none when there is none.
  SignalEvent take_signal();
  // SIGTSTP: hand the terminal back (`goodbye` sent, never waited for: the
  // caller's loop has given the output its time), stop; on return retake
  // raw mode.
  void suspend(std::string_view goodbye);

 private:
  bool open_ = false;
  bool raw_ = false;  // the modes were taken over (open), not only the signals
  QueuedWriter output_;
};

}  // namespace zeq
