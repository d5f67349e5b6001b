// The serial port: one non-blocking read of the link per readiness, told to
// the gather that lets a trickle of bytes collect in the driver, and the
// items read from the buffer.
#include "serial.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "port_map.h"

namespace zeq {

namespace {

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
  if (!link_ || buffer_.ended() || gather_.end() || read_size() == 0) return -1;
  return link_->fd();
}

std::optional<SerialPort::Clock::time_point> SerialPort::gather_end() const {
  if (!link_ || buffer_.ended()) return std::nullopt;
  return gather_.end();
}

void SerialPort::receive(Clock::time_point now) {
  if (!link_ || buffer_.ended()) return;
  const std::size_t size = read_size();
  if (size == 0) {
    gather_.read(now, {});
    return;
  }
  std::array<char, chunk_size> chunk;
  const ssize_t n = ::read(link_->fd(), chunk.data(), size);
  if (n > 0) {
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
    const Received r = link_->decode(bytes);
    buffer_.store(r.text, r.fault);
    gather_.read(now, bytes);
    return;
  }
  gather_.read(now, {});
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // End of file, EIO or a reset: the TNC was unplugged or hung up. Not a
  // posted error: that would be raised ahead of the bytes received before
  // the hang-up and lose them. The read says the link is gone once those
  // are used up.
  buffer_.end();
}

void SerialPort::write(std::string_view bytes, Where where) {
  if (!link_) raise(err::not_open, where);
  // A peer that closed its connection may still take a write or two.
  if (buffer_.ended()) raise(err::link_gone, where);
  link_->write(bytes, where);
}

std::optional<std::string> SerialPort::try_read_item(Where where) {
  if (!link_) raise(err::not_open, where);
  return buffer_.next_item(raw_lines_, where);
}

std::optional<std::string> SerialPort::take_cut_item() {
  if (!link_) return std::nullopt;
  return buffer_.take_cut_item();
}

void SerialPort::close() {
  buffer_.clear();
  link_.reset();
}

}  // namespace zeq
