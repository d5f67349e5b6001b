// The serial port: one non-blocking read of the link per readiness, the
// gather that lets a trickle of bytes collect in the driver, and the items
// read from the buffer.
#include "serial.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "port_map.h"

namespace zeq {

namespace {

// The loop gathers only while the bytes come slowly enough that a gather
// brings fewer than this: a line at its own pace, not a flood that would
// fill the driver's buffer and hold up the sender.
constexpr std::size_t max_gathered = 1024;

constexpr std::size_t chunk_size = 4096;

}  // namespace

SerialPort::~SerialPort() {
  close();
}

std::unique_ptr<SerialPort> SerialPort::open(const SerialSettings& settings, Waiter& waiter,
                                             Where where) {
  const LinkAddress address = parse_link_address(device_for_port(settings.port), where);
  std::unique_ptr<Link> link = open_link(address, settings, waiter, where);
  return std::unique_ptr<SerialPort>(new SerialPort(std::move(link), settings));
}

std::size_t SerialPort::read_size() const {
  // A KISS frame's text may be somewhat longer than its bytes; half the
  // room always holds it.
  return link_->held_back() ? std::min(chunk_size, buffer_.room() / 2) : chunk_size;
}

int SerialPort::poll_fd() const {
  if (!link_ || buffer_.ended() || gathering_ || read_size() == 0) return -1;
  return link_->fd();
}

std::optional<SerialPort::Clock::time_point> SerialPort::gather_end() const {
  if (!link_ || buffer_.ended() || !gathering_) return std::nullopt;
  return last_read_ + receive_gather;
}

void SerialPort::receive(Clock::time_point now) {
  if (!link_ || buffer_.ended()) return;
  gathering_ = false;
  const std::size_t size = read_size();
  if (size == 0) return;
  std::array<char, chunk_size> chunk;
  const ssize_t n = ::read(link_->fd(), chunk.data(), size);
  if (n > 0) {
    const Received r = link_->decode(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    buffer_.store(r.text, r.fault);
    // Gather only while bytes trickle in: the first read after a quiet spell
    // is usually a whole packet (a KISS frame, a burst from a fast TNC) and
    // waits for nothing, and a flood, where a gather would bring more than
    // max_gathered, is read on at once. A read that ends with its line is
    // most likely the last of a burst: gathering after it would only wake
    // the program once more to find nothing.
    const bool first = last_read_ == Clock::time_point::min();
    const auto since = first ? Clock::duration::max() : now - last_read_;
    const bool line_ended = !r.text.empty() && (r.text.back() == '\r' || r.text.back() == '\n');
    gathering_ = !line_ended && since <= 2 * receive_gather &&
                 static_cast<std::size_t>(n) * receive_gather < max_gathered * since;
    last_read_ = now;
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // End of file, EIO or a reset: the TNC was unplugged or hung up. Not a
  // posted error: that would be raised ahead of the bytes received before
  // the hang-up and lose them. The read says the link is gone once those
  // are used up.
  buffer_.end();
}

void SerialPort::write(std::string_view bytes, Where where) {
  // A peer that closed its connection may still take a write or two.
  if (!link_ || buffer_.ended()) raise(err::link_gone, where);
  link_->write(bytes, where);
}

std::optional<std::string> SerialPort::try_read_item(Where where) {
  return buffer_.next_item(where);
}

std::optional<std::string> SerialPort::take_cut_item() {
  return buffer_.take_cut_item();
}

void SerialPort::drop_link() {
  link_.reset();
  buffer_.end();
}

void SerialPort::close() {
  buffer_.clear();
  link_.reset();
}

}  // namespace zeq
