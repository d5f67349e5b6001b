// Following the station's log file as it grows, and reading it again whole
// when it is replaced or rewritten.
#include "worked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "disk_file.h"
#include "error_words.h"

namespace zeq {

namespace {

// The bytes before the place read to that are compared at each change of
// the file, to tell an append from a rewrite.
constexpr std::size_t tail_bytes = 64;
constexpr std::size_t read_size = 64 * 1024;

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Opens `path` for reading and checks that it is a regular file; raises as
// the constructor says. Not blocking: whatever the name leads to, the open
// returns at once.
int open_log(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) raise(error_code_for_name(errno, path));
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    raise(error_code_for_errno(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    raise(err::access_denied);
  }
  return fd;
}

}  // namespace

WorkedFile::WorkedFile(std::string path, Events events, Clock::duration interval)
    : path_(std::move(path)),
      events_(std::move(events)),
      interval_(interval),
      next_check_(Clock::now() + interval),
      reader_(events_.take),
      buffer_(read_size) {
  struct stat st;
  fd_ = with_subject(Subject{Subject::Kind::file, path_}, [&] { return open_log(path_, st); });
  device_ = st.st_dev;
  inode_ = st.st_ino;
  size_ = st.st_size;
  modified_ = st.st_mtim;
  behind_ = true;
}

WorkedFile::~WorkedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Clock::time_point> WorkedFile::deadline(bool) const {
  // Due at once: the clock's epoch, which lies in the past (time_point::min
  // would overflow the loop's sum of the time left).
  if (behind_) return Clock::time_point{};
  return next_check_;
}

void WorkedFile::on_ready(short, Clock::time_point now) {
  check(now);
}

void WorkedFile::check(Clock::time_point now) {
  if (!behind_) {
    if (now < next_check_) return;
    next_check_ = now + interval_;
    look();
  }
  if (behind_) read_step();
  if (!behind_ && reader_.skipped() > told_skipped_) {
    told_skipped_ = reader_.skipped();
    if (events_.tell) events_.tell(skipped_records_line(path_, reader_));
  }
}

void WorkedFile::look() {
  struct stat named;
  if (::stat(path_.c_str(), &named) != 0) {
    complain(error_line(Program::monitor, error_code_for_name(errno, path_),
                        Subject{Subject::Kind::file, path_}) +
             "; the QSOs read from it still count");
    return;
  }
  if (named.st_dev != device_ || named.st_ino != inode_) {
    // Another file has the name now: it is the log.
    struct stat st;
    int fd = -1;
    try {
      fd = with_subject(Subject{Subject::Kind::file, path_}, [&] { return open_log(path_, st); });
    } catch (const Error& error) {
      complain(error_line(Program::monitor, error) + "; the QSOs read from it still count");
      return;
    }
    ::close(fd_);
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size_ = st.st_size;
    modified_ = st.st_mtim;
    last_complaint_.clear();
    start_over();
    return;
  }
  last_complaint_.clear();
  struct stat st;
  if (::fstat(fd_, &st) != 0) return;
  if (st.st_size == size_ && same_time(st.st_mtim, modified_)) {
    // Unchanged since the end of the last read; bytes that came between that
    // read's end and its fstat, or a read that failed, are read now.
    behind_ = static_cast<std::uint64_t>(st.st_size) > offset_;
    return;
  }
  size_ = st.st_size;
  modified_ = st.st_mtim;
  if (static_cast<std::uint64_t>(st.st_size) < offset_ || !tail_unchanged()) {
    start_over();
    return;
  }
  behind_ = static_cast<std::uint64_t>(st.st_size) > offset_;
}

bool WorkedFile::tail_unchanged() {
  if (tail_.empty()) return true;
  char bytes[tail_bytes];
  const off_t at = static_cast<off_t>(offset_ - tail_.size());
  std::size_t got = 0;
  while (got < tail_.size()) {
    const ssize_t n = ::pread(fd_, bytes + got, tail_.size() - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::memcmp(bytes, tail_.data(), tail_.size()) == 0;
}

void WorkedFile::start_over() {
  ++restarts_;
  offset_ = 0;
  tail_.clear();
  reader_ = AdifReader(events_.take);
  told_skipped_ = 0;
  if (events_.restart) events_.restart();
  behind_ = true;
}

void WorkedFile::read_step() {
  std::size_t taken = 0;
  while (taken < step_bytes) {
    const ssize_t got = ::pread(fd_, buffer_.data(), std::min(buffer_.size(), step_bytes - taken),
                                static_cast<off_t>(offset_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      complain(error_line(Program::monitor, error_code_for_errno(errno),
                          Subject{Subject::Kind::file, path_}) +
               "; the QSOs read from it still count");
      behind_ = false;
      return;
    }
    if (got == 0) {
      // The end: what the file holds now is what the next look compares.
      struct stat st;
      if (::fstat(fd_, &st) == 0) {
        size_ = st.st_size;
        modified_ = st.st_mtim;
      }
      behind_ = false;
      return;
    }
    const std::size_t count = static_cast<std::size_t>(got);
    reader_.feed(std::string_view(buffer_.data(), count));
    offset_ += count;
    bytes_read_ += count;
    taken += count;
    if (count >= tail_bytes) {
      tail_.assign(buffer_.data() + count - tail_bytes, tail_bytes);
    } else {
      tail_.append(buffer_.data(), count);
      if (tail_.size() > tail_bytes) tail_.erase(0, tail_.size() - tail_bytes);
    }
  }
}

void WorkedFile::complain(const std::string& line) {
  if (line == last_complaint_) return;
  last_complaint_ = line;
  if (events_.tell) events_.tell(line);
}

}  // namespace zeq
