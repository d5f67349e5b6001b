// The links to the TNC on Linux: a serial device (a text-mode TNC with the
// port string's line settings, exclusive open, the CTS/DSR handshake and
// PARMRK error marking; or a KISS TNC, raw), and a TCP socket (a text-mode
// TNC behind ser2net or a terminal server, or a KISS TNC such as Dire Wolf).
#include "link.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "disk_file.h"
#include "kiss.h"
#include "line_marks.h"
#include "net.h"

namespace zeq {

namespace {

int open_error_code(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return err::access_denied;
    case EBUSY:
      return err::already_open;
    case EMFILE:
    case ENFILE:
      return err::too_many_files;
    default:
      // ENOENT, ENXIO, ENODEV, and EIO from a ttyS node without a UART behind it.
      return err::no_device;
  }
}

// The code of a failed write: a device that went away or a connection that
// ended means the TNC is gone, anything else is a fault on the line.
int write_error_code(int error) {
  switch (error) {
    case EIO:
    case ENODEV:
    case ENXIO:
    case EPIPE:
    case ECONNRESET:
    case ETIMEDOUT:
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return err::link_gone;
    default:
      return err::line_error;
  }
}

// Awaits room for more bytes in `fd`; a pending F10 lets the write finish
// first.
Task<> wait_writable(StepWait& waiter, int fd) {
  co_await wait_ready(waiter, fd, POLLOUT);
}

// True when the terminal open on `fd` is the controlling terminal of a
// session: a login's or a terminal window's, whose keystrokes a link there
// would read. TIOCGSID answers only for this process's own terminal, so the
// sessions of other processes are found by the terminal each names in /proc
// (those of processes /proc hides from this one are not).
bool session_terminal(int fd) {
  pid_t session = 0;
  if (::ioctl(fd, TIOCGSID, &session) == 0) return true;
  struct stat device {};
  if (::fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const int stat_fd =
        ::openat(::dirfd(proc), (std::string(name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (stat_fd < 0) continue;  // the process has gone
    char text[512];
    const ssize_t n = ::read(stat_fd, text, sizeof text - 1);
    ::close(stat_fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (comm) state ppid pgrp session tty_nr ...": the name may hold
    // blanks and parentheses, the fields after it do not.
    const char* after_name = std::strrchr(text, ')');
    unsigned int tty = 0;
    if (after_name == nullptr || std::sscanf(after_name + 1, " %*c %*d %*d %*d %u", &tty) != 1) {
      continue;
    }
    // The kernel's device number encoding: minor bits 0-7 and 20-31, major 8-19.
    if (tty != 0 && ((tty >> 8) & 0xfffu) == major(device.st_rdev) &&
        ((tty & 0xffu) | ((tty >> 12) & 0xfff00u)) == minor(device.st_rdev)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// The name of group `gid`, or its number where it has none.
std::string group_name(gid_t gid) {
  const long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384u, '\0');
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

// What a character device is when it is a console or the pty multiplexer,
// by its device number, whatever name or link reached it; nullopt for any
// other. A console is no TNC: the link would write its commands to the
// screen and read the keyboard as the TNC's data. The multiplexer makes a
// fresh pseudo-terminal master at each open, which no TNC is ever on.
std::optional<Cause::Kind> not_a_port(const struct stat& device) {
  // The kernel's numbers (Documentation/admin-guide/devices.txt): major 4
  // holds the virtual consoles at minors 0-63 (the serial ports from 64);
  // major 5 holds /dev/tty, /dev/console and /dev/ptmx at minors 0, 1, 2.
  constexpr unsigned int tty_major = 4, tty_aux_major = 5, last_console = 63;
  if (!S_ISCHR(device.st_mode)) return std::nullopt;
  const unsigned int high = major(device.st_rdev), low = minor(device.st_rdev);
  if (high == tty_major && low <= last_console) return Cause::Kind::virtual_console;
  if (high != tty_aux_major) return std::nullopt;
  switch (low) {
    case 0:
      return Cause::Kind::own_terminal;
    case 1:
      return Cause::Kind::system_console;
    case 2:
      return Cause::Kind::pty_multiplexer;
    default:
      return std::nullopt;
  }
}

// A tty device opened exclusively; the destructor gives it back as it was.
class Device {
 public:
  // 68 no such device (or not a terminal, or a console or the pty
  // multiplexer, told by its cause), 75 no permission, 55 in use (by another opener, or as the
  // terminal of a session).
  Device(const std::string& path, Where where) {
    // Told by the number before the open: opening a console is already
    // taking it (its modes, its keyboard), and the multiplexer makes a master.
    struct stat device {};
    if (::stat(path.c_str(), &device) == 0) {
      if (const std::optional<Cause::Kind> kind = not_a_port(device)) {
        raise(err::no_device, Cause{*kind}, where);
      }
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 && errno == EACCES && ::stat(path.c_str(), &device) == 0) {
      // Its permissions keep this user out: say who, and the group that
      // may use it (dialout for the serial ports).
      raise(err::access_denied,
            Cause{Cause::Kind::not_readable, user_name(), group_name(device.st_gid)}, where);
    }
    if (fd_ < 0) raise(open_error_code(errno), where);
    // And again by what was opened, should the name have been changed to
    // lead elsewhere meanwhile.
    if (::fstat(fd_, &device) == 0) {
      if (const std::optional<Cause::Kind> kind = not_a_port(device)) {
        ::close(fd_);  // a master it made goes with it
        raise(err::no_device, Cause{*kind}, where);
      }
    }
    // flock, since TIOCEXCL alone does not keep out a second program run as root.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd_);
      raise(error == EWOULDBLOCK ? err::already_open : err::no_device, where);
    }
    if (::tcgetattr(fd_, &saved_) != 0) {
      ::close(fd_);  // not a terminal, so not a serial port
      raise(err::no_device, where);
    }
    if (session_terminal(fd_)) {
      ::close(fd_);
      raise(err::already_open, where);
    }
  }
  ~Device() {
    ::tcsetattr(fd_, TCSANOW, &saved_);
    [[maybe_unused]] int rc = ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Sets the line, keeps other openers out and empties what came before. 68 when refused.
  void set_line(const termios& wanted, Where where) {
    if (::tcsetattr(fd_, TCSANOW, &wanted) != 0) raise(err::no_device, where);
    [[maybe_unused]] int rc = ::ioctl(fd_, TIOCEXCL);
    ::tcflush(fd_, TCIFLUSH);
  }
  int fd() const { return fd_; }
  const termios& saved() const { return saved_; }

 private:
  int fd_ = -1;
  termios saved_{};
};

// A text-mode TNC on a serial device.
class SerialLink : public Link {
 public:
  SerialLink(const std::string& path, const PortSettings& settings, StepWait& waiter,
             std::function<bool()> stop, Where where)
      : device_(path, where),
        waiter_(waiter),
        stop_(std::move(stop)),
        lines_(device_modem_lines(device_.fd())) {
    device_.set_line(make_termios(settings, device_.saved()), where);
    lines_->set_dtr_rts(true);
    // A device without counters (a pseudo-terminal) is never asked again.
    const std::optional<LineCounts> counts = line_counts();
    has_counts_ = counts.has_value();
    decoder_.emplace(settings.parity != 'N', counts);
  }
  // The handshake a text-mode TNC gives before it takes anything.
  Task<> handshake(Where where) { co_await await_handshake(*lines_, waiter_, stop_, where); }
  ~SerialLink() override { lines_->set_dtr_rts(false); }

  int fd() const override { return device_.fd(); }

  using Link::decode;
  void decode(std::string_view bytes, Received& out) override {
    // A read without an error mark, nearly every read, is its own text.
    if (!decoder_->in_mark() && bytes.find('\377') == std::string_view::npos) {
      out.text.assign(bytes);
      out.fault = false;
      return;
    }
    // The counters are read only when the read holds an error mark: a read
    // without one has no fault the driver marks, and asking costs a system
    // call on every read.
    std::optional<LineCounts> counts;
    if (has_counts_) counts = line_counts();
    LineMarkDecoder::Result r = decoder_->decode(bytes, counts);
    out.text = std::move(r.data);
    out.fault = r.fault;
  }

  Task<> write(std::string_view bytes, Where where) override {
    const int fd = device_.fd();
    for (char c : bytes) {
      co_await await_handshake(*lines_, waiter_, stop_, where);
      for (;;) {
        const ssize_t n = ::write(fd, &c, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          co_await wait_writable(waiter_, fd);
          continue;
        }
        raise(n < 0 ? write_error_code(errno) : err::line_error, where);
      }
    }
  }

 private:
  std::optional<LineCounts> line_counts() const {
    serial_icounter_struct c{};
    if (::ioctl(device_.fd(), TIOCGICOUNT, &c) != 0) return std::nullopt;
    return LineCounts{c.frame, c.brk, c.overrun, c.buf_overrun};
  }

  Device device_;
  StepWait& waiter_;
  std::function<bool()> stop_;  // the caller's: F10 cuts the handshake's pauses short
  std::unique_ptr<ModemLines> lines_;
  bool has_counts_ = false;
  std::optional<LineMarkDecoder> decoder_;
};

// A KISS TNC on a serial device. KISS TNCs drive no modem lines, so none are
// awaited; the lines are left as opening the device set them.
class KissSerialLink : public Link {
 public:
  KissSerialLink(const std::string& path, const PortSettings& settings, Where where)
      : device_(path, where) {
    device_.set_line(make_kiss_termios(settings, device_.saved()), where);
  }
  int fd() const override { return device_.fd(); }
  using Link::decode;
  void decode(std::string_view bytes, Received& out) override {
    out.text.clear();
    out.fault = false;
    decoder_.feed(bytes, out.text);
  }
  Task<> write(std::string_view, Where) override { co_return; }

 private:
  Device device_;
  KissDecoder decoder_;
};

// A TNC behind a TCP connection (or any connected stream socket).
class SocketLink : public Link {
 public:
  SocketLink(int fd, bool kiss, StepWait& waiter) : fd_(fd), kiss_(kiss), waiter_(waiter) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~SocketLink() override { ::close(fd_); }

  int fd() const override { return fd_; }
  bool held_back() const override { return true; }

  using Link::decode;
  void decode(std::string_view bytes, Received& out) override {
    out.fault = false;
    if (kiss_) {
      out.text.clear();
      decoder_.feed(bytes, out.text);
    } else {
      out.text.assign(bytes);
    }
  }

  Task<> write(std::string_view bytes, Where where) override {
    if (kiss_) co_return;
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a peer that has gone is a lost link, not a SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        co_await wait_writable(waiter_, fd_);
      } else {
        raise(n < 0 ? write_error_code(errno) : err::line_error, where);
      }
    }
  }

 private:
  int fd_;
  bool kiss_;
  StepWait& waiter_;
  KissDecoder decoder_;
};

}  // namespace

std::unique_ptr<Link> socket_link(int fd, bool kiss, StepWait& waiter) {
  return std::make_unique<SocketLink>(fd, kiss, waiter);
}

Task<std::unique_ptr<Link>> open_link(const LinkAddress& address, const PortSettings& settings,
                                      StepWait& waiter, const std::function<bool()>& stop,
                                      Where where) {
  switch (address.kind) {
    case LinkKind::serial: {
      auto link = std::make_unique<SerialLink>(address.device, settings, waiter, stop, where);
      co_await link->handshake(where);
      co_return link;
    }
    case LinkKind::kiss_serial:
      co_return std::make_unique<KissSerialLink>(address.device, settings, where);
    case LinkKind::tcp:
    case LinkKind::kiss_tcp: {
      const int fd = co_await connect_tcp(address.host, address.port, waiter, stop, where);
      co_return socket_link(fd, address.kind == LinkKind::kiss_tcp, waiter);
    }
  }
  raise(err::no_device, where);
}

}  // namespace zeq
