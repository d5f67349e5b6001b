// Tones: a queue of up to 32 notes played one after another in the
// background, through ALSA's default PCM device, or timed silently (with one
// terminal bell each) where no audio device can be opened.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "thread_wakeup.h"

namespace zeq {

struct Note {
  double frequency;  // Hz
  std::chrono::nanoseconds length;
};

// Where notes go: the player calls play() for each note in turn, from its thread.
class ToneSink {
 public:
  virtual ~ToneSink() = default;
  // Plays one note. Returns when the note has sounded for its whole length,
  // or, for a sink that streams notes into one run of sound, once the note has
  // been handed on and the steady clock is within a device buffer of its end;
  // finish() then waits out the rest. Device failures are not raised: the
  // note is still timed.
  virtual void play(const Note& note) = 0;
  // Called by the player after the last queued note: returns when everything
  // played so far has sounded, so nothing is cut. The default does nothing.
  virtual void finish() {}
  // Called from another thread when the player stops: a play() or finish() in
  // progress returns soon and later calls return at once. The default does
  // nothing.
  virtual void interrupt() {}
};

// ALSA's default PCM, a square wave at a modest level; nothing when no device
// can be opened. ALSA's own messages are silenced.
std::unique_ptr<ToneSink> alsa_sink();
// Times each note without sound and calls `ring` once per note.
std::unique_ptr<ToneSink> silent_sink(std::function<void()> ring);

inline constexpr std::size_t tone_queue_size = 32;

class ToneQueue {
 public:
  // Starts the player thread; `wakeup` is notified whenever a note has finished.
  // A null sink times the notes silently. Throws std::system_error when no
  // thread can be started.
  ToneQueue(std::unique_ptr<ToneSink> sink, ThreadWakeup& wakeup);
  ~ToneQueue();  // stops at once, dropping what is queued
  // Queues a note; false (nothing queued) when 32 are already waiting, the
  // one playing included.
  bool try_push(const Note& note);
  // True when nothing is queued or playing.
  bool idle() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zeq
