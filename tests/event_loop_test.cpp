// The one wait: sources run when their descriptor is ready or their deadline
// has passed, a source may leave the loop from within, and run_until ends on
// its condition or its deadline.
#include "event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <span>
#include <vector>

namespace zeq {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  std::array<int, 2> fds{-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds.data()), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

// Reads what its pipe holds; may remove another source when it runs.
struct Reader : Source {
  int fd;
  int runs = 0;
  EventLoop* loop = nullptr;
  Source* removes = nullptr;
  explicit Reader(int fd) : fd(fd) {}
  int poll_fd(bool) const override { return fd; }
  short poll_events() const override { return POLLIN; }
  void on_ready(short revents, Clock::time_point) override {
    ++runs;
    if (revents & POLLIN) {
      char byte;
      ASSERT_EQ(::read(fd, &byte, 1), 1);
    }
    if (removes) loop->remove(*removes);
  }
};

struct Timer : Source {
  std::optional<Clock::time_point> due;
  int runs = 0;
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override { return due; }
  void on_ready(short, Clock::time_point) override {
    ++runs;
    due.reset();
  }
};

TEST(EventLoop, ReadySourceRunsAndQuietOneDoesNot) {
  Pipe a, b;
  Reader ra(a.fds[0]), rb(b.fds[0]);
  EventLoop loop;
  loop.add(ra);
  loop.add(rb);
  ASSERT_EQ(::write(a.fds[1], "x", 1), 1);
  EXPECT_TRUE(loop.run_until([&] { return ra.runs == 1; }, Clock::now() + 2s));
  EXPECT_EQ(rb.runs, 0);
}

TEST(EventLoop, DeadlineRunsSourceWithoutDescriptor) {
  Timer timer;
  timer.due = Clock::now() + 30ms;
  EventLoop loop;
  loop.add(timer);
  const auto start = Clock::now();
  EXPECT_TRUE(loop.run_until([&] { return timer.runs == 1; }, Clock::now() + 2s));
  EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(EventLoop, RunUntilEndsAtItsDeadlineWhenNothingHappens) {
  EventLoop loop;
  const auto start = Clock::now();
  EXPECT_FALSE(loop.run_until([] { return false; }, Clock::now() + 40ms));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 40ms);
  EXPECT_LT(took, 2s);
}

TEST(EventLoop, SourceRemovedByAnotherInTheSameRoundDoesNotRun) {
  Pipe a, b;
  Reader ra(a.fds[0]), rb(b.fds[0]);
  EventLoop loop;
  loop.add(ra);
  loop.add(rb);
  ra.loop = &loop;
  ra.removes = &rb;
  ASSERT_EQ(::write(a.fds[1], "x", 1), 1);
  ASSERT_EQ(::write(b.fds[1], "y", 1), 1);
  loop.run_once(Clock::now() + 1s);
  EXPECT_EQ(ra.runs, 1);
  EXPECT_EQ(rb.runs, 0);
  EXPECT_FALSE(loop.holds(rb));
}

// A source of several descriptors (a listener and its clients) gets the
// poll's results for all of them, in the order it listed them.
TEST(EventLoop, SourceOfSeveralDescriptorsGetsEachResultInItsOrder) {
  struct Group : Source {
    std::array<int, 3> fds;
    std::vector<short> seen;
    int poll_fd(bool) const override { return -1; }
    short poll_events() const override { return 0; }
    void poll_fds(bool, std::vector<pollfd>& into) const override {
      for (int fd : fds) into.push_back({fd, POLLIN, 0});
    }
    void on_ready(short, Clock::time_point) override { ADD_FAILURE() << "the one-descriptor call"; }
    void on_ready(std::span<const pollfd> ready, Clock::time_point) override {
      for (const pollfd& p : ready) seen.push_back(p.revents);
    }
  };
  Pipe a, b, c;
  Group group;
  group.fds = {a.fds[0], b.fds[0], c.fds[0]};
  Timer before;  // a source ahead of the group, so its part of the table is not the first
  before.due = Clock::now() + 1h;
  EventLoop loop;
  loop.add(before);
  loop.add(group);
  ASSERT_EQ(::write(b.fds[1], "x", 1), 1);
  EXPECT_TRUE(loop.run_until([&] { return !group.seen.empty(); }, Clock::now() + 2s));
  EXPECT_EQ(group.seen, (std::vector<short>{0, POLLIN, 0}));
}

// A source that says it wants nothing from a look that does not wait (the
// TNC link: read only by a wait that may block) is not run by one, though
// its deadline has passed; a wait that may block runs it.
TEST(EventLoop, ALookRunsNoSourceThatWantsOnlyWaitsThatBlock) {
  struct BlockingOnly : Source {
    Clock::time_point due = Clock::now() - 1s;
    int runs = 0;
    int poll_fd(bool) const override { return -1; }
    short poll_events() const override { return 0; }
    std::optional<Clock::time_point> deadline(bool blocking) const override {
      return blocking ? std::optional(due) : std::nullopt;
    }
    void on_ready(short, Clock::time_point) override {
      ++runs;
      due = Clock::time_point::max();
    }
  } source;
  EventLoop loop;
  loop.add(source);
  loop.run_once(Clock::now());
  EXPECT_EQ(source.runs, 0);
  loop.run_once(Clock::now() + 1s);
  EXPECT_EQ(source.runs, 1);
}

// Enters the loop from inside it: from its on_ready, or from a run_until's
// condition.
struct Reentering : Source {
  EventLoop& loop;
  bool until = false;
  explicit Reentering(EventLoop& loop) : loop(loop) {}
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override { return Clock::time_point{}; }
  void on_ready(short, Clock::time_point) override {
    if (until) {
      loop.run_until([] { return true; });
    } else {
      loop.run_once(Clock::now());
    }
  }
};

// The loop is entered from the top only: from a source's on_ready (by either
// way in) or from a condition, it says so and ends the program.
TEST(EventLoopDeathTest, RefusesToBeEnteredFromInsideItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool until : {false, true}) {
    EXPECT_DEATH(
        {
          EventLoop loop;
          Reentering source(loop);
          source.until = until;
          loop.add(source);
          loop.run_once(Clock::now());
        },
        "entered from inside itself")
        << until;
  }
  EXPECT_DEATH(
      {
        EventLoop loop;
        loop.run_until([&] {
          loop.run_once(Clock::now());
          return true;
        });
      },
      "entered from inside itself");
}

// Entered from the top, one turn after another, it runs as often as asked.
TEST(EventLoop, RunsTurnAfterTurnFromTheTop) {
  EventLoop loop;
  Timer timer;
  loop.add(timer);
  for (int k = 0; k < 3; ++k) {
    EXPECT_FALSE(loop.turning());
    timer.due = Clock::now();
    loop.run_once(Clock::now() + 1s);
  }
  EXPECT_EQ(timer.runs, 3);
  EXPECT_TRUE(loop.run_until([&] { return loop.turning(); }));
  EXPECT_FALSE(loop.turning());
}

}  // namespace
}  // namespace zeq
