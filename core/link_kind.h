// Whether a link receives what the other kind of TNC sends: KISS frames on a
// text link (tcp: or a serial device), or only plain text lines on a KISS
// link (kiss-tcp: or kiss:). An address with the wrong form otherwise shows
// nothing at all, or a screen of noise. Said once, in words that name the
// right form; the bytes themselves are handled as they always are. Pure: fed
// each read's bytes as they came off the link.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace zeq {

class LinkKindCheck {
 public:
  // `kiss_link`: the link is a KISS one (kiss-tcp: or kiss:).
  explicit LinkKindCheck(bool kiss_link) : kiss_link_(kiss_link) {}

  // Feeds one read's bytes, before any decoding. True once, at the read that
  // makes the case: on a text link KISS data frames (FEND, a data command,
  // an AX.25 frame's length, FEND), at least two, one right after another
  // from a line's start (or the link's) for longer than a text line can be,
  // so that FEND bytes inside a text line never count; on a KISS link the
  // third plain text line while no FEND has come at all. False ever after.
  bool feed(std::string_view bytes);

 private:
  void text_link_byte(unsigned char byte);
  void kiss_link_byte(unsigned char byte);

  bool kiss_link_;
  bool said_ = false;
  // A text link: what came last outside a frame (the start counts as a
  // line's start), the KISS frame being looked at, and the run of frames
  // since a line's start: how many, and its bytes.
  enum class Between { line_start, text, frames };
  Between between_ = Between::line_start;
  bool in_frame_ = false;
  bool data_frame_ = false;
  bool command_next_ = false;
  std::size_t frame_bytes_ = 0;
  int frames_ = 0;
  std::size_t run_bytes_ = 0;
  // A KISS link: the text line being looked at.
  bool fend_seen_ = false;
  bool line_plain_ = true;
  std::size_t line_bytes_ = 0;
  int lines_ = 0;
};

// The words once the check has made its case, for the link `link` (its
// address and COM port): "tcp:127.0.0.1:8001 sends KISS frames: this looks
// like a KISS TNC; for it set ZEQ_COM1=kiss-tcp:127.0.0.1:8001", or the
// reverse for a KISS link. Without the program's name.
std::string link_kind_words(const Subject& link, bool kiss_link);

}  // namespace zeq
