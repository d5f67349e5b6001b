// The coroutine frames' pool: a task over an object with a frame_pool()
// takes its frame from that pool, the frames of a loop of steps are reused
// rather than made anew, a frame that ends in an exception goes back as
// well, a frame too large for a class and a task without a pool use the
// heap, and a frame may outlive its pool.
#include "frame_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "task.h"
#include "test_support.h"

namespace zeq {
namespace {

// What the steps run over, as a platform is: it owns the pool.
struct Machine {
  FramePool pool;
  FramePool& frame_pool() { return pool; }
  std::coroutine_handle<> waiting;
  int steps = 0;

  // A member step: the object is its first parameter.
  Task<int> count_one() {
    ++steps;
    co_return steps;
  }
};

using test::Gate;

Task<int> waits(Machine& machine, Gate& gate) {
  co_await gate;
  co_return co_await machine.count_one();
}

Task<int> sequence(Machine& machine, Gate& gate, int turns) {
  int last = 0;
  for (int k = 0; k < turns; ++k) {
    const int step = co_await waits(machine, gate);
    last = step;
  }
  co_return last;
}

Task<> fails(Machine&, Gate& gate) {
  co_await gate;
  throw std::runtime_error("failed after the wait");
}

Task<int> large(Machine&, Gate& gate) {
  std::array<char, FramePool::largest_class + 64> big{};
  big[0] = 1;
  co_await gate;
  co_return big[0] + big[big.size() - 1];
}

Task<int> without_pool(int value) {
  co_return value;
}

TEST(FramePool, ALoopOfStepsReusesTheFramesOfTheOnesBefore) {
  Machine machine;
  Gate gate;
  {
    Task<int> task = sequence(machine, gate, 1000);
    task.start();
    for (int k = 0; k < 1000; ++k) {
      ASSERT_FALSE(task.done());
      gate.open();
    }
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.result(), 1000);
    // The sequence, one waiting step and the member step inside it: three
    // frames at most live at once, whatever the number of turns.
    EXPECT_LE(machine.pool.blocks_made(), 3u);
    EXPECT_GE(machine.pool.blocks_made(), 1u);
  }
  EXPECT_EQ(machine.pool.blocks_free(), machine.pool.blocks_made())
      << "every frame is back on its list once its task is gone";
}

TEST(FramePool, AFrameEndedByAnExceptionOrDroppedWhileWaitingGoesBack) {
  Machine machine;
  Gate gate;
  {
    Task<> task = fails(machine, gate);
    task.start();
    gate.open();
    ASSERT_TRUE(task.done());
    EXPECT_THROW(task.result(), std::runtime_error);
  }
  {
    Task<> task = fails(machine, gate);
    task.start();  // dropped while it waits at the gate
  }
  EXPECT_EQ(machine.pool.blocks_made(), 1u) << "the second took the first one's block";
  EXPECT_EQ(machine.pool.blocks_free(), 1u);
}

TEST(FramePool, LargeFramesAndTasksWithoutAPoolUseTheHeap) {
  Machine machine;
  Gate gate;
  {
    Task<int> task = large(machine, gate);
    task.start();
    gate.open();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.result(), 1);
  }
  Task<int> plain = without_pool(7);
  plain.start();
  EXPECT_EQ(plain.result(), 7);
  EXPECT_EQ(machine.pool.blocks_made(), 0u);
}

TEST(FramePool, AFrameMayOutliveItsPool) {
  auto machine = std::make_unique<Machine>();
  Gate gate;
  Task<int> task = waits(*machine, gate);
  task.start();
  {
    // A block given back before the pool goes is freed with it.
    Task<int> other = waits(*machine, gate);
  }
  machine.reset();
  // The task's frame goes back to the heap by itself (the sanitizer
  // build checks that nothing is lost or freed twice).
}

TEST(FramePool, BlocksOfAClassAreAlignedAsOperatorNewAligns) {
  FramePool pool;
  for (std::size_t size : {1u, 63u, 64u, 65u, 1000u, 4096u, 5000u}) {
    void* block = pool.allocate(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u)
        << size;
    FramePool::release(block);
  }
  // 1, 63 and 64 share a class; 65, 1000 and 4096 have one each; 5000 is
  // the heap's.
  EXPECT_EQ(pool.blocks_made(), 4u);
  EXPECT_EQ(pool.blocks_free(), 4u);
}

}  // namespace
}  // namespace zeq
