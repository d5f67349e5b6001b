// The serial port on Linux: the port string, termios settings, the CTS/DSR
// handshake, PARMRK decoding, and the one reception thread that reads
// whichever link COM1 or COM2 maps to into a buffer that grows on demand,
// posts errors for the program's next read, and wakes the program only when
// an item can be complete.
#include "serial.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link.h"
#include "port_map.h"
#include "ticks.h"

namespace zeq {

namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

struct Rate {
  std::string_view text;
  int baud;
  speed_t speed;
};

constexpr std::array<Rate, 10> rates{{{"75", 75, B75},
                                      {"110", 110, B110},
                                      {"150", 150, B150},
                                      {"300", 300, B300},
                                      {"600", 600, B600},
                                      {"1200", 1200, B1200},
                                      {"1800", 1800, B1800},
                                      {"2400", 2400, B2400},
                                      {"4800", 4800, B4800},
                                      {"9600", 9600, B9600}}};

const Rate* find_rate(int baud) {
  for (const Rate& r : rates) {
    if (r.baud == baud) return &r;
  }
  return nullptr;
}

// One clock tick of the PC timer that the handshake time-out is counted in.
constexpr auto one_tick =
    std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / ticks_per_second));

class DeviceModemLines : public ModemLines {
 public:
  explicit DeviceModemLines(int fd) : fd_(fd) {}

  void set_dtr_rts(bool on) override {
    int bits = TIOCM_DTR | TIOCM_RTS;
    // A device without modem lines refuses this; there is nothing to raise then.
    [[maybe_unused]] int rc = ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
  }

  bool cts_and_dsr() override {
    int bits = 0;
    // A device without modem lines (a pseudo-terminal) counts as lines on. So
    // does one that fails otherwise: the write that follows then reports the
    // device's real fault in place of a misleading handshake time-out.
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return true;
    return (bits & TIOCM_CTS) && (bits & TIOCM_DSR);
  }

 private:
  int fd_;
};

}  // namespace

SerialSettings parse_port_string(std::string_view text, Where where) {
  if (text.size() < 5) raise(err::bad_name, where);
  if (upper(text[0]) != 'C' || upper(text[1]) != 'O' || upper(text[2]) != 'M' ||
      (text[3] != '1' && text[3] != '2') || text[4] != ':') {
    raise(err::bad_name, where);
  }
  SerialSettings s;
  s.port = text[3] - '0';

  std::array<std::string_view, 4> fields;
  std::string_view rest = text.substr(5);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::size_t comma = rest.find(',');
    bool last = i + 1 == fields.size();
    if (last != (comma == std::string_view::npos)) raise(err::bad_name, where);
    fields[i] = rest.substr(0, comma);
    if (!last) rest.remove_prefix(comma + 1);
  }

  const Rate* rate = nullptr;
  for (const Rate& r : rates) {
    if (r.text == fields[0]) rate = &r;
  }
  if (rate == nullptr) raise(err::bad_name, where);
  s.baud = rate->baud;

  if (fields[1].size() != 1) raise(err::bad_name, where);
  s.parity = upper(fields[1][0]);
  if (std::string_view("NEOMS").find(s.parity) == std::string_view::npos) {
    raise(err::bad_name, where);
  }

  if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8') {
    raise(err::bad_name, where);
  }
  s.data_bits = fields[2][0] - '0';

  if (fields[3] != "1" && fields[3] != "2") raise(err::bad_name, where);
  s.stop_bits = fields[3][0] - '0';
  return s;
}

termios make_termios(const SerialSettings& settings, const termios& base) {
  termios t = base;
  // Framing errors and breaks arrive marked (\377 \0 X) so reception can post
  // them; the driver's counters tell them from parity errors, which are ignored.
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF |
                 IXANY | IMAXBEL);
  t.c_iflag |= INPCK | PARMRK;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // The CTS/DSR handshake is ours, byte by byte, so the driver's is off;
  // CLOCAL keeps open and read independent of the carrier line.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  switch (settings.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'M':
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  const Rate* rate = find_rate(settings.baud);
  speed_t speed = rate != nullptr ? rate->speed : B9600;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return t;
}

std::string device_for_port(int port) {
  const char* name = std::getenv(port == 2 ? "ZEQ_COM2" : "ZEQ_COM1");
  if (name != nullptr && *name != '\0') return name;
  return port == 2 ? "/dev/ttyS1" : "/dev/ttyS0";
}

std::unique_ptr<ModemLines> device_modem_lines(int fd) {
  return std::make_unique<DeviceModemLines>(fd);
}

void await_handshake(ModemLines& lines, Waiter& waiter, Where where) {
  constexpr int max_waits = 21;
  lines.set_dtr_rts(true);
  auto start = std::chrono::steady_clock::now();
  for (int waits = 0;; ++waits) {
    if (lines.cts_and_dsr()) return;
    if (waits == max_waits) raise(err::handshake_timeout, where);
    // Deadlines from the start, so a late wake-up does not stretch the time-out.
    waiter.wait_until(start + one_tick * (waits + 1));
  }
}

ReceiveDecoder::Result ReceiveDecoder::decode(std::string_view bytes,
                                              std::optional<LineCounts> counts) {
  Result r;
  r.data.reserve(bytes.size());
  std::string marked;  // the bytes of this read's marks
  std::vector<std::size_t> where_marked;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    switch (mark_) {
      case Mark::none:
        if (b == 0377) {
          mark_ = Mark::escape;
        } else {
          r.data.push_back(c);
        }
        break;
      case Mark::escape:
        if (b == 0377) {
          r.data.push_back(c);
          mark_ = Mark::none;
        } else if (b == 0) {
          mark_ = Mark::escape_zero;
        } else {
          // Not a mark the driver makes; pass both bytes on rather than lose one.
          r.data.push_back('\377');
          r.data.push_back(c);
          mark_ = Mark::none;
        }
        break;
      case Mark::escape_zero:
        where_marked.push_back(r.data.size());
        marked.push_back(c);
        mark_ = Mark::none;
        break;
    }
  }
  if (counts && counts_) {
    r.fault = counts->frame != counts_->frame || counts->brk != counts_->brk ||
              counts->overrun != counts_->overrun || counts->buf_overrun != counts_->buf_overrun;
  } else if (!marked.empty()) {
    r.fault = !parity_checked_ || marked.find('\0') != std::string::npos;
  }
  if (counts) counts_ = counts;
  if (!r.fault) {
    // Parity errors only: their bytes go back where they arrived.
    for (std::size_t i = where_marked.size(); i-- > 0;) {
      r.data.insert(r.data.begin() + static_cast<std::ptrdiff_t>(where_marked[i]), marked[i]);
    }
  }
  return r;
}

namespace {

// Reception gathers only while the bytes come slowly enough that a gather
// brings fewer than this: a line at its own pace, not a flood that would
// fill the driver's buffer and hold up the sender.
constexpr std::size_t max_gathered = 1024;

// An empty ring larger than this is given back.
constexpr std::size_t shrink_above = 64 * 1024;

}  // namespace

// Everything the open port owns. The reception thread shares the buffer, the
// pending error and the dead flag with the program's thread under `mutex`.
struct SerialPort::Impl {
  Impl(std::unique_ptr<Link> link, int stop_fd, Waker& waker)
      : link(std::move(link)), stop_fd(stop_fd), waker(waker) {}

  std::unique_ptr<Link> link;
  int stop_fd;
  Waker& waker;
  ItemReader reader{ItemRules::serial};
  RawLines* raw_lines = nullptr;  // also fed every byte the reader takes
  std::thread receiver;
  bool closed = false;

  std::mutex mutex;
  std::vector<unsigned char> buffer;  // a ring, grown up to receive_buffer_size
  std::size_t head = 0;
  std::size_t count = 0;
  int pending = 0;    // the posted error, 0 for none
  bool dead = false;  // the link went away; nothing more will arrive

  // Reception thread only: the program's item reader run ahead over the same
  // bytes, so the program is woken exactly when an item is complete (a
  // delimiter, the byte after a closing quote, the length cap) and not for
  // every chunk.
  ItemReader boundaries{ItemRules::serial};

  void start() {
    receiver = std::thread([this] { receive(); });
  }

  // Makes room for one more byte, doubling the ring; false at the limit.
  // Called with `mutex` held.
  bool make_room() {
    if (count < buffer.size()) return true;
    if (buffer.size() >= receive_buffer_size) return false;
    std::vector<unsigned char> grown(
        std::min(receive_buffer_size, std::max<std::size_t>(4096, buffer.size() * 2)));
    for (std::size_t i = 0; i < count; ++i) grown[i] = buffer[(head + i) % buffer.size()];
    buffer = std::move(grown);
    head = 0;
    return true;
  }

  // Stores a read's text; true when the program should look at the buffer:
  // an item may be complete, or an error is posted. Called with `mutex` held.
  bool store(const Received& r) {
    bool wake = false;
    std::size_t stored = 0;
    for (char c : r.text) {
      if (!make_room()) {
        pending = err::buffer_overflow;
        wake = true;
        break;
      }
      buffer[(head + count) % buffer.size()] = static_cast<unsigned char>(c);
      ++count;
      ++stored;
    }
    for (std::string_view rest(r.text.data(), stored); boundaries.next(rest);) wake = true;
    if (r.fault) {
      pending = err::line_error;
      wake = true;
    }
    return wake;
  }

  void take(const char* data, std::size_t n) {
    const Received r = link->decode(std::string_view(data, n));
    bool wake;
    {
      std::lock_guard lock(mutex);
      wake = store(r);
    }
    if (wake) waker.notify();
  }

  // True when asked to stop within `timeout` (-1: waits only for that).
  bool stop_requested(int timeout_ms) {
    pollfd stop{stop_fd, POLLIN, 0};
    return ::poll(&stop, 1, timeout_ms) > 0;
  }

  // Blocks until bytes arrive; then, while they flow at a line's pace, reads
  // once per gather time and not once per chunk. The driver holds what
  // arrives meanwhile.
  void receive() {
    std::array<char, 4096> chunk;
    const int fd = link->fd();
    bool flowing = false;
    auto last_read = std::chrono::steady_clock::time_point::min();
    for (;;) {
      if (flowing) {
        if (stop_requested(static_cast<int>(receive_gather.count()))) return;
      } else {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          vanish();
          return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        // POLLHUP or POLLERR with nothing to read: the read below says which.
      }
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n > 0) {
        take(chunk.data(), static_cast<std::size_t>(n));
        // Gather only while bytes trickle in: the first read after a quiet
        // spell is usually a whole packet (a KISS frame, a burst from a fast
        // TNC) and waits for nothing, and a flood, where a gather would bring
        // more than max_gathered, is read on at once.
        const auto now = std::chrono::steady_clock::now();
        const bool first = last_read == std::chrono::steady_clock::time_point::min();
        const auto since = first ? std::chrono::steady_clock::duration::max() : now - last_read;
        flowing = since <= 2 * receive_gather &&
                  static_cast<std::size_t>(n) * receive_gather < max_gathered * since;
        last_read = now;
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        flowing = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      vanish();  // end of file, EIO or a reset: the TNC was unplugged or hung up
      return;
    }
  }

  void vanish() {
    {
      // Not posted as a pending error: that would be raised ahead of the
      // bytes received before the hang-up and lose them. The read raises 57
      // once those are used up.
      std::lock_guard lock(mutex);
      dead = true;
    }
    waker.notify();
  }

  void stop() {
    if (receiver.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_fd, &one, sizeof one);
      receiver.join();
    }
  }

  void close() {
    if (closed) return;
    closed = true;
    stop();
    {
      std::lock_guard lock(mutex);
      head = count = 0;
      pending = 0;
      buffer = {};
    }
    reader.reset();
    link.reset();
    ::close(stop_fd);
  }
};

SerialPort::SerialPort(std::unique_ptr<Impl> impl, SerialSettings settings)
    : impl_(std::move(impl)), settings_(settings) {}

SerialPort::~SerialPort() {
  close();
}

std::unique_ptr<SerialPort> SerialPort::open(const SerialSettings& settings, Waker& waker,
                                             Waiter& waiter, Where where) {
  const LinkAddress address = parse_link_address(device_for_port(settings.port), where);
  std::unique_ptr<Link> link = open_link(address, settings, waiter, where);
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) raise(err::too_many_files, where);
  std::unique_ptr<SerialPort> port(
      new SerialPort(std::make_unique<Impl>(std::move(link), stop_fd, waker), settings));
  port->impl_->start();
  return port;
}

void SerialPort::write(std::string_view bytes, Where where) {
  if (impl_->closed) raise(err::not_open, where);
  {
    // A peer that closed its connection may still take a write or two.
    std::lock_guard lock(impl_->mutex);
    if (impl_->dead) raise(err::link_gone, where);
  }
  impl_->link->write(bytes, where);
}

std::optional<std::string> SerialPort::try_read_item(Where where) {
  if (impl_->closed) raise(err::not_open, where);
  Impl& p = *impl_;
  std::unique_lock lock(p.mutex);
  if (p.pending != 0) {
    int code = p.pending;
    p.pending = 0;
    lock.unlock();
    raise(code, where);
  }
  while (p.count > 0) {
    ItemReader::Step step = p.reader.feed(p.buffer[p.head]);
    if (step.consumed) {
      if (p.raw_lines) p.raw_lines->feed(p.buffer[p.head]);
      p.head = (p.head + 1) % p.buffer.size();
      --p.count;
    }
    if (step.item) return step.item;
  }
  // A ring grown for a burst (the traffic of the setup dialog) goes back
  // once it is empty.
  if (p.buffer.size() > shrink_above) {
    p.buffer = {};
    p.head = 0;
  }
  // Once the link is gone nothing can complete an item; saying so on every
  // read keeps a caller from waiting forever for data that cannot come.
  if (p.dead) {
    lock.unlock();
    raise(err::link_gone, where);
  }
  return std::nullopt;
}

std::optional<std::string> SerialPort::take_cut_item() {
  if (impl_->closed) return std::nullopt;
  return impl_->reader.finish();
}

void SerialPort::track_lines(RawLines* lines) {
  impl_->raw_lines = lines;
}

void SerialPort::close() {
  if (impl_) impl_->close();
}

}  // namespace zeq
