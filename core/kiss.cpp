// KISS framing and the TAPR-style monitor text of AX.25 frames.
//
// Choices where the protocols leave room:
// - An FESC followed by anything but TFEND or TFESC is a framing error: the
//   frame is dropped up to the next FEND (a guessed byte could turn one
//   corrupt frame into a plausible wrong spot).
// - Bytes before the first FEND, and after a reset, belong to a frame whose
//   start was missed: they are ignored up to the next FEND.
// - Every TNC port is shown (the high nibble of the command byte, escaped
//   like any other byte, so port 12's data frames start FESC TFEND); commands
//   other than data frames (TXDELAY, persistence, SETHARDWARE, return...)
//   are ignored, as are empty frames between back-to-back FENDs.
// - A TNC-2 shows the info field of every I and UI frame whatever its PID
//   (it has no filter for NET/ROM or IP frames), so a PID other than 0xF0 is
//   shown the same way; the bytes are passed as they are and the monitor's
//   item rules and screen deal with them as with a text TNC's bytes.
// - Control fields are read as modulo 8, as a TNC-2 does: one control byte.
#include "kiss.h"

#include <algorithm>

namespace zeq {

namespace {

constexpr std::size_t address_length = 7;
constexpr std::size_t max_addresses = 10;  // destination, source and 8 digipeaters

// Appends the call of the address at `a` (7 bytes): the shifted characters
// without their trailing blanks, and "-N" for a non-zero SSID.
void append_call(std::string& out, const unsigned char* a) {
  std::size_t length = 6;
  while (length > 0 && (a[length - 1] >> 1) == ' ') --length;
  for (std::size_t i = 0; i < length; ++i) out += static_cast<char>(a[i] >> 1);
  const unsigned ssid = (a[6] >> 1) & 0x0F;
  if (ssid != 0) {
    out += '-';
    if (ssid >= 10) out += '1';
    out += static_cast<char>('0' + ssid % 10);
  }
}

}  // namespace

namespace {

// ax25_monitor_text appended to `text`; false, with nothing appended, for a
// frame that has none.
bool append_monitor_text(std::string& text, std::string_view frame) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
  const std::size_t size = frame.size();

  // The address field: 7-byte addresses up to the one whose extension bit is set.
  std::size_t count = 0;
  for (;;) {
    if ((count + 1) * address_length > size) return false;  // no end of the address field
    ++count;
    if (bytes[count * address_length - 1] & 0x01) break;
    if (count == max_addresses) return false;  // more than ten addresses
  }
  if (count < 2) return false;

  std::size_t at = count * address_length;
  if (at >= size) return false;  // no control byte
  const unsigned char control = bytes[at++];
  const bool information = (control & 0x01) == 0;
  const bool unnumbered_information = (control & 0xEF) == 0x03;
  if (!information && !unnumbered_information) return false;  // S and other U frames
  if (at >= size) return false;                               // no PID
  ++at;                                                       // the PID: any is shown

  // "SRC>DEST,DIGI1,DIGI2*:" with the star after the last repeated digipeater.
  append_call(text, bytes + address_length);
  text += '>';
  append_call(text, bytes);
  std::size_t last_repeated = 0;  // 0: none
  for (std::size_t i = 2; i < count; ++i) {
    if (bytes[i * address_length + 6] & 0x80) last_repeated = i;
  }
  for (std::size_t i = 2; i < count; ++i) {
    text += ',';
    append_call(text, bytes + i * address_length);
    if (i == last_repeated) text += '*';
  }
  text += ":\r";

  const std::string_view info = frame.substr(at);
  text += info;
  if (!info.empty() && info.back() != '\r') text += '\r';
  return true;
}

}  // namespace

std::string ax25_monitor_text(std::string_view frame) {
  std::string text;
  append_monitor_text(text, frame);
  return text;
}

void KissDecoder::feed(std::string_view bytes, std::string& text) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte == kiss::fend) {
      if (state_ == State::data && !frame_.empty()) append_monitor_text(text, frame_);
      frame_.clear();
      state_ = State::command;
      continue;
    }
    switch (state_) {
      case State::hunting:
      case State::skipping:
        break;
      case State::command:
        if (byte == kiss::fesc) {
          state_ = State::command_escaped;
          break;
        }
        // Low nibble 0: a data frame, from the TNC port in the high nibble.
        state_ = (byte & 0x0F) == 0 ? State::data : State::skipping;
        break;
      case State::command_escaped:
        // Port 12's data frames: the command byte 0xC0 itself is escaped.
        state_ = byte == kiss::tfend ? State::data : State::skipping;
        break;
      case State::data:
        if (byte == kiss::fesc) {
          state_ = State::escaped;
          break;
        }
        if (frame_.size() >= max_kiss_frame) {
          frame_.clear();
          state_ = State::skipping;
          break;
        }
        {
          // The frame's plain bytes up to the next FEND or FESC go in at
          // once, no further than the longest frame.
          std::size_t n = 1;
          const std::size_t most = std::min(bytes.size() - i, max_kiss_frame - frame_.size());
          while (n < most && bytes[i + n] != static_cast<char>(kiss::fend) &&
                 bytes[i + n] != static_cast<char>(kiss::fesc)) {
            ++n;
          }
          frame_.append(bytes.data() + i, n);
          i += n - 1;
        }
        break;
      case State::escaped:
        if ((byte != kiss::tfend && byte != kiss::tfesc) || frame_.size() >= max_kiss_frame) {
          frame_.clear();
          state_ = State::skipping;
          break;
        }
        frame_ += static_cast<char>(byte == kiss::tfend ? kiss::fend : kiss::fesc);
        state_ = State::data;
        break;
    }
  }
}

void KissDecoder::reset() {
  frame_.clear();
  state_ = State::hunting;
}

}  // namespace zeq
