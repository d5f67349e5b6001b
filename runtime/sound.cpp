// Tones and delays, each an await of the loop at the top.
#include "sound.h"

#include "ticks.h"

namespace zeq {

Task<> Sound::tone(double frequency, double ticks, Where where) {
  if (frequency < 37 || frequency > 32767 || ticks < 0 || ticks > 65535) {
    raise(err::bad_argument, where);
  }
  const Note note{frequency, tick_duration(ticks)};
  // A full queue takes the note once the one playing has finished, after
  // the bells printed before it.
  co_await awaits_.until([&] { return tones_.try_play(note); });
}

Task<> Sound::delay(double seconds, Where where) {
  if (seconds < 0 || seconds > 86400) raise(err::bad_argument, where);
  const auto now = Clock::now();
  // F10 ends a delay.
  co_await awaits_.until([this] { return keyboard_.f10_pending(); },
                         tones_.delay_end(seconds, now));
}

}  // namespace zeq
