// Tones and time, as the programs' statements use them: the tone queue
// (tone.h), whose player thread starts with the first note; the bells that
// printed text rang and the queue has not taken yet, kept as a count, so a
// print never waits for them; and the tick count from the program's start
// that a delay ends on.
#pragma once

#include <memory>

#include "clock.h"
#include "thread_wakeup.h"
#include "tone.h"

namespace zeq {

class Tones {
 public:
  // Plays through `sink` (none: nothing is ever played or rung); `wakeup`
  // is notified whenever a note has finished.
  Tones(std::unique_ptr<ToneSink> sink, ThreadWakeup& wakeup);

  // `bells` printed: each is a bell note queued as the notes before it
  // finish. Never waits.
  void ring(int bells);
  // One bell now if the queue has room (a typed character the code page
  // lacks): a paste of many rings as many as the queue holds.
  void ring_now();
  // Queues the printed bells that fit now; true when none is left. Called
  // when a note has finished.
  bool push_bells();
  // Queues `note` behind the printed bells; false, with nothing queued,
  // while there is no room for it yet.
  bool try_play(const Note& note);
  // The player's thread runs (from the first note to the end): only then
  // can the wake-up be notified.
  bool player_running() const { return queue_ != nullptr; }
  // Nothing is waiting, queued or playing (the bells taken in first).
  bool played_out();
  // The end: the player stops, what is queued is dropped, nothing rings
  // from now on. Idempotent.
  void close();

  // When a delay of `seconds` begun at `now` ends: on a tick of the count
  // from the program's start, as the original timer's ticks fell.
  Clock::time_point delay_end(double seconds, Clock::time_point now) const;

 private:
  // The queue; its thread starts here with the first note. Null once closed
  // or without a sink.
  ToneQueue* queue();

  ThreadWakeup& wakeup_;
  std::unique_ptr<ToneSink> sink_;  // until the first note starts the queue
  std::unique_ptr<ToneQueue> queue_;
  int bells_ = 0;  // printed, not yet in the queue
  Clock::time_point tick_origin_ = Clock::now();
};

}  // namespace zeq
