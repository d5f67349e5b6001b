// Tones and delays as the programs' statements use them, timed on one tick
// count: a note awaits room in the tone queue behind the bells printed
// before it; a delay awaits its tick, or F10.
#pragma once

#include "awaits.h"
#include "error.h"
#include "keyboard.h"
#include "task.h"
#include "tones.h"

namespace zeq {

class Sound {
 public:
  Sound(Tones& tones, const Keyboard& keyboard, Awaits& awaits)
      : tones_(tones), keyboard_(keyboard), awaits_(awaits) {}

  // A note of `frequency` Hz (37 to 32767) for `ticks` clock ticks (0 to
  // 65535); 5 outside those ranges.
  Task<> tone(double frequency, double ticks, Where where = Where::current());
  // `seconds` (0 to 86400, else 5), ended early by F10.
  Task<> delay(double seconds, Where where = Where::current());

  // Where the frames of this piece's steps come from (task.h): the
  // sequence's pool.
  FramePool& frame_pool() { return awaits_.frame_pool(); }

 private:
  Tones& tones_;
  const Keyboard& keyboard_;
  Awaits& awaits_;
};

}  // namespace zeq
