// Tones: the player thread behind ToneQueue, the ALSA square-wave sink and the
// silent sink that rings the terminal bell in place of sound.
#include "tone.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include "clock.h"

namespace zeq {
namespace {

// A stop flag that timed waits can be woken by; shared by both sinks.
class StopFlag {
 public:
  // Waits until `deadline`; false when stopped (before or during the wait).
  bool wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_until(lock, deadline, [&] { return stopped_; });
  }
  void raise() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool raised() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

class SilentSink final : public ToneSink {
 public:
  explicit SilentSink(std::function<void()> ring) : ring_(std::move(ring)) {}
  void play(const Note& note) override {
    if (stop_.raised()) return;
    if (ring_) ring_();
    stop_.wait_until(Clock::now() + note.length);
  }
  void interrupt() override { stop_.raise(); }

 private:
  std::function<void()> ring_;
  StopFlag stop_;
};

constexpr unsigned wanted_rate = 48000;
constexpr unsigned wanted_latency_us = 80000;
constexpr double level = 0.2 * 32767;  // a modest square wave, 20% of full scale
constexpr std::chrono::microseconds ramp_time{1500};
constexpr std::size_t chunk_frames = 480;

// One PCM kept open for the program's life. Notes that follow each other
// without the queue running empty form one run: the wave's phase carries on
// from note to note, so two notes of the same frequency are one longer tone,
// and only the run's start and end are ramped. Samples are written at most one
// device buffer ahead of the steady clock, which paces sinks that do not pace
// themselves (a file) and keeps a real device fed across note boundaries;
// finish() waits on the clock for the run's end before draining.
class AlsaSink final : public ToneSink {
 public:
  AlsaSink(snd_pcm_t* pcm, unsigned rate, Clock::duration lead)
      : pcm_(pcm), rate_(rate), lead_(lead), ramp_frames_(frames_in(ramp_time)) {}
  ~AlsaSink() override {
    if (running_) snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }

  void play(const Note& note) override {
    if (stop_.raised()) return;
    if (!running_) start_run();
    run_length_ += note.length;
    step_ = note.frequency > 0 && std::isfinite(note.frequency) ? note.frequency / rate_ : 0;
    const std::uint64_t target = frames_in(run_length_);
    while (frames_ < target) {
      if (!stop_.wait_until(run_start_ + time_of(frames_) - lead_)) return;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(target - frames_, chunk_frames));
      render(n, false);
      write(n);
    }
  }

  void finish() override {
    if (!running_) return;
    running_ = false;
    // The ramp down follows the last note rather than eating into it.
    render(ramp_frames_, true);
    write(ramp_frames_);
    if (!stop_.wait_until(run_start_ + time_of(frames_))) {
      snd_pcm_drop(pcm_);
      return;
    }
    if (!broken_) snd_pcm_drain(pcm_);
  }

  void interrupt() override { stop_.raise(); }

 private:
  std::uint64_t frames_in(std::chrono::nanoseconds t) const {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(t.count()) * rate_ / 1e9));
  }
  Clock::duration time_of(std::uint64_t frames) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / rate_));
  }

  void start_run() {
    running_ = true;
    run_start_ = Clock::now();
    run_length_ = std::chrono::nanoseconds{0};
    frames_ = 0;
    phase_ = 0;
    // A failed device is tried again at each run; until then notes are timed.
    broken_ = snd_pcm_prepare(pcm_) < 0;
  }

  // Fills buffer_ with the next n frames of the run; `ending` ramps them down.
  void render(std::size_t n, bool ending) {
    buffer_.resize(n);
    for (std::size_t i = 0; i < n; ++i, ++frames_) {
      double gain = 1;
      if (ending) {
        gain = static_cast<double>(n - i) / static_cast<double>(n + 1);
      } else if (frames_ < ramp_frames_) {
        gain = static_cast<double>(frames_ + 1) / static_cast<double>(ramp_frames_ + 1);
      }
      double value = 0;
      if (step_ > 0) {
        value = phase_ < 0.5 ? level : -level;
        phase_ += step_;
        phase_ -= std::floor(phase_);
      }
      buffer_[i] = static_cast<std::int16_t>(std::lround(value * gain));
    }
  }

  void write(std::size_t n) {
    const std::int16_t* data = buffer_.data();
    int failures = 0;
    while (n > 0 && !broken_) {
      snd_pcm_sframes_t got = snd_pcm_writei(pcm_, data, n);
      if (got >= 0) {
        data += got;
        n -= static_cast<std::size_t>(got);
        failures = 0;
        continue;
      }
      if (got == -EAGAIN) {
        snd_pcm_wait(pcm_, 100);
      } else if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0) {
        broken_ = true;
      }
      if (++failures > 4) broken_ = true;
    }
  }

  snd_pcm_t* pcm_;
  unsigned rate_;
  Clock::duration lead_;
  std::uint64_t ramp_frames_;
  StopFlag stop_;
  bool running_ = false;
  bool broken_ = false;
  Clock::time_point run_start_;
  std::chrono::nanoseconds run_length_{0};
  std::uint64_t frames_ = 0;  // frames of the run handed to the device
  double phase_ = 0;          // of the square wave, in cycles, 0 to 1
  double step_ = 0;           // phase advance per frame; 0 for silence
  std::vector<std::int16_t> buffer_;
};

void quiet(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports its troubles on stderr, which is the program's screen.
void silence_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(quiet); });
}

}  // namespace

std::unique_ptr<ToneSink> alsa_sink() {
  silence_alsa();
  snd_pcm_t* pcm = nullptr;
  // Opened non-blocking so that a busy device cannot hang the program.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  unsigned rate = 0;
  snd_pcm_uframes_t buffer = 0, period = 0;
  snd_pcm_hw_params_t* hw = nullptr;
  bool ok = snd_pcm_nonblock(pcm, 0) == 0 &&
            snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               wanted_rate, 1, wanted_latency_us) == 0 &&
            snd_pcm_hw_params_malloc(&hw) == 0;
  if (ok) {
    int dir = 0;
    ok = snd_pcm_hw_params_current(pcm, hw) == 0 &&
         snd_pcm_hw_params_get_rate(hw, &rate, &dir) == 0 && rate > 0 &&
         snd_pcm_get_params(pcm, &buffer, &period) == 0;
  }
  if (hw) snd_pcm_hw_params_free(hw);
  if (!ok) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  const auto lead = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(buffer + period) / rate));
  return std::make_unique<AlsaSink>(pcm, rate, lead);
}

std::unique_ptr<ToneSink> silent_sink(std::function<void()> ring) {
  return std::make_unique<SilentSink>(std::move(ring));
}

struct ToneQueue::Impl {
  Impl(std::unique_ptr<ToneSink> s, ThreadWakeup& w) : sink(std::move(s)), wakeup(w) {}
  void run();

  std::unique_ptr<ToneSink> sink;
  ThreadWakeup& wakeup;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Note> notes;  // the front one is playing while `busy`
  bool busy = false;       // a note, or the end of a run, is sounding
  bool stop = false;
  std::thread player;
};

void ToneQueue::Impl::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return stop || !notes.empty(); });
    if (stop) return;
    busy = true;
    const Note note = notes.front();
    lock.unlock();
    sink->play(note);
    lock.lock();
    if (stop) return;
    notes.pop_front();
    if (notes.empty()) {
      lock.unlock();
      sink->finish();
      lock.lock();
      if (stop) return;
    }
    busy = false;
    wakeup.notify();
  }
}

ToneQueue::ToneQueue(std::unique_ptr<ToneSink> sink, ThreadWakeup& wakeup)
    : impl_(std::make_unique<Impl>(sink ? std::move(sink) : silent_sink(nullptr), wakeup)) {
  impl_->player = std::thread([impl = impl_.get()] { impl->run(); });
}

ToneQueue::~ToneQueue() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
    impl_->notes.clear();
  }
  impl_->wake.notify_all();
  impl_->sink->interrupt();
  impl_->player.join();
}

bool ToneQueue::try_push(const Note& note) {
  {
    std::lock_guard lock(impl_->mutex);
    // The note in play still holds its place, so the limit does not depend on
    // how quickly the player has picked it up.
    if (impl_->stop || impl_->notes.size() >= tone_queue_size) return false;
    impl_->notes.push_back(note);
  }
  impl_->wake.notify_one();
  return true;
}

bool ToneQueue::idle() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->notes.empty() && !impl_->busy;
}

}  // namespace zeq
