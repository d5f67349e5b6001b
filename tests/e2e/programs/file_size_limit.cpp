// file_size_limit BYTES PROGRAM [ARGS...]: a test-only launcher that runs
// PROGRAM with regular files limited to BYTES (RLIMIT_FSIZE), as `ulimit -f`
// or `prlimit --fsize` does, with SIGXFSZ and SIGPIPE at their defaults as a
// user's shell leaves them: a program that does not ignore SIGXFSZ itself is
// ended by the first write past the limit. The end-to-end tests run the real
// programs under it to see each write that a disk cannot take.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: file_size_limit BYTES PROGRAM [ARGS...]\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "file_size_limit: bad size \"%s\"\n", argv[1]);
    return 2;
  }
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::perror("file_size_limit: setrlimit");
    return 2;
  }
  // An ignored signal would stay ignored across exec and hide a program
  // that leaves SIGXFSZ at its default.
  ::signal(SIGXFSZ, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(argv[2], argv + 2);
  std::perror("file_size_limit: exec");
  return 127;
}
