// The one wait: sources run when their descriptor is ready or their deadline
// has passed, a source may leave the loop from within, and run_until ends on
// its condition or its deadline.
#include "event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>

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

}  // namespace
}  // namespace zeq
