// A step of a program's sequence that may wait: a C++20 coroutine that
// starts when it is awaited (or started from the top), runs until it awaits
// something that is not ready, and hands its result or its exception to
// whoever awaits it. Awaiting a task passes control straight to it and back
// (symmetric transfer), so a sequence of steps within steps costs no stack
// and needs no loop of its own: the one loop at the top resumes whichever
// step waits when what it waits for has come. Pure: no OS headers.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace zeq {

template <class T>
class Task;

namespace task_detail {

// What every task's promise holds beside its result: who awaits it, and
// the exception that ended it.
struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  // At its end a task hands control to whoever awaited it; one started
  // from the top just stops, and the top sees it done.
  struct Final {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
      std::coroutine_handle<> next = done.promise().continuation;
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
  // result once it has ended, or gets its exception.
  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() const noexcept { return !handle || handle.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
        handle.promise().continuation = awaiter;
        return handle;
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
