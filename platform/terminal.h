// The controlling terminal: raw mode with signals off, the size, writing
// whole frames, and handing the terminal back on every way out (including
// from a signal handler). Signals that stand for Break, SIGWINCH and the
// suspend keys reach the program through a self-pipe.
#pragma once

#include <string>
#include <string_view>

#include "renderer.h"

namespace zeq {

enum class SignalEvent { none, brk, resize, suspend, resume };

class Terminal {
 public:
  // Takes stdin/stdout into raw mode (ISIG, ICANON, ECHO, IXON off) and
  // installs the signal handlers; SIGPIPE is ignored, so a write to a pipe
  // without a reader fails with EPIPE. restore() puts all of them back.
  // Returns false, having changed nothing, when stdin or stdout is not a
  // terminal.
  bool open();
  // True when stdin and stdout are both terminals, as open() needs.
  static bool available();
  // For a program without a terminal: only the signal handlers of open()
  // (Break signals through the self-pipe, SIGPIPE ignored), the modes of
  // whatever stdin and stdout are left alone. False when the pipe cannot be
  // made. restore() removes them; suspend() then just stops.
  bool watch_signals();
  // Puts the terminal modes back (idempotent). Writes `goodbye` first, the
  // renderer's release bytes.
  void restore(std::string_view goodbye);
  // Sets the bytes that a crash-signal handler writes before it restores the
  // modes and re-raises.
  void set_crash_goodbye(std::string_view goodbye);
  ~Terminal();

  // One write per frame (looping only over partial writes and EINTR).
  void write_all(std::string_view bytes);
  TermSize size() const;
  int input_fd() const { return 0; }
  // Readable when a signal has arrived.
  int signal_fd() const;
  // The next signal event noted by the handlers, none when there is none.
  SignalEvent take_signal();
  // SIGTSTP: hand the terminal back, stop; on return retake raw mode.
  void suspend(std::string_view goodbye);

 private:
  bool open_ = false;
  bool raw_ = false;  // the modes were taken over (open), not only the signals
};

}  // namespace zeq
