// Reading the country file whole, bounded, with errors about it.
#include "load_country_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disk_file.h"

namespace zeq {

namespace {

// Closes the descriptor on every way out of the read.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

CountryFile load_country_file(const std::string& path) {
  return with_subject(Subject{Subject::Kind::file, path}, [&] {
    if (path.empty()) raise(err::bad_name);
    // Not blocking: a FIFO or a terminal named as the file never holds the
    // start up.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) raise(error_code_for_name(errno, path));
    struct stat st;
    if (::fstat(file.fd, &st) != 0) raise(error_code_for_errno(errno));
    // Opening a directory for reading succeeds on Linux; it is no file.
    if (S_ISDIR(st.st_mode)) raise(err::access_denied);
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > max_country_file_bytes) {
      raise(err::country_too_large);
    }
    std::string text;
    if (S_ISREG(st.st_mode)) text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got < 0) raise(error_code_for_errno(errno));
      if (got == 0) break;
      // A file that grows while it is read, or a device without an end, is
      // read no further than the bound.
      if (text.size() + static_cast<std::size_t>(got) > max_country_file_bytes) {
        raise(err::country_too_large);
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return parse_country_file(text, path);
  });
}

}  // namespace zeq
