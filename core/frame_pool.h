// Where the frames of a program's coroutines (task.h) come from, so that
// the steps a loop turn awaits (an item, its spot shown, a note) reuse the
// memory of the ones before instead of asking the heap each time. A small
// free list per size class: a frame given back goes on its class's list
// and the next frame of that class takes it. The pool never hands memory
// back while it lives, so what it holds is bounded by the peak of frames
// live at once; frames too large for a class come from the heap as usual.
// Each block records its pool, so a frame finds its way back by itself,
// also after the pool is gone (then to the heap). One thread only. Pure:
// no OS headers.
#pragma once

#include <array>
#include <cstddef>

namespace zeq {

class FramePool {
 public:
  FramePool();
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A block of at least `size` bytes, aligned as operator new aligns, from
  // the pool's lists or the heap. Throws std::bad_alloc as operator new does.
  void* allocate(std::size_t size);
  // A block of at least `size` bytes from the heap, given back by release
  // as a pool's are.
  static void* allocate_plain(std::size_t size);
  // Gives back a block that allocate or allocate_plain returned. Never fails.
  static void release(void* block) noexcept;

  // Blocks taken from the heap for a class so far, and blocks waiting on
  // the lists now: what the pool holds.
  std::size_t blocks_made() const;
  std::size_t blocks_free() const;

  // The largest frame a class holds; larger ones come from the heap.
  static constexpr std::size_t largest_class = 4096;

 private:
  struct State;
  struct Header;
  // Held apart from the pool, so that frames still live when the pool
  // goes can give their blocks back to the heap afterwards.
  State* state_;
};

}  // namespace zeq
