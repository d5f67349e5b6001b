// The serial line to the TNC: the port string's settings as a termios struct (a text-mode TNC's and
// a KISS TNC's), the device COM1 or COM2 maps to, and the CTS/DSR handshake over the modem lines.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

#include <functional>

#include "error.h"
#include "port_string.h"
#include "step_wait.h"

namespace zeq {

// The raw termios for `settings`, starting from the device's current `base`.
termios make_termios(const PortSettings& settings, const termios& base);

// The device COM1 or COM2 maps to: $ZEQ_COM1 / $ZEQ_COM2, else /dev/ttyS0 / /dev/ttyS1.
std::string device_for_port(int port);

// The modem lines of an open port, behind a thin interface so tests can fake them.
class ModemLines {
 public:
  virtual ~ModemLines() = default;
  virtual void set_dtr_rts(bool on) = 0;
  // True when both CTS and DSR are on.
  virtual bool cts_and_dsr() = 0;
};

// The lines of a real device; a device without modem lines (a
// pseudo-terminal) counts as lines on.
std::unique_ptr<ModemLines> device_modem_lines(int fd);

// Raises DTR and RTS, then samples CTS and DSR once a clock tick, 21 ticks at
// most; fails with 24 when they are not on by then. Once `stop()` holds (F10)
// the pauses end at once, so the samples left follow one another quickly.
// The references must outlive the await.
Task<> await_handshake(ModemLines& lines, StepWait& waiter, const std::function<bool()>& stop = {},
                       Where where = Where::current());

// The raw line of a KISS TNC at the rate of `settings`: 8 data bits, no
// parity, one stop bit, no flow control and no error marking, since every
// byte value is data and a damaged frame is dropped by its decoder.
termios make_kiss_termios(const PortSettings& settings, const termios& base);

}  // namespace zeq
