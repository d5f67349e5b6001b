// Tones and time: the tone queue started with the first note, the printed
// bells as a count, and the delays' ticks.
#include "tones.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "ticks.h"

namespace zeq {

namespace {

// Length of the bell note that a printed BEL queues.
constexpr Note bell_note{800.0, std::chrono::milliseconds(247)};

// Bells printed and not yet queued that are kept; far more than any line
// rings, so that a flood of BELs costs a count, not a queue.
constexpr int max_waiting_bells = 65536;

}  // namespace

Tones::Tones(std::unique_ptr<ToneSink> sink, ThreadWakeup& wakeup)
    : wakeup_(wakeup), sink_(std::move(sink)) {}

ToneQueue* Tones::queue() {
  if (!queue_ && sink_) queue_ = std::make_unique<ToneQueue>(std::move(sink_), wakeup_);
  return queue_.get();
}

void Tones::ring(int bells) {
  if (bells <= 0 || !(queue_ || sink_)) return;
  bells_ = std::min(max_waiting_bells, bells_ + bells);
  push_bells();
}

void Tones::ring_now() {
  if (ToneQueue* q = queue()) q->try_push(bell_note);
}

bool Tones::push_bells() {
  ToneQueue* q = bells_ > 0 ? queue() : nullptr;
  if (bells_ > 0 && !q) bells_ = 0;  // nowhere to ring them
  while (bells_ > 0 && q->try_push(bell_note)) --bells_;
  return bells_ == 0;
}

bool Tones::try_play(const Note& note) {
  if (!push_bells()) return false;
  ToneQueue* q = queue();
  return !q || q->try_push(note);
}

bool Tones::played_out() {
  return push_bells() && (!queue_ || queue_->idle());
}

void Tones::close() {
  queue_.reset();
  sink_.reset();
  bells_ = 0;
}

Clock::time_point Tones::delay_end(double seconds, Clock::time_point now) const {
  return nth_tick_after(tick_origin_, now, delay_ticks(seconds));
}

}  // namespace zeq
