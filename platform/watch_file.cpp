// Reading the watch list's file and reading it again when its name leads to
// another file or the file changes.
#include "watch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "disk_file.h"
#include "error_words.h"

namespace zeq {

namespace {

WatchFile::Stamp stamp_of(const struct stat& st) {
  WatchFile::Stamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  return stamp;
}

WatchFile::Stamp stamp_of_name(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    WatchFile::Stamp stamp;
    stamp.error = errno;
    return stamp;
  }
  return stamp_of(st);
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Closes the descriptor on every way out of the read.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// True when the file's last change is within the last two seconds: a change
// that follows within the file system's clock tick may leave every figure of
// the stamp as it was.
bool lately(const WatchFile::Stamp& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return stamp.error == 0 && now.tv_sec - stamp.changed.tv_sec < 2;
}

}  // namespace

bool WatchFile::Stamp::operator==(const Stamp& other) const {
  return error == other.error && device == other.device && inode == other.inode &&
         size == other.size && same_time(modified, other.modified) &&
         same_time(changed, other.changed);
}

WatchFile::WatchFile(std::string path, std::function<void(const std::string&)> complain,
                     Clock::duration interval, std::optional<WatchContext> context)
    : path_(std::move(path)),
      complain_(std::move(complain)),
      interval_(interval),
      context_(std::move(context)),
      next_check_(Clock::now() + interval) {
  list_ = read(stamp_);
  recheck_ = lately(stamp_);
}

WatchList WatchFile::read(Stamp& stamp) const {
  return with_subject(Subject{Subject::Kind::file, path_}, [&] {
    // Not blocking: a FIFO given as the list gives what is in it, and a
    // terminal never holds the loop up.
    Descriptor file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) raise(error_code_for_name(errno, path_));
    struct stat st;
    if (::fstat(file.fd, &st) != 0) raise(error_code_for_errno(errno));
    stamp = stamp_of(st);
    WatchListReader reader(path_, context_);
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got < 0) raise(error_code_for_errno(errno));
      if (got == 0) break;
      // The reader raises at the first fault, so a file that never ends
      // (a device) is read no further than its first long line.
      reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    return reader.finish();
  });
}

void WatchFile::check(Clock::time_point now) {
  next_check_ = now + interval_;
  const Stamp seen = stamp_of_name(path_);
  const bool changed = !(seen == stamp_);
  if (!changed && !recheck_) return;
  recheck_ = false;
  std::string complaint;
  Stamp read_stamp = seen;
  try {
    if (seen.error != 0) raise(error_code_for_name(seen.error, path_));
    WatchList list = read(read_stamp);
    // A file written while it was read is taken once it stands still.
    if (!(stamp_of_name(path_) == read_stamp)) {
      recheck_ = true;
      return;
    }
    list_ = std::move(list);
    stamp_ = read_stamp;
    recheck_ = lately(stamp_);
    last_complaint_.clear();
    return;
  } catch (Error& error) {
    error.about(Subject{Subject::Kind::file, path_});
    complaint = error_line(Program::monitor, reported_code(error.code()), error.subject()) +
                "; the watch list in use stays as it was";
  }
  stamp_ = read_stamp;
  recheck_ = lately(stamp_);
  // Said once for each change that leaves the file bad, not at every look
  // at a file that stays so.
  if (!changed && complaint == last_complaint_) return;
  last_complaint_ = complaint;
  if (complain_) complain_(complaint);
}

void WatchFile::on_ready(short, Clock::time_point now) {
  check(now);
}

}  // namespace zeq
