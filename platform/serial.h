// The serial port to the TNC as the program sees it: the link that COM1 or
// COM2 maps to (link.h) and the receive buffer above it (receive_buffer.h),
// read by the program's one poll(2) loop when the gather (reception.h) says.
// The loop asks which descriptor to wait on and until when, and hands each
// readiness to receive(); the program takes items out with try_read_item().
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "link.h"
#include "raw_lines.h"
#include "receive_buffer.h"
#include "reception.h"
#include "serial_line.h"
#include "waiter.h"

namespace zeq {

class SerialPort {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the link that settings.port maps to (device_for_port, read by
  // parse_link_address), with an empty buffer. A bad mapping is 64; the
  // link's own failures are those of open_link: 68 no such device or host,
  // 75 no permission, 55 in use, 24 no handshake.
  static std::unique_ptr<SerialPort> open(const SerialSettings& settings, Waiter& waiter,
                                          Where where = Where::current());
  ~SerialPort();  // close()

  // The descriptor the loop waits on for POLLIN now; -1 while bytes are
  // left to gather in the driver, while a link that can hold its sender back
  // finds the buffer full, and once the link has gone or is closed.
  int poll_fd() const;
  // When the loop must call receive() although the descriptor is not
  // waited on: the end of the gather; nothing when not gathering.
  std::optional<Clock::time_point> gather_end() const;
  // One read of the link into the buffer, at `now`; call when the poll says
  // the descriptor is readable or the gather has ended. Never blocks; posts
  // 69 and 57 for the next read, and notes a link that has gone.
  void receive(Clock::time_point now);

  // Sends the bytes over the link (a serial device: one at a time, the
  // handshake before each, 24 and the rest not sent; a KISS TNC: dropped).
  // err::link_gone once the link is gone.
  void write(std::string_view bytes, Where where = Where::current());
  // The next item by the serial rules when one is complete in the buffer;
  // nothing otherwise. A posted receive error (57, 69) is raised first and the
  // buffered bytes stay. Once the link is gone and its bytes are used up,
  // err::link_gone.
  std::optional<std::string> try_read_item(Where where = Where::current());
  // The item that the link's end cut off (the bytes of it read so far), or
  // nothing when none was begun; the reader starts afresh. Never fails.
  std::optional<std::string> take_cut_item();
  // From now on every byte the item reader takes is fed to `lines` as well
  // (nullptr: to nothing), so the raw line behind each item is known.
  void track_lines(RawLines* lines) { raw_lines_ = lines; }
  // Discards unread bytes and releases the link (a device's lines dropped
  // and its settings restored). Idempotent.
  void close();

  int port() const { return settings_.port; }
  const SerialSettings& settings() const { return settings_; }

 private:
  SerialPort(std::unique_ptr<Link> link, SerialSettings settings)
      : link_(std::move(link)), settings_(settings) {}
  // Bytes one read may take: all a chunk holds, or for a held-back link no
  // more than the buffer is sure to have room for.
  std::size_t read_size() const;

  std::unique_ptr<Link> link_;
  SerialSettings settings_;
  ReceiveBuffer buffer_;
  ReceiveGather gather_;
  RawLines* raw_lines_ = nullptr;
};

}  // namespace zeq
