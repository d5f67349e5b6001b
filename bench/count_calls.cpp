// A preloaded counter for the paced bench: every allocation of the program
// (malloc and its kin, which operator new calls, whether the C++ library is
// linked in or shared) and every poll(2) (one per turn of its loop) adds one
// to a counter in a file that the bench maps too, so that allocations per
// loop turn can be read from outside while the program runs, without
// changing it.
//   LD_PRELOAD=libzeq_count_calls.so ZEQ_COUNT_FILE=FILE zeq-mon ...
// FILE holds two 64-bit counters, allocations then polls, in the machine's byte
// order; it is created at the program's start. Without ZEQ_COUNT_FILE, or
// when the file cannot be made, the counts are kept in memory only.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Counts {
  std::uint64_t allocations;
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
  const char* path = ::getenv("ZEQ_COUNT_FILE");
  if (!path) return;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::ftruncate(fd, sizeof(Counts)) == 0) {
    void* shared = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared != MAP_FAILED) counts = static_cast<Counts*>(shared);
  }
  ::close(fd);
}

}  // namespace

// glibc's own entry points of its allocator, which these forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);

void* malloc(std::size_t size) {
  count(counts->allocations);
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  count(counts->allocations);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  count(counts->allocations);
  return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size) {
  count(counts->allocations);
  return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
  count(counts->allocations);
  return __libc_memalign(align, size);
}
int posix_memalign(void** p, std::size_t align, std::size_t size) {
  count(counts->allocations);
  *p = __libc_memalign(align, size);
  return *p ? 0 : ENOMEM;
}
}

extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
  using Poll = int (*)(struct pollfd*, nfds_t, int);
  static const Poll next = reinterpret_cast<Poll>(::dlsym(RTLD_NEXT, "poll"));
  count(counts->polls);
  return next(fds, n, timeout);
}
