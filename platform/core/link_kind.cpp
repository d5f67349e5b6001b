// The link kind check: a small scan of the raw bytes for KISS framing, or
// for its absence under lines of plain text.
#include "link_kind.h"

#include "error_words.h"

namespace zeq {

namespace {

constexpr unsigned char fend = 0xC0;
// An AX.25 frame holds at least two addresses of 7 bytes and a control byte.
constexpr std::size_t min_frame = 15;
// KISS frames that a text link must receive before the check says so: one
// FEND-delimited run could be chance in a text TNC's 8-bit output, two are not.
constexpr int frames_needed = 2;
// Plain lines a KISS link must receive, with no FEND at all, before it says so.
constexpr int lines_needed = 3;
// A longer run without a line end is no text line.
constexpr std::size_t max_line = 256;

}  // namespace

bool LinkKindCheck::feed(std::string_view bytes) {
  if (said_) return false;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (kiss_link_) {
      kiss_link_byte(byte);
    } else {
      text_link_byte(byte);
    }
    if (said_) return true;
  }
  return false;
}

void LinkKindCheck::text_link_byte(unsigned char byte) {
  if (byte == fend) {
    if (in_frame_ && data_frame_ && frame_bytes_ >= min_frame && ++frames_ == frames_needed) {
      said_ = true;
    }
    // Each FEND may close one frame and open the next.
    in_frame_ = true;
    command_next_ = true;
    data_frame_ = false;
    frame_bytes_ = 0;
    return;
  }
  if (!in_frame_) return;
  if (command_next_) {
    // A data frame's command: the TNC port in the high nibble, 0 in the low.
    command_next_ = false;
    data_frame_ = (byte & 0x0F) == 0;
    if (!data_frame_) in_frame_ = false;
    return;
  }
  ++frame_bytes_;
}

void LinkKindCheck::kiss_link_byte(unsigned char byte) {
  if (byte == fend) {
    fend_seen_ = true;
    return;
  }
  if (fend_seen_) return;
  if (byte == '\r' || byte == '\n') {
    if (line_plain_ && line_bytes_ > 0 && ++lines_ == lines_needed) said_ = true;
    line_plain_ = true;
    line_bytes_ = 0;
    return;
  }
  if ((byte < 0x20 && byte != '\t') || byte >= 0x7F || ++line_bytes_ > max_line) {
    line_plain_ = false;
  }
}

std::string link_kind_words(const Subject& link, bool kiss_link) {
  std::string_view address = link.name;
  const std::string variable = "ZEQ_COM" + std::to_string(link.port == 2 ? 2 : 1);
  if (!kiss_link) {
    const bool tcp = address.starts_with("tcp:");
    if (tcp) address.remove_prefix(4);
    return error_name(link.name) +
           " sends KISS frames: this looks like a KISS TNC (such as Dire Wolf's KISS port); for "
           "it set " +
           variable + "=" + (tcp ? "kiss-tcp:" : "kiss:") + error_name(address);
  }
  const bool tcp = address.starts_with("kiss-tcp:");
  address.remove_prefix(tcp ? 9 : address.starts_with("kiss:") ? 5 : 0);
  return error_name(link.name) +
         " sends plain text lines and no KISS frames: this looks like a text-mode TNC; for it "
         "set " +
         variable + "=" + (tcp ? "tcp:" : "") + error_name(address);
}

}  // namespace zeq
