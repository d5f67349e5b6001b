// A preloaded counter for the paced bench: every operator new of the program
// and every poll(2) (one per turn of its loop) adds one to a counter in a
// file that the bench maps too, so that allocations per loop turn can be
// read from outside while the program runs, without changing it.
//   LD_PRELOAD=libzeq_count_calls.so ZEQ_COUNT_FILE=FILE zeq-mon ...
// FILE holds two 64-bit counters, news then polls, in the machine's byte
// order; it is created at the program's start. Without ZEQ_COUNT_FILE, or
// when the file cannot be made, the counts are kept in memory only.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

struct Counts {
  std::uint64_t news;
  std::uint64_t polls;
};

Counts fallback{};
Counts* counts = &fallback;

void count(std::uint64_t& counter) {
  __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED);
}

// Maps the counter file before main: the counts of static constructors
// before it are in the fallback and not reported.
__attribute__((constructor)) void map_counts() {
  const char* path = std::getenv("ZEQ_COUNT_FILE");
  if (!path) return;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::ftruncate(fd, sizeof(Counts)) == 0) {
    void* shared = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared != MAP_FAILED) counts = static_cast<Counts*>(shared);
  }
  ::close(fd);
}

void* allocate(std::size_t size) {
  count(counts->news);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  count(counts->news);
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  count(counts->news);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  count(counts->news);
  return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
  using Poll = int (*)(struct pollfd*, nfds_t, int);
  static const Poll next = reinterpret_cast<Poll>(::dlsym(RTLD_NEXT, "poll"));
  count(counts->polls);
  return next(fds, n, timeout);
}
