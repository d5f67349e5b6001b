// Disk files on Linux: open(2)/read(2)/write(2) with nothing buffered on the
// way out, a read buffer feeding the disk item rules on the way in, and names
// matched against the directory listing whatever the case of their letters.
#include "disk_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

namespace zeq {

namespace {

constexpr unsigned char ctrl_z = 0x1A;
constexpr std::size_t chunk = 4096;

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name matches `component` without regard to case;
// the smallest such name when several do, so the choice never depends on
// the order of the listing. Empty when none.
std::string match_in_directory(const std::string& dir, std::string_view component) {
  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return {};
  std::string best;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view entry_name = entry->d_name;
    if (!same_letters(entry_name, component)) continue;
    if (best.empty() || entry_name < best) best = entry_name;
  }
  ::closedir(listing);
  return best;
}

// The directory part of `path` ("." for a bare name).
std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void let_file_size_limit_fail_writes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, those below it being open now.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0) return;
    if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

std::string user_name() {
  const uid_t uid = ::geteuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384u, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string("user ") + found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

int error_code_for_errno(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return err::file_not_found;
    case ENOTDIR:
    case ELOOP:
      return err::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return err::access_denied;
    case EROFS:
      return err::write_protected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return err::disk_full;
    case EMFILE:
    case ENFILE:
      return err::too_many_files;
    // The other end is not there to take the data: a FIFO without a reader
    // at the open (ENXIO) or one whose reader has gone (EPIPE).
    case ENXIO:
    case EPIPE:
    case ENODEV:
    case EAGAIN:
      return err::not_ready;
    case ENAMETOOLONG:
      return err::bad_name;
    case ENOMEM:
      return err::out_of_room;
    case EBADF:
      return err::not_open;
    default:
      return err::media_error;
  }
}

int error_code_for_name(int errno_value, const std::string& path) {
  if (errno_value == ENOENT && !is_directory(parent_of(path))) return err::path_not_found;
  return error_code_for_errno(errno_value);
}

std::string find_name(std::string_view name) {
  std::string found;
  std::size_t begin = 0;
  if (!name.empty() && name.front() == '/') {
    found = "/";
    begin = 1;
  }
  bool matching = true;
  while (begin <= name.size()) {
    auto end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    std::string component(name.substr(begin, end - begin));
    if (matching && !component.empty() && component != "." && component != "..") {
      if (!exists(found + component)) {
        std::string other = match_in_directory(found, component);
        if (other.empty()) {
          // Nothing further down can exist: the rest stays as typed, so a new
          // file gets the name the operator gave it.
          matching = false;
        } else {
          component = std::move(other);
        }
      }
    }
    found += component;
    if (end == name.size()) break;
    found += '/';
    begin = end + 1;
  }
  return found;
}

namespace {

// One file: the same device node (a pty or serial device may be reached by
// other nodes of the same number), or the same inode of the same file system.
bool one_file(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

bool names_one_file(std::string_view a, std::string_view b) {
  const std::string path_a = find_name(a), path_b = find_name(b);
  struct stat st_a, st_b;
  const bool a_exists = ::stat(path_a.c_str(), &st_a) == 0;
  const bool b_exists = ::stat(path_b.c_str(), &st_b) == 0;
  if (a_exists || b_exists) return a_exists && b_exists && one_file(st_a, st_b);
  // Neither is there yet: the first open creates its name, which the second
  // then finds whatever the case of its letters.
  const auto last = [](const std::string& path) {
    const auto slash = path.find_last_of('/');
    return ascii_upper(slash == std::string::npos ? path : path.substr(slash + 1));
  };
  if (last(path_a) != last(path_b)) return false;
  return ::stat(parent_of(path_a).c_str(), &st_a) == 0 &&
         ::stat(parent_of(path_b).c_str(), &st_b) == 0 && one_file(st_a, st_b);
}

bool names_file_of(std::string_view name, int fd) {
  struct stat named, open;
  return fd >= 0 && ::stat(find_name(name).c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         one_file(named, open);
}

bool DiskFile::same_file_as(const DiskFile& other) const {
  struct stat mine, theirs;
  return fd_ >= 0 && other.fd_ >= 0 && ::fstat(fd_, &mine) == 0 &&
         ::fstat(other.fd_, &theirs) == 0 && S_ISREG(mine.st_mode) && one_file(mine, theirs);
}

bool DiskFile::is_named(std::string_view path) const {
  struct stat mine, named;
  return fd_ >= 0 && ::fstat(fd_, &mine) == 0 && S_ISREG(mine.st_mode) &&
         ::stat(std::string(path).c_str(), &named) == 0 && one_file(mine, named);
}

bool DiskFile::is_file_of(int fd) const {
  struct stat mine, theirs;
  return fd_ >= 0 && fd >= 0 && ::fstat(fd_, &mine) == 0 && ::fstat(fd, &theirs) == 0 &&
         S_ISREG(mine.st_mode) && one_file(mine, theirs);
}

DiskFile::DiskFile(int fd, FileMode mode) : fd_(fd), mode_(mode) {}

DiskFile::DiskFile(DiskFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      fifo_(std::exchange(other.fifo_, false)),
      reader_(std::move(other.reader_)),
      buffer_(std::move(other.buffer_)),
      pos_(std::exchange(other.pos_, 0)),
      eof_(std::exchange(other.eof_, false)),
      temp_path_(std::exchange(other.temp_path_, {})),
      final_path_(std::exchange(other.final_path_, {})),
      name_(std::exchange(other.name_, {})) {}

DiskFile& DiskFile::operator=(DiskFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    fifo_ = std::exchange(other.fifo_, false);
    reader_ = std::move(other.reader_);
    buffer_ = std::move(other.buffer_);
    pos_ = std::exchange(other.pos_, 0);
    eof_ = std::exchange(other.eof_, false);
    temp_path_ = std::exchange(other.temp_path_, {});
    final_path_ = std::exchange(other.final_path_, {});
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

DiskFile::~DiskFile() {
  close();
}

namespace {

// A new file in the directory of `path`, named after it, for replacing it.
int create_beside(const std::string& path, std::string& temp_path, Where where) {
  temp_path = path + ".new-XXXXXX";
  const int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    raise(error_code_for_name(error, path), where);
  }
  return fd;
}

// A regular file that nobody may write is read-only for root too, as a
// read-only file is on the systems whose logs operators keep.
bool read_only_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool is_fifo(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A FIFO with no reader: a non-blocking open for writing fails at once, and
// only a blocking open(2) sees a reader arrive. So a helper thread waits in
// one while the step awaits its word in the program's loop, where Break
// still ends it; then (or if the await is dropped) the helper is released
// by opening the FIFO for reading here. Returns the descriptor,
// non-blocking.
Task<int> open_when_read(const std::string& path, int flags, StepWait& wait, Where where) {
  struct Shared {
    int done[2] = {-1, -1};
    int fd = -1;
    int error = 0;
    ~Shared() {
      for (int end : done) {
        if (end >= 0) ::close(end);
      }
      if (fd >= 0) ::close(fd);
    }
  };
  // Shared with the helper, which outlives this step if it cannot be released.
  auto shared = std::make_shared<Shared>();
  if (::pipe2(shared->done, O_CLOEXEC | O_NONBLOCK) != 0) raise(error_code_for_errno(errno), where);
  const int blocking = flags & ~(O_NONBLOCK | O_CREAT | O_TRUNC);
  struct Opener {
    const std::string& path;
    std::thread thread;
    bool answered = false;
    ~Opener() {
      if (answered || !thread.joinable()) {
        if (thread.joinable()) thread.join();
        return;
      }
      const int release = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (release >= 0) {
        thread.join();
        ::close(release);
      } else {
        // The FIFO's name has gone: the helper waits on at program end.
        thread.detach();
      }
    }
  } opener{path, std::thread([shared, path, blocking] {
             // Signals are the program's thread's to take.
             sigset_t all;
             sigfillset(&all);
             ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
             int fd;
             do {
               fd = ::open(path.c_str(), blocking);
             } while (fd < 0 && errno == EINTR);
             shared->error = fd < 0 ? errno : 0;
             shared->fd = fd;
             [[maybe_unused]] ssize_t n = ::write(shared->done[1], "", 1);
           })};
  co_await wait_ready(wait, shared->done[0], POLLIN);
  opener.answered = true;
  opener.thread.join();
  if (shared->fd < 0) raise(error_code_for_errno(shared->error), where);
  const int fd = std::exchange(shared->fd, -1);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  co_return fd;
}

// The file a name leads to through its symbolic links (each relative one
// read from the link's own directory), so that a replacement lands on the
// target and the link stays; `path` itself when it is no link. A link that
// leads to nothing yet leads to the name the new file takes. A chain of
// links that never ends is ELOOP's code.
std::string link_target(const std::string& path, Where where) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) raise(error_code_for_name(errno, path), where);
    if (static_cast<std::size_t>(n) >= target.size()) continue;  // changed meanwhile: read again
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) raise(error_code_for_name(ENOENT, path), where);
    if (target.front() != '/') {
      const std::size_t slash = at.rfind('/');
      if (slash != std::string::npos) target = at.substr(0, slash + 1) + target;
    }
    at = std::move(target);
  }
  raise(error_code_for_name(ELOOP, path), where);
}

}  // namespace

DiskFile DiskFile::open_replacement(const std::string& name, Where where) {
  // The new file is written beside the link's target and renamed over it.
  const std::string path = link_target(name, where);
  struct stat st;
  mode_t permissions = 0666;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) raise(err::access_denied, where);
    // A file system mounted read-only is write-protected, whatever the
    // file's own permissions say.
    const bool writable = ::access(path.c_str(), W_OK) == 0;
    if (!writable && errno == EROFS) raise(err::write_protected, where);
    // Renaming over a read-only file would get round its protection.
    if (read_only_file(st) || !writable) raise(err::access_denied, where);
    permissions = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    permissions &= ~mask;
  }
  std::string temp_path;
  const int fd = create_beside(path, temp_path, where);
  if (exists) {
    // The new file takes the old one's owner and group as far as this
    // process may give them (root: both; an owner: a group of its own), so
    // a file kept for another user stays theirs. Before the mode: a change
    // of owner clears the set-ID bits.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      [[maybe_unused]] const int rc = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
  }
  ::fchmod(fd, permissions);
  DiskFile file(fd, FileMode::replace);
  file.temp_path_ = std::move(temp_path);
  file.final_path_ = path;
  return file;
}

void DiskFile::commit(Where where) {
  if (fd_ < 0) raise(err::not_open, where);
  if (mode_ != FileMode::replace) {
    close();
    return;
  }
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    const int error = errno;
    fd_ = -1;
    close();
    raise(error_code_for_errno(error), where);
  }
  fd_ = -1;
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    const int error = errno;
    close();
    raise(error_code_for_errno(error), where);
  }
  temp_path_.clear();
  close();
}

namespace {

// The flags a file is opened with in `mode` (not for a replacement): never
// blocking in open(2), where a FIFO without its other end would hold it
// beyond the reach of signals.
int open_flags(FileMode mode) {
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case FileMode::read:
      flags |= O_RDONLY;
      break;
    case FileMode::write:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case FileMode::append:
    case FileMode::replace:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  return flags;
}

}  // namespace

int DiskFile::open_now(const std::string& path, FileMode mode, bool& needs_reader, Where where) {
  needs_reader = false;
  if (struct stat st;
      mode != FileMode::read && ::stat(path.c_str(), &st) == 0 && read_only_file(st)) {
    raise(err::access_denied, where);
  }
  int fd;
  do {
    fd = ::open(path.c_str(), open_flags(mode), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  const int error = errno;
  if (error == ENXIO && is_fifo(path)) {
    needs_reader = true;
    return -1;
  }
  if (error == EACCES && mode == FileMode::read) {
    raise(err::access_denied, {Cause::Kind::not_readable, user_name()}, where);
  }
  raise(error_code_for_name(error, path), where);
}

DiskFile DiskFile::opened(int fd, std::string_view name, FileMode mode, Where where) {
  DiskFile file(fd, mode);
  if (mode == FileMode::append) file.name_ = name;
  struct stat st;
  if (::fstat(fd, &st) != 0) raise(error_code_for_errno(errno), where);
  // Opening a directory for reading succeeds on Linux; it is no file.
  if (mode == FileMode::read && S_ISDIR(st.st_mode)) raise(err::access_denied, where);
  if (S_ISFIFO(st.st_mode)) {
    // Stays non-blocking: its reads and writes are awaited in the program's loop.
    file.fifo_ = true;
  } else {
    // Everything else is written and read synchronously, as before.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return file;
}

DiskFile DiskFile::open(std::string_view name, FileMode mode, Where where) {
  if (name.empty()) raise(err::bad_name, where);
  const std::string path = find_name(name);
  if (mode == FileMode::replace) return open_replacement(path, where);
  bool needs_reader = false;
  const int fd = open_now(path, mode, needs_reader, where);
  if (needs_reader) raise(error_code_for_name(ENXIO, path), where);
  return opened(fd, name, mode, where);
}

Task<DiskFile> DiskFile::open(std::string_view name, FileMode mode, StepWait& wait, Where where) {
  if (name.empty()) raise(err::bad_name, where);
  const std::string path = find_name(name);
  if (mode == FileMode::replace) co_return open_replacement(path, where);
  bool needs_reader = false;
  int fd = open_now(path, mode, needs_reader, where);
  if (needs_reader) fd = co_await open_when_read(path, open_flags(mode), wait, where);
  DiskFile file = opened(fd, name, mode, where);
  // Until a writer has written, or come and gone, a read would see an end.
  if (file.fifo_ && mode == FileMode::read) co_await wait_ready(wait, fd, POLLIN);
  co_return file;
}

void DiskFile::reopen(Where where) {
  if (mode_ != FileMode::append || name_.empty()) raise(err::bad_mode, where);
  struct stat st;
  if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) return;
  // Opened before the old one is let go: a name that cannot be opened leaves
  // the log where it was, so nothing written is lost.
  DiskFile fresh = open(name_, FileMode::append, where);
  *this = std::move(fresh);
}

Task<> DiskFile::write(std::string_view bytes, StepWait& wait, Where where) {
  last_written_ = 0;
  // A FIFO whose reader is behind: the rest goes as it makes room.
  while (!write_now(bytes.substr(last_written_), where)) {
    co_await wait_ready(wait, fd_, POLLOUT);
  }
}

Task<std::string> DiskFile::read_item(StepWait& wait, Where where) {
  for (;;) {
    std::optional<std::string> item = try_read_item(true, where);
    if (item) co_return std::move(*item);
    co_await wait_ready(wait, fd_, POLLIN);
  }
}

Task<bool> DiskFile::at_end(StepWait& wait, Where where) {
  for (;;) {
    const std::optional<bool> end = try_at_end(true, where);
    if (end) co_return *end;
    co_await wait_ready(wait, fd_, POLLIN);
  }
}

bool DiskFile::write_now(std::string_view bytes, Where where) {
  if (fd_ < 0) raise(err::not_open, where);
  if (mode_ == FileMode::read) raise(err::bad_mode, where);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A FIFO whose reader is slow: the rest waits until it has taken some.
      if (fifo_ && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      raise(error_code_for_errno(errno), where);
    }
    if (n == 0) raise(err::disk_full, where);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    last_written_ += static_cast<std::size_t>(n);
  }
  return true;
}

void DiskFile::write(std::string_view bytes, Where where) {
  last_written_ = 0;
  // Nothing waits here: a FIFO that has no room fails as the OS says.
  if (!write_now(bytes, where)) raise(error_code_for_errno(EAGAIN), where);
}

void DiskFile::write_line_end(Where where) {
  write("\r\n", where);
}

DiskFile::Filled DiskFile::fill(bool may_wait, Where where) {
  if (eof_) return Filled::end;
  buffer_.resize(chunk);
  ssize_t n;
  for (;;) {
    n = ::read(fd_, buffer_.data(), chunk);
    if (n >= 0 || errno != EINTR) break;
  }
  if (n < 0) {
    const int error = errno;
    buffer_.clear();
    pos_ = 0;
    // A FIFO whose writer has nothing more yet: the caller awaits it.
    if (may_wait && fifo_ && (error == EAGAIN || error == EWOULDBLOCK)) return Filled::later;
    raise(error_code_for_errno(error), where);
  }
  buffer_.resize(static_cast<std::size_t>(n));
  pos_ = 0;
  if (n == 0) eof_ = true;
  return n > 0 ? Filled::got : Filled::end;
}

std::string DiskFile::read_item(Where where) {
  std::optional<std::string> item = try_read_item(false, where);
  return std::move(*item);
}

bool DiskFile::at_end(Where where) {
  return *try_at_end(false, where);
}

std::optional<std::string> DiskFile::try_read_item(bool may_wait, Where where) {
  if (fd_ < 0) raise(err::not_open, where);
  if (mode_ != FileMode::read) raise(err::bad_mode, where);
  for (;;) {
    if (pos_ >= buffer_.size()) {
      const Filled filled = fill(may_wait, where);
      if (filled == Filled::later) return std::nullopt;
      if (filled == Filled::end) break;
    }
    // The Ctrl-Z stays unread, so every later read meets the end again.
    const std::size_t stop = buffer_.find(static_cast<char>(ctrl_z), pos_);
    std::string_view bytes(buffer_.data() + pos_,
                           (stop == std::string::npos ? buffer_.size() : stop) - pos_);
    if (bytes.empty()) break;
    std::optional<std::string> item = reader_.next(bytes);
    pos_ = static_cast<std::size_t>(bytes.data() - buffer_.data());
    if (item) return std::move(*item);
    if (stop != std::string::npos) break;
  }
  if (auto item = reader_.finish()) return std::move(*item);
  raise(err::past_end, where);
}

std::optional<bool> DiskFile::try_at_end(bool may_wait, Where where) {
  if (fd_ < 0) raise(err::not_open, where);
  if (mode_ != FileMode::read) raise(err::bad_mode, where);
  for (;;) {
    if (pos_ >= buffer_.size()) {
      const Filled filled = fill(may_wait, where);
      if (filled == Filled::later) return std::nullopt;
      if (filled == Filled::end) return true;
    }
    const auto byte = static_cast<unsigned char>(buffer_[pos_]);
    if (byte == ctrl_z) return true;
    if (!reader_.absorbs(byte)) return false;
    reader_.feed(byte);
    ++pos_;
  }
}

void DiskFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fifo_ = false;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
  final_path_.clear();
  reader_.reset();
  buffer_.clear();
  pos_ = 0;
  eof_ = false;
}

}  // namespace zeq
