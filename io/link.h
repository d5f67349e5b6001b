// Where COM1 or COM2 leads: one link to the TNC, of the kind the port map
// names. A link is a descriptor that the program's loop reads, a decode step
// that turns each read into the text a text-mode TNC would have sent, and
// the monitor's writes. The serial device, the TCP socket and the KISS
// decoding are separate pieces behind this one interface; the port's buffer
// and item reading above them are the same for all of them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <functional>
#include "error.h"
#include "port_map.h"
#include "serial_line.h"

#include "step_wait.h"

namespace zeq {

// What one read of the link gives the item reader.
struct Received {
  std::string text;
  bool fault = false;  // an overrun, framing error or break on the line: error 57
};

class Link {
 public:
  // Releases the device (its settings and lines restored) or the connection.
  virtual ~Link() = default;
  // The non-blocking descriptor the loop reads. End of file or a read error
  // on it means the TNC is gone.
  virtual int fd() const = 0;
  // True when not reading holds the sender back (TCP's flow control), so
  // the loop may stop reading while the buffer is full; a serial line's
  // bytes are lost instead.
  virtual bool held_back() const { return false; }
  // The text of one read's bytes, into `out`, whose text it replaces: a
  // Received kept from read to read keeps its room, so a read allocates
  // nothing.
  virtual void decode(std::string_view bytes, Received& out) = 0;
  // The same, as a value of its own.
  Received decode(std::string_view bytes) {
    Received r;
    decode(bytes, r);
    return r;
  }
  // Sends the monitor's bytes as they are; a KISS link drops them, so nothing
  // is ever transmitted to a KISS TNC. Awaits the handshake lines and room
  // as it goes; `bytes` must outlive the await. Fails with 24 (no
  // handshake) or 57.
  virtual Task<> write(std::string_view bytes, Where where) = 0;
};

// Opens what `address` names, the lines of a device set from `settings`:
// a text-mode device exclusively, with DTR and RTS raised and the CTS/DSR
// handshake awaited; a KISS device raw at the settings' rate, 8N1, with no
// handshake; a TCP connection with no line settings. Devices fail as a
// serial port does (68 no such device, 75 no permission, 55 in use, 24 no
// handshake); a host that is not found, refuses or cannot be reached within
// connect_timeout is 68. Once the caller's `stop()` holds (F10), a connect
// gives up and the handshake's pauses end at once. The references must
// outlive the await; `stop` is kept for the handshakes of the link's writes.
Task<std::unique_ptr<Link>> open_link(const LinkAddress& address, const PortSettings& settings,
                                      StepWait& waiter, const std::function<bool()>& stop = {},
                                      Where where = Where::current());

// A link over a connected stream socket, which it owns and makes non-blocking;
// a KISS link when `kiss`.
std::unique_ptr<Link> socket_link(int fd, bool kiss, StepWait& waiter);

}  // namespace zeq
