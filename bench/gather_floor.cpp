// The floor of a reader that must see each line end or KISS frame end
// within the gather time by reading, for tools/paced-bench.sh: it reads a
// TNC's device by the reception's own gather rule (ReceiveGather: after a
// read that ends inside a line or frame the descriptor is left alone for
// receive_gather, then read again) and does nothing with the bytes. What
// zeq-mon costs beyond it is its own work; what it costs beyond the kernel's
// floor (a reader woken once per line by the line discipline) is the price
// of reading by time.
//   gather_floor DEVICE
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "reception.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gather_floor DEVICE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // Raw, as the monitor sets a KISS line: every byte as it came, no echo.
  termios line{};
  if (::tcgetattr(fd, &line) == 0) {
    ::cfmakeraw(&line);
    ::tcsetattr(fd, TCSANOW, &line);
  }
  zeq::ReceiveGather gather;
  char buf[4096];
  for (;;) {
    using Clock = zeq::Clock;
    if (const auto end = gather.end()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now());
      if (left.count() > 0) ::poll(nullptr, 0, static_cast<int>(left.count()));
    } else {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, -1);
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    gather.read(Clock::now(),
                n > 0 ? std::string_view(buf, static_cast<std::size_t>(n)) : std::string_view());
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return 0;
  }
}
