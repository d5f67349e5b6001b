// The tone queue's player thread and the silent sink: order of notes, the
// 32-note limit, idle and the wake-up, and stopping in the middle of a note.
#include "tone.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zeq {
namespace {

using namespace std::chrono_literals;

constexpr auto time_out = 10s;

bool wait_for(ThreadWakeup& waker, const std::function<bool()>& done) {
  return test::wait_on_waker(waker, done, time_out);
}

// What a scripted sink saw, and the releases that let its calls return.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool gated = false;
  int releases = 0;
  bool interrupted = false;

  void release(int n = 1) {
    {
      std::lock_guard lock(mutex);
      releases += n;
    }
    changed.notify_all();
  }
  // Waits until `n` calls have arrived.
  bool wait_events(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, time_out, [&] { return events.size() >= n; });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Records each call; when gated, each play() or finish() holds until released.
class ScriptedSink : public ToneSink {
 public:
  explicit ScriptedSink(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void play(const Note& note) override {
    enter("play " + std::to_string(static_cast<int>(note.frequency)));
  }
  void finish() override { enter("finish"); }
  void interrupt() override {
    {
      std::lock_guard lock(script_->mutex);
      script_->interrupted = true;
    }
    script_->changed.notify_all();
  }

 private:
  void enter(std::string event) {
    std::unique_lock lock(script_->mutex);
    script_->events.push_back(std::move(event));
    script_->changed.notify_all();
    if (!script_->gated) return;
    script_->changed.wait(lock, [&] { return script_->releases > 0 || script_->interrupted; });
    if (script_->releases > 0) --script_->releases;
  }
  std::shared_ptr<Script> script_;
};

struct ToneQueueTest : ::testing::Test {
  std::unique_ptr<ToneQueue> make_queue(bool gated) {
    script->gated = gated;
    return std::make_unique<ToneQueue>(std::make_unique<ScriptedSink>(script), waker);
  }
  ThreadWakeup waker;
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST_F(ToneQueueTest, PlaysQueuedNotesInOrderAsOneRun) {
  auto queue = make_queue(true);
  ASSERT_TRUE(queue->try_push({700, 10ms}));
  ASSERT_TRUE(script->wait_events(1));
  ASSERT_TRUE(queue->try_push({800, 10ms}));
  ASSERT_TRUE(queue->try_push({900, 10ms}));
  script->release(4);
  ASSERT_TRUE(wait_for(waker, [&] { return queue->idle(); }));
  EXPECT_EQ(script->seen(),
            (std::vector<std::string>{"play 700", "play 800", "play 900", "finish"}));
}

TEST_F(ToneQueueTest, NoteQueuedAfterIdleStartsANewRun) {
  auto queue = make_queue(false);
  ASSERT_TRUE(queue->try_push({700, 10ms}));
  ASSERT_TRUE(wait_for(waker, [&] { return queue->idle(); }));
  ASSERT_TRUE(queue->try_push({800, 10ms}));
  ASSERT_TRUE(wait_for(waker, [&] { return queue->idle(); }));
  EXPECT_EQ(script->seen(), (std::vector<std::string>{"play 700", "finish", "play 800", "finish"}));
}

// Program end waits for idle, so idle must not come before the run's sound
// has been let out.
TEST_F(ToneQueueTest, IdleOnlyWhenNothingIsQueuedPlayingOrFinishing) {
  auto queue = make_queue(true);
  EXPECT_TRUE(queue->idle());
  ASSERT_TRUE(queue->try_push({800, 10ms}));
  EXPECT_FALSE(queue->idle());
  ASSERT_TRUE(script->wait_events(1));
  EXPECT_FALSE(queue->idle());
  script->release();
  ASSERT_TRUE(script->wait_events(2));
  EXPECT_EQ(script->seen().back(), "finish");
  EXPECT_FALSE(queue->idle());
  script->release();
  EXPECT_TRUE(wait_for(waker, [&] { return queue->idle(); }));
}

TEST_F(ToneQueueTest, ThirtyThirdNoteIsRefusedUntilOneHasFinished) {
  auto queue = make_queue(true);
  for (std::size_t i = 0; i < tone_queue_size; ++i) {
    ASSERT_TRUE(queue->try_push({800, 10ms})) << "note " << i + 1;
  }
  EXPECT_FALSE(queue->try_push({800, 10ms}));
  ASSERT_TRUE(script->wait_events(1));
  // The note in play still counts: nothing has finished yet.
  EXPECT_FALSE(queue->try_push({800, 10ms}));
  script->release();
  EXPECT_TRUE(wait_for(waker, [&] { return queue->try_push({800, 10ms}); }));
  EXPECT_FALSE(queue->try_push({800, 10ms}));
  // Destroyed with the sink still held in play(): interrupt() must free it.
}

TEST_F(ToneQueueTest, WakerFdBecomesReadableWhenANoteFinishes) {
  auto queue = make_queue(true);
  ASSERT_TRUE(queue->try_push({800, 10ms}));
  ASSERT_TRUE(queue->try_push({900, 10ms}));
  ASSERT_TRUE(script->wait_events(1));
  pollfd p{waker.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "readable before any note finished";
  script->release();
  p.revents = 0;
  EXPECT_EQ(poll(&p, 1, static_cast<int>(std::chrono::milliseconds(time_out).count())), 1);
  EXPECT_TRUE(p.revents & POLLIN);
}

// What the silent sink's bell did, and when.
struct Rings {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> times;

  std::function<void()> ring() {
    return [this] {
      {
        std::lock_guard lock(mutex);
        times.push_back(Clock::now());
      }
      changed.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return times.size();
  }
};

TEST(SilentSink, RingsOnceAtTheStartOfEachNoteAndTakesItsTime) {
  ThreadWakeup waker;
  Rings rings;
  const auto length = 40ms;
  const auto start = Clock::now();
  {
    ToneQueue queue(silent_sink(rings.ring()), waker);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.try_push({800, length}));
    ASSERT_TRUE(wait_for(waker, [&] { return queue.idle(); }));
  }
  const auto elapsed = Clock::now() - start;
  ASSERT_EQ(rings.count(), 3u);
  EXPECT_LT(rings.times[0] - start, length) << "the first ring comes at the note's start";
  for (int i = 1; i < 3; ++i) EXPECT_GE(rings.times[i] - rings.times[i - 1], length);
  EXPECT_GE(elapsed, 3 * length);
}

TEST(SilentSink, DestroyingTheQueueCutsTheNoteAndDropsTheRest) {
  ThreadWakeup waker;
  Rings rings;
  {
    ToneQueue queue(silent_sink(rings.ring()), waker);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.try_push({800, std::chrono::hours(1)}));
    std::unique_lock lock(rings.mutex);
    ASSERT_TRUE(rings.changed.wait_for(lock, time_out, [&] { return !rings.times.empty(); }));
  }  // an uninterruptible note would hold this for an hour
  EXPECT_EQ(rings.count(), 1u);
}

TEST(ToneQueue, NullSinkTimesNotesSilently) {
  ThreadWakeup waker;
  ToneQueue queue(nullptr, waker);
  const auto start = Clock::now();
  ASSERT_TRUE(queue.try_push({800, 20ms}));
  ASSERT_TRUE(wait_for(waker, [&] { return queue.idle(); }));
  EXPECT_GE(Clock::now() - start, 20ms);
}

}  // namespace
}  // namespace zeq
