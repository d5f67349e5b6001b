// The link kind check: a small scan of the raw bytes for KISS framing, or
// for its absence under lines of plain text.
#include "link_kind.h"

#include "error_words.h"

namespace zeq {

namespace {

constexpr unsigned char fend = 0xC0;
// An AX.25 frame holds at least two addresses of 7 bytes and a control byte.
constexpr std::size_t min_frame = 15;
// And at most ten addresses (a source, a destination, eight digipeaters),
// control, PID and 256 bytes of information.
constexpr std::size_t max_frame = 10 * 7 + 2 + 256;
// KISS frames that a text link must receive, one after another from a
// line's start and for longer than a text line (max_line), before the check
// says so: a text TNC's line may hold FEND bytes anywhere (a spot sent with
// them from the air), but no line of text is that long.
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
  if (in_frame_) {
    ++run_bytes_;
    if (byte != fend) {
      if (command_next_) {
        // A data frame's command: the TNC port in the high nibble, 0 in the low.
        command_next_ = false;
        data_frame_ = (byte & 0x0F) == 0;
      } else if (++frame_bytes_ > max_frame) {
        // Longer than any AX.25 frame: text between two stray FENDs.
        in_frame_ = false;
        frames_ = 0;
        run_bytes_ = 0;
        between_ = Between::text;
      }
      return;
    }
    if (command_next_) return;  // FEND FEND: the frame has not begun yet
    in_frame_ = false;
    between_ = Between::frames;
    if (!data_frame_ || frame_bytes_ < min_frame) {
      // Not what a receiving TNC sends: the run so far proves nothing.
      frames_ = 0;
      return;
    }
    // Frames that follow one another from a line's start for longer than
    // any text line can be part of no text line, whatever comes after them.
    if (++frames_ >= frames_needed && run_bytes_ > max_line) said_ = true;
    return;
  }
  if (byte == fend && between_ != Between::text) {
    // A frame opens at the start of a line, or right after the one before.
    if (between_ == Between::line_start) {
      frames_ = 0;
      run_bytes_ = 0;
    }
    ++run_bytes_;
    in_frame_ = true;
    command_next_ = true;
    data_frame_ = false;
    frame_bytes_ = 0;
    return;
  }
  // Anything else outside a frame is text, a FEND inside text among it: a
  // run of frames before it was part of a line, and counts for nothing.
  frames_ = 0;
  run_bytes_ = 0;
  between_ = byte == '\r' || byte == '\n' ? Between::line_start : Between::text;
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
