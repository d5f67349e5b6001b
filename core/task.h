// A step of a program's sequence that may wait: a C++20 coroutine that
// starts when it is awaited (or started from the top), runs until it awaits
// something that is not ready, and hands its result or its exception to
// whoever awaits it. A step that ends without waiting returns to its
// awaiter as a call does; one that waits suspends its awaiters with it, and
// the one loop at the top resumes the innermost when what it waits for has
// come; at its end it hands control back to its awaiter. So steps within
// steps need no loop of their own, and a loop of steps that do not wait
// uses no stack. A task whose first parameter (the object, for a member
// function) has a frame_pool() takes its frame from that pool
// (frame_pool.h), so the steps of a sequence over a platform reuse their
// memory; any other from the heap. Pure: no OS headers.
#pragma once

#include <concepts>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

#include "frame_pool.h"

namespace zeq {

template <class T>
class Task;

namespace task_detail {

// What every task's promise holds beside its result: who awaits it, the
// exception that ended it, and whether it is being run from its awaiter's
// co_await still.
struct PromiseBase {
  // The frame: from the pool of the coroutine's first parameter when it
  // has one, else from the heap; either way given back by release.
  template <class First, class... Rest>
  static void* operator new(std::size_t size, First& first, Rest&...) {
    if constexpr (requires {
                    { first.frame_pool() } -> std::same_as<FramePool&>;
                  }) {
      return first.frame_pool().allocate(size);
    } else {
      return FramePool::allocate_plain(size);
    }
  }
  static void* operator new(std::size_t size) { return FramePool::allocate_plain(size); }
  static void operator delete(void* frame, std::size_t) noexcept { FramePool::release(frame); }

  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool run_by_awaiter = false;  // inside the awaiter's await_suspend
  bool ended_there = false;     // it ended while run_by_awaiter

  std::suspend_always initial_suspend() noexcept { return {}; }
  // At its end a task hands control to whoever awaited it. One that ends
  // within its awaiter's co_await (it never waited) returns there, and the
  // awaiter goes on without suspending: a loop of such steps uses no stack,
  // whether or not the compiler makes the hand-over a tail call (g++ at -O0
  // does not). One started from the top just stops, and the top sees it
  // done.
  struct Final {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
      PromiseBase& promise = done.promise();
      if (promise.run_by_awaiter) {
        promise.ended_there = true;
        return std::noop_coroutine();
      }
      std::coroutine_handle<> next = promise.continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  Final final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace task_detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = task_detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  // A task dropped before its end is destroyed where it waits: its locals
  // are destroyed in order, as an exception would unwind them.
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Awaited by another task: it runs now, and the awaiter goes on with its
  // result once it has ended (at once when it never waited), or gets its
  // exception.
  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() const noexcept { return !handle || handle.done(); }
      bool await_suspend(std::coroutine_handle<> awaiter) noexcept {
        auto& promise = handle.promise();
        promise.continuation = awaiter;
        promise.run_by_awaiter = true;
        handle.resume();
        promise.run_by_awaiter = false;
        // Suspended only when the task waits: it resumes the awaiter at its end.
        return !promise.ended_there;
      }
      T await_resume() { return handle.promise().take(); }
    };
    return Awaiter{handle_};
  }

  // From the top: runs it until it first waits (or ends).
  void start() {
    if (handle_ && !handle_.done()) handle_.resume();
  }
  bool done() const { return !handle_ || handle_.done(); }
  // Its result once done; rethrows the exception that ended it.
  T result() { return handle_.promise().take(); }

 private:
  Handle handle_;
};

namespace task_detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace task_detail

}  // namespace zeq
