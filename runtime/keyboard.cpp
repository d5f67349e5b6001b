// The keyboard: the terminal's bytes into keys, the F10 trap, the typed keys.
#include "keyboard.h"

#include <errno.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace zeq {

namespace {

// Keys nobody reads (while monitoring) stop piling up at a bound far above
// any burst a dialog or a paste brings.
constexpr std::size_t max_typed_keys = 65536;

}  // namespace

Keyboard::Keyboard(int input_fd, const Charset& charset, Tones& tones)
    : fd_(input_fd), tones_(tones), keys_(charset) {}

std::string Keyboard::take_key() {
  if (typed_.empty()) return {};
  std::string key = std::move(typed_.front());
  typed_.pop_front();
  return key;
}

void Keyboard::on_ready(short revents, Clock::time_point now) {
  if (fd_ >= 0 && !hung_up_ && (revents & (POLLIN | POLLHUP | POLLERR))) {
    char bytes[4096];
    const ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n > 0) {
      keys_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), now);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The terminal has gone (a hang-up): that ends the program like Break.
      hung_up_ = true;
    }
  }
  keys_.expire(now);
  take_keys();
}

void Keyboard::take_keys() {
  // A typed character that the code page lacks is not taken: the bell says
  // so, at once. Queued without waiting (this runs inside the loop's turn).
  for (int bells = keys_.take_unmapped(); bells > 0; --bells) tones_.ring_now();
  while (auto key = keys_.next()) {
    if (f10_armed_ && is_f10(*key)) {
      f10_pending_ = true;
    } else if (typed_.size() < max_typed_keys) {
      typed_.push_back(std::move(*key));
    }
  }
}

}  // namespace zeq
