// The coroutine frames' pool: a free list per class of 64 bytes.
#include "frame_pool.h"

#include <new>

namespace zeq {

namespace {

constexpr std::size_t granule = 64;
constexpr std::size_t class_count = FramePool::largest_class / granule;

struct FreeBlock {
  FreeBlock* next;
};

}  // namespace

struct FramePool::State {
  std::array<FreeBlock*, class_count> free{};
  std::size_t made = 0;
  std::size_t waiting = 0;
  std::size_t live = 0;
  bool orphaned = false;  // the pool has gone; live frames remain
};

// Before every block, keeping the frame after it aligned as operator new
// aligns: the pool it returns to (none: the heap) and its class.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) FramePool::Header {
  State* state;
  std::size_t size_class;
};

FramePool::FramePool() : state_(new State) {}

FramePool::~FramePool() {
  for (FreeBlock*& head : state_->free) {
    while (head) {
      FreeBlock* next = head->next;
      ::operator delete(reinterpret_cast<Header*>(head) - 1);
      head = next;
    }
  }
  state_->waiting = 0;
  // A frame still live (a task kept past the platform) frees its own
  // block, and the last of them the state.
  if (state_->live == 0) {
    delete state_;
  } else {
    state_->orphaned = true;
  }
}

void* FramePool::allocate(std::size_t size) {
  if (size == 0 || size > largest_class) return allocate_plain(size);
  const std::size_t size_class = (size - 1) / granule;
  State& state = *state_;
  void* block;
  if (FreeBlock* head = state.free[size_class]) {
    state.free[size_class] = head->next;
    --state.waiting;
    block = head;
  } else {
    auto* header =
        static_cast<Header*>(::operator new(sizeof(Header) + (size_class + 1) * granule));
    ++state.made;
    block = header + 1;
  }
  Header* header = static_cast<Header*>(block) - 1;
  header->state = state_;
  header->size_class = size_class;
  ++state.live;
  return block;
}

void* FramePool::allocate_plain(std::size_t size) {
  auto* header = static_cast<Header*>(::operator new(sizeof(Header) + size));
  header->state = nullptr;
  header->size_class = 0;
  return header + 1;
}

void FramePool::release(void* block) noexcept {
  if (!block) return;
  Header* header = static_cast<Header*>(block) - 1;
  State* state = header->state;
  if (!state) {
    ::operator delete(header);
    return;
  }
  --state->live;
  if (state->orphaned) {
    ::operator delete(header);
    if (state->live == 0) delete state;
    return;
  }
  auto* free_block = static_cast<FreeBlock*>(block);
  free_block->next = state->free[header->size_class];
  state->free[header->size_class] = free_block;
  ++state->waiting;
}

std::size_t FramePool::blocks_made() const {
  return state_->made;
}

std::size_t FramePool::blocks_free() const {
  return state_->waiting;
}

}  // namespace zeq
