// The serial port to the TNC: the port string, the line settings as a
// termios struct, the CTS/DSR handshake, the decoding of the driver's error
// marks, and the port itself: the link that COM1 or COM2 maps to (link.h),
// background reception into a large buffer with posted line errors, and the
// items read from it.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "error.h"
#include "item_reader.h"
#include "raw_lines.h"
#include "waker.h"

namespace zeq {

struct SerialSettings {
  int port = 1;  // 1 or 2
  int baud = 9600;
  char parity = 'N';  // N E O M S
  int data_bits = 8;  // 5 to 8
  int stop_bits = 1;  // 1 or 2
  bool operator==(const SerialSettings&) const = default;
};

// Parses "COM1:9600,N,8,1" (letters in any case); anything else is 64.
SerialSettings parse_port_string(std::string_view text, Where where = Where::current());

// The raw termios for `settings`, starting from the device's current `base`.
termios make_termios(const SerialSettings& settings, const termios& base);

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
// most; fails with 24 when they are not on by then.
void await_handshake(ModemLines& lines, Waiter& waiter, Where where = Where::current());

// Bytes the receive buffer holds before further bytes are dropped with 69.
// It grows to this as needed.
inline constexpr std::size_t receive_buffer_size = 1 << 20;

// How long reception lets bytes gather in the driver while they flow, so it
// wakes a few times per line rather than for every few bytes.
inline constexpr std::chrono::milliseconds receive_gather{20};

// The driver's counters of line faults (TIOCGICOUNT); parity is not among
// them since parity errors are ignored.
struct LineCounts {
  int frame = 0;
  int brk = 0;
  int overrun = 0;
  int buf_overrun = 0;
  bool operator==(const LineCounts&) const = default;
};

// Undoes the driver's error marking (PARMRK) of received bytes: \377 \377 is a
// data \377, \377 \0 X a byte X received with a parity error, a framing error
// or a break. The counters tell which: a mark without a grown fault counter
// is a parity error, whose byte is kept; a fault drops its byte. Without
// counters, a mark is a fault when no parity is checked or X is a break's \0.
// A mark split across reads is carried over.
class ReceiveDecoder {
 public:
  ReceiveDecoder(bool parity_checked, std::optional<LineCounts> counts)
      : parity_checked_(parity_checked), counts_(counts) {}

  struct Result {
    std::string data;
    bool fault = false;  // an overrun, framing error or break: error 57
  };
  // Decodes one read; `counts` are the counters read after it.
  Result decode(std::string_view bytes, std::optional<LineCounts> counts);
  // True while a mark split across reads waits for its next bytes.
  bool in_mark() const { return mark_ != Mark::none; }

 private:
  enum class Mark { none, escape, escape_zero };
  bool parity_checked_;
  std::optional<LineCounts> counts_;
  Mark mark_ = Mark::none;
};

class Link;

class SerialPort {
 public:
  // Opens the link that settings.port maps to (device_for_port, read by
  // parse_link_address), empties the buffer and starts reception. A bad
  // mapping is 64; the link's own failures are those of open_link: 68 no
  // such device or host, 75 no permission, 55 in use, 24 no handshake.
  static std::unique_ptr<SerialPort> open(const SerialSettings& settings, Waker& waker,
                                          Waiter& waiter, Where where = Where::current());
  ~SerialPort();  // close()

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
  void track_lines(RawLines* lines);
  // Stops reception, discards unread bytes and releases the link (a device's
  // lines dropped and its settings restored). Idempotent.
  void close();

  int port() const { return settings_.port; }
  const SerialSettings& settings() const { return settings_; }

  struct Impl;

 private:
  explicit SerialPort(std::unique_ptr<Impl> impl, SerialSettings settings);
  std::unique_ptr<Impl> impl_;
  SerialSettings settings_;
};

}  // namespace zeq
