// The driver's marking of bytes received with a fault (termios PARMRK)
// undone: the data as sent, and whether the read held a fault the program
// reports (error 57). Fed one read at a time with the driver's counters; no
// OS call of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeq {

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
class LineMarkDecoder {
 public:
  LineMarkDecoder(bool parity_checked, std::optional<LineCounts> counts)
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

}  // namespace zeq
