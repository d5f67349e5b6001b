// The serial line on Linux: port strings, termios settings and the modem
// lines of the handshake.
#include "serial_line.h"

#include <sys/ioctl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "ticks.h"

namespace zeq {

namespace {

struct Rate {
  int baud;
  speed_t speed;
};

constexpr std::array<Rate, 10> rates{{{75, B75},
                                      {110, B110},
                                      {150, B150},
                                      {300, B300},
                                      {600, B600},
                                      {1200, B1200},
                                      {1800, B1800},
                                      {2400, B2400},
                                      {4800, B4800},
                                      {9600, B9600}}};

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

termios make_termios(const PortSettings& settings, const termios& base) {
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

Task<> await_handshake(ModemLines& lines, StepWait& waiter, const std::function<bool()>& stop,
                       Where where) {
  constexpr int max_waits = 21;
  lines.set_dtr_rts(true);
  auto start = Clock::now();
  for (int waits = 0;; ++waits) {
    if (lines.cts_and_dsr()) co_return;
    if (waits == max_waits) raise(err::handshake_timeout, where);
    // Deadlines from the start, so a late wake-up does not stretch the time-out.
    co_await pause_until(waiter, start + one_tick * (waits + 1), stop);
  }
}

termios make_kiss_termios(const PortSettings& settings, const termios& base) {
  PortSettings line = settings;
  line.parity = 'N';
  line.data_bits = 8;
  line.stop_bits = 1;
  termios t = make_termios(line, base);
  t.c_iflag &= ~(INPCK | PARMRK);
  t.c_iflag |= IGNBRK;
  return t;
}

}  // namespace zeq
