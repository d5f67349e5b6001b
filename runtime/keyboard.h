// The keyboard of a console on a terminal, a source of the program's loop:
// the terminal's input bytes decoded into keys (keys.h), the F10 trap, the
// keys typed and not read yet, and the terminal's end (a hang-up), which
// ends the program as Break does. A console of lines has none: no key ever
// arrives.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "charset.h"
#include "event_loop.h"
#include "keys.h"
#include "tones.h"

namespace zeq {

class Keyboard : public Source {
 public:
  // Reads `input_fd` (-1: no keyboard) as text in `charset`; a typed
  // character the code page lacks rings a bell through `tones`.
  Keyboard(int input_fd, const Charset& charset, Tones& tones);

  // From now on F10 (any modifier) is taken out of the key stream and
  // marked pending.
  void arm_f10() { f10_armed_ = true; }
  bool f10_pending() const { return f10_pending_; }
  // A key has been typed and not taken.
  bool has_key() const { return !typed_.empty(); }
  // The oldest key typed and not taken; "" when none.
  std::string take_key();
  // The terminal has gone (its input ended or failed).
  bool hung_up() const { return hung_up_; }

  // Source: the terminal's input; an Esc that may begin a key's sequence
  // stands alone once its time is up.
  int poll_fd(bool) const override { return hung_up_ ? -1 : fd_; }  // -1 without a keyboard
  short poll_events() const override { return POLLIN; }
  std::optional<Clock::time_point> deadline(bool) const override { return keys_.deadline(); }
  void on_ready(short revents, Clock::time_point now) override;

 private:
  void take_keys();

  int fd_;
  Tones& tones_;
  KeyDecoder keys_;
  std::deque<std::string> typed_;
  bool f10_armed_ = false;
  bool f10_pending_ = false;
  bool hung_up_ = false;
};

}  // namespace zeq
