// The sequences' coroutine type: a task runs only when awaited or started,
// hands its result or its exception to its awaiter, steps within steps pass
// control straight down and back, and a task dropped while it waits
// destroys its locals.
#include "task.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace zeq {
namespace {

using test::Gate;

Task<int> answer(std::vector<std::string>& steps) {
  steps.push_back("answer");
  co_return 42;
}

Task<int> waits_then_answers(Gate& gate, std::vector<std::string>& steps) {
  steps.push_back("before");
  co_await gate;
  steps.push_back("after");
  const int inner = co_await answer(steps);
  co_return inner + 1;
}

Task<> fails(Gate& gate) {
  co_await gate;
  throw std::runtime_error("failed after the wait");
}

Task<std::string> catches(Gate& gate) {
  try {
    co_await fails(gate);
  } catch (const std::runtime_error& error) {
    co_return std::string(error.what());
  }
  co_return "nothing";
}

struct Marker {
  bool& destroyed;
  ~Marker() { destroyed = true; }
};

Task<> holds_a_local(Gate& gate, bool& destroyed) {
  const Marker marker{destroyed};
  co_await gate;
}

TEST(Task, RunsOnlyWhenStartedAndHandsItsResultOnThroughNestedSteps) {
  Gate gate;
  std::vector<std::string> steps;
  Task<int> task = waits_then_answers(gate, steps);
  EXPECT_TRUE(steps.empty()) << "a task does not run before it is started";
  EXPECT_FALSE(task.done());
  task.start();
  EXPECT_EQ(steps, (std::vector<std::string>{"before"}));
  EXPECT_FALSE(task.done());
  gate.open();
  EXPECT_TRUE(task.done());
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "after", "answer"}));
  EXPECT_EQ(task.result(), 43);
}

TEST(Task, AnExceptionGoesToTheAwaiterOrOutOfTheTop) {
  {
    Gate gate;
    Task<std::string> task = catches(gate);
    task.start();
    gate.open();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.result(), "failed after the wait");
  }
  {
    Gate gate;
    Task<> task = fails(gate);
    task.start();
    gate.open();
    ASSERT_TRUE(task.done());
    EXPECT_THROW(task.result(), std::runtime_error);
  }
}

TEST(Task, ADroppedTaskDestroysItsLocalsWhereItWaits) {
  Gate gate;
  bool destroyed = false;
  {
    Task<> task = holds_a_local(gate, destroyed);
    task.start();
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

Task<int> forty_two() {
  co_return 42;
}

Task<long> adds_steps_that_end_at_once(long steps) {
  long sum = 0;
  for (long k = 0; k < steps; ++k) {
    const int step = co_await forty_two();
    sum += step;
  }
  co_return sum;
}

// A long loop of steps that end without waiting (items already received)
// uses no stack however the compiler treats the hand-over: a stack that
// grew per step would overflow long before the end.
TEST(Task, ALoopOfStepsThatEndAtOnceUsesNoStack) {
  constexpr long steps = 2'000'000;
  Task<long> task = adds_steps_that_end_at_once(steps);
  task.start();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), 42 * steps);
}

}  // namespace
}  // namespace zeq
