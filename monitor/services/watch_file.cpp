// Reading the watch list's file and reading it again when its name leads to
// another file or the file changes.
#include "watch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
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
  stamp.mode = st.st_mode;
  stamp.special = st.st_rdev;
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

bool is_dev_null(const WatchFile::Stamp& stamp) {
  return S_ISCHR(stamp.mode) && ::major(stamp.special) == 1 && ::minor(stamp.special) == 3;
}

// Raises 89 unless the stamp is of a regular file or /dev/null, naming what
// it is; 94 for a regular file larger than a read may take.
void check_kind(const WatchFile::Stamp& stamp) {
  if (S_ISREG(stamp.mode)) {
    if (static_cast<std::size_t>(stamp.size) > max_watch_file) raise(err::watch_too_large);
    return;
  }
  if (is_dev_null(stamp)) return;
  const char* kind = S_ISFIFO(stamp.mode)   ? "a FIFO"
                     : S_ISDIR(stamp.mode)  ? "a directory"
                     : S_ISCHR(stamp.mode)  ? "a character device"
                     : S_ISBLK(stamp.mode)  ? "a block device"
                     : S_ISSOCK(stamp.mode) ? "a socket"
                                            : "";
  throw Error(err::watch_not_a_file, Where::current().line(), Cause{Cause::Kind::not_a_file, kind});
}

// True when the name now leads to another file, or its file has changed.
// A FIFO or a device is the same as long as it is the same node: what is
// written to it changes its times, not the refusal.
bool differs(const WatchFile::Stamp& now, const WatchFile::Stamp& before) {
  if (now.error == 0 && before.error == 0 && !S_ISREG(now.mode) && !S_ISREG(before.mode)) {
    return now.device != before.device || now.inode != before.inode || now.mode != before.mode ||
           now.special != before.special;
  }
  return !(now == before);
}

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
         same_time(changed, other.changed) && mode == other.mode && special == other.special;
}

WatchFile::WatchFile(std::string path, std::function<void(const std::string&)> complain,
                     Clock::duration interval, std::optional<WatchContext> context)
    : path_(std::move(path)),
      complain_(std::move(complain)),
      interval_(interval),
      context_(std::move(context)),
      next_check_(Clock::now() + interval) {
  // At start the read is bounded by max_watch_file and goes in one go: the
  // loop has nothing else to serve yet.
  try {
    with_subject(Subject{Subject::Kind::file, path_}, [&] {
      const Stamp named = stamp_of_name(path_);
      if (named.error != 0) raise(error_code_for_name(named.error, path_));
      begin_read(named);
      while (!read_some()) {
      }
      list_ = reader_->finish();
    });
  } catch (...) {
    end_read();
    throw;
  }
  stamp_ = reading_stamp_;
  end_read();
  recheck_ = lately(stamp_);
}

WatchFile::~WatchFile() {
  end_read();
}

void WatchFile::begin_read(const Stamp& named) {
  // Looked at by its name first, so a FIFO or a device is never opened.
  check_kind(named);
  // Not blocking, and never the controlling terminal, should the name have
  // been turned to another file since.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // Its permissions keep this user out: say who, as the configuration does.
  if (fd < 0 && errno == EACCES) {
    raise(err::access_denied, Cause{Cause::Kind::not_readable, user_name()});
  }
  if (fd < 0) raise(error_code_for_name(errno, path_));
  reading_fd_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) raise(error_code_for_errno(errno));
  reading_stamp_ = stamp_of(st);
  check_kind(reading_stamp_);
  if (log_of_ && !is_dev_null(reading_stamp_)) {
    if (const std::optional<std::string> log = log_of_(fd)) {
      throw Error(err::already_open, Where::current().line(), Cause{Cause::Kind::a_log, *log});
    }
  }
  reader_.emplace(path_, context_);
  reading_bytes_ = 0;
}

bool WatchFile::read_some() {
  std::array<char, read_step> buffer;
  const ssize_t got = ::read(reading_fd_, buffer.data(), buffer.size());
  if (got < 0 && errno == EINTR) return false;
  if (got < 0) raise(error_code_for_errno(errno));
  if (got == 0) return true;
  reading_bytes_ += static_cast<std::size_t>(got);
  // A file that grows while it is read is cut off at the bound all the same.
  if (reading_bytes_ > max_watch_file) raise(err::watch_too_large);
  // The reader raises at the first fault, so a bad file is read no further.
  reader_->feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  return false;
}

void WatchFile::end_read() {
  if (reading_fd_ >= 0) ::close(reading_fd_);
  reading_fd_ = -1;
  reader_.reset();
}

std::optional<Clock::time_point> WatchFile::deadline(bool) const {
  // A read under way goes on at the next pass, after the other sources.
  if (reading()) return Clock::time_point{};
  return next_check_;
}

void WatchFile::check(Clock::time_point now) {
  if (reading()) return;
  next_check_ = now + interval_;
  const Stamp seen = stamp_of_name(path_);
  const bool changed = differs(seen, stamp_);
  if (!changed && !recheck_) return;
  recheck_ = false;
  reading_changed_ = changed;
  try {
    with_subject(Subject{Subject::Kind::file, path_}, [&] {
      if (seen.error != 0) raise(error_code_for_name(seen.error, path_));
      begin_read(seen);
    });
  } catch (Error& error) {
    const Stamp stamp = reading() ? reading_stamp_ : seen;
    end_read();
    refuse(error, stamp, changed);
  }
}

void WatchFile::on_ready(short, Clock::time_point now) {
  if (!reading()) {
    check(now);
    return;
  }
  const Stamp stamp = reading_stamp_;
  try {
    std::optional<WatchList> list;
    with_subject(Subject{Subject::Kind::file, path_}, [&] {
      if (read_some()) list = reader_->finish();
    });
    if (!list) return;
    end_read();
    // A file written while it was read is taken once it stands still.
    if (differs(stamp_of_name(path_), stamp)) {
      recheck_ = true;
      return;
    }
    take(std::move(*list), stamp);
  } catch (Error& error) {
    end_read();
    refuse(error, stamp, reading_changed_);
  }
}

void WatchFile::take(WatchList list, const Stamp& stamp) {
  list_ = std::move(list);
  stamp_ = stamp;
  recheck_ = lately(stamp_);
  if (last_complaint_.empty()) return;
  last_complaint_.clear();
  // The line that said it was bad is answered: the operator knows the
  // mended file holds.
  const std::size_t rules = list_.rules().size();
  if (complain_) {
    complain_(std::string(program_name(Program::monitor)) + ": the watch list " +
              error_name(path_) + " is in order again; its " +
              (rules == 1 ? std::string("1 rule is") : std::to_string(rules) + " rules are") +
              " in use");
  }
}

void WatchFile::refuse(Error& error, const Stamp& stamp, bool changed) {
  error.about(Subject{Subject::Kind::file, path_});
  const std::string complaint =
      error_line(Program::monitor, reported_code(error.code()), error.subject(), error.cause()) +
      "; the watch list in use stays as it was";
  stamp_ = stamp;
  recheck_ = lately(stamp_);
  // Said once for each change that leaves the file bad, not at every look
  // at a file that stays so. A file refused for what it is rather than for
  // a line in it (a FIFO, a log, one too large) is told of once for as long
  // as it stays so, however often it is written to.
  const bool by_its_lines =
      error.code() >= err::watch_line_too_long && error.code() <= err::watch_too_many_rules;
  if ((!changed || !by_its_lines) && complaint == last_complaint_) return;
  last_complaint_ = complaint;
  if (complain_) complain_(complaint);
}

}  // namespace zeq
