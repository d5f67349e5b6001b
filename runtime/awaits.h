// The sequence's awaits: what the program's sequence is suspended in, and
// Break, the loop's state that every await hands on. A statement that waits
// (a key, an item, a delay, a note, a device step, the end) awaits until(),
// which suspends the sequence with a condition and a deadline; the loop at
// the top (Platform::run) asks the one await that is waiting() after each
// turn and resumes it when it is due. So nothing waits anywhere else, and
// nothing but the top resumes the sequence.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

#include "clock.h"
#include "error.h"
#include "frame_pool.h"

namespace zeq {

class Keyboard;

class Awaits {
 public:
  // What Break does to an await.
  enum class OnBreak {
    end_sequence,  // the await resumes with ProgramEnd
    end_wait,      // the await returns (the end's wait for its notes)
    ignore,        // the await goes on (the end's wait for the terminal)
  };

  // The await the sequence is suspended in; the top resumes it when due.
  class Await {
   public:
    Await(Awaits& awaits, Clock::time_point deadline, OnBreak on_break)
        : awaits_(awaits), deadline_(deadline), on_break_(on_break) {}
    bool await_ready() { return due(); }
    void await_suspend(std::coroutine_handle<> sequence) {
      sequence_ = sequence;
      awaits_.waiting_ = this;
    }
    // True when the condition held (false: the deadline passed, or Break);
    // the condition's exception is the await's.
    bool await_resume() {
      awaits_.waiting_ = nullptr;
      if (on_break_ == OnBreak::end_sequence && awaits_.break_noted()) throw ProgramEnd{0};
      if (failed_) std::rethrow_exception(failed_);
      return held_;
    }
    // The condition holds, the deadline has passed, or Break ends it.
    bool due() {
      if (on_break_ != OnBreak::ignore && awaits_.break_noted()) return true;
      try {
        held_ = done();
      } catch (...) {
        failed_ = std::current_exception();
        return true;
      }
      return held_ || Clock::now() >= deadline_;
    }
    Clock::time_point deadline() const { return deadline_; }
    void resume() { sequence_.resume(); }

   protected:
    ~Await() = default;
    virtual bool done() = 0;

   private:
    Awaits& awaits_;
    Clock::time_point deadline_;
    OnBreak on_break_;
    bool held_ = false;
    std::exception_ptr failed_;
    std::coroutine_handle<> sequence_;
  };

  template <class Done>
  class Until final : public Await {
   public:
    Until(Awaits& awaits, Done done, Clock::time_point deadline, OnBreak on_break)
        : Await(awaits, deadline, on_break), done_(std::move(done)) {}

   private:
    bool done() override { return done_(); }
    Done done_;
  };

  // Awaits `done()`, asked after every turn of the loop, or `deadline`.
  template <class Done>
  Until<Done> until(Done done, Clock::time_point deadline = Clock::time_point::max(),
                    OnBreak on_break = OnBreak::end_sequence) {
    return Until<Done>(*this, std::move(done), deadline, on_break);
  }

  // The await the sequence is suspended in; null while it runs.
  Await* waiting() const { return waiting_; }

  // Break: a signal, or the end of the terminal `keyboard` reads (see
  // watch_hang_up).
  void note_break() { break_noted_ = true; }
  bool break_noted() const;
  // The terminal's end, as `keyboard` sees it, is Break from now on.
  void watch_hang_up(const Keyboard& keyboard) { keyboard_ = &keyboard; }

  // The memory of the sequence's steps' frames (task.h): every piece's
  // steps take theirs from here, so a loop turn's steps reuse the frames
  // of the ones before.
  FramePool& frame_pool() { return frames_; }

 private:
  FramePool frames_;
  Await* waiting_ = nullptr;
  bool break_noted_ = false;
  const Keyboard* keyboard_ = nullptr;
};

}  // namespace zeq
