// The KISS and AX.25 decoding of a KISS TNC's byte stream: a push parser that
// frames the stream and turns each received AX.25 frame into the text a
// TAPR-style TNC prints when it monitors (MONITOR ON, HEADERLN ON, MCOM OFF),
// so everything after it treats a KISS TNC as a text TNC. Pure: no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeq {

// The KISS framing bytes.
namespace kiss {
inline constexpr unsigned char fend = 0xC0;
inline constexpr unsigned char fesc = 0xDB;
inline constexpr unsigned char tfend = 0xDC;
inline constexpr unsigned char tfesc = 0xDD;
}  // namespace kiss

// Longest AX.25 frame kept (unescaped bytes after the command byte). An AX.25
// frame holds at most 70 address bytes, 2 control bytes, a PID and an info
// field of 256 bytes by default; modems that allow longer info fields stay
// well inside this, and a frame beyond it is dropped whole, so a stream with
// no FEND costs no more memory than this.
inline constexpr std::size_t max_kiss_frame = 2048;

// A push parser for a KISS byte stream (FEND framing, FESC escapes) that turns
// each received data frame into the text a TAPR-style TNC prints in monitor mode.
class KissDecoder {
 public:
  // Feeds received bytes in any split; appends to `text` the monitor text of
  // every data frame that the bytes complete. Never fails: malformed frames are dropped.
  void feed(std::string_view bytes, std::string& text);
  // Forgets a partly received frame.
  void reset();

 private:
  enum class State {
    hunting,          // outside a frame: bytes are ignored up to the next FEND
    command,          // after a FEND: the command byte comes next
    command_escaped,  // after a FEND and an FESC
    data,             // inside a data frame
    escaped,          // inside a data frame, after an FESC
    skipping          // inside a frame that is dropped: bytes are ignored up to the next FEND
  };
  State state_ = State::hunting;
  std::string frame_;
};

// The monitor text of one AX.25 frame (the unescaped bytes after the KISS command byte):
// "SRC>DEST,DIGI1,DIGI2*:" CR, then the info field of UI and I frames, each CR a line end,
// and a CR after it when it does not end with one. Empty for frames that show nothing
// (supervisory, unnumbered other than UI) and for malformed ones.
std::string ax25_monitor_text(std::string_view frame);

}  // namespace zeq
