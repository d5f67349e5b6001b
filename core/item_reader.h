// The item reader shared by disk files and the serial port: a push parser
// that is fed bytes, one at a time or a run at once, and says when an item is
// complete. It never reads anything itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zeq {

// Longest item: at this many bytes without a delimiter the item ends.
inline constexpr std::size_t max_item = 255;

enum class ItemRules {
  serial,  // nothing after the delimiter is consumed: CR LF gives an item and an empty item
  disk,    // CR LF, LF CR, CR and LF each end one line
};

class ItemReader {
 public:
  explicit ItemReader(ItemRules rules) : rules_(rules) {}

  struct Step {
    // False when the byte was not taken and must be fed again (to start the
    // next item); only ever false together with a completed item.
    bool consumed = true;
    std::optional<std::string> item;
  };

  // Feeds the next byte of the stream.
  Step feed(unsigned char byte);

  // Feeds bytes from the front of `bytes` until an item is complete, by the
  // same rules as feed(). Returns that item with `bytes` advanced past every
  // byte taken (a byte that starts the next item stays in it); nothing when
  // all of `bytes` was taken without completing an item. Never fails.
  std::optional<std::string> next(std::string_view& bytes);
  // The same, the item handed over in `into` (true when one is complete):
  // the two strings trade their memory, so a caller that keeps `into` from
  // item to item reads them without allocating once both have grown.
  bool next(std::string_view& bytes, std::string& into);

  // The input has ended (the physical end or, on disk, a Ctrl-Z). Returns the
  // item that the end cut off when any of it was read (an open quote counts),
  // nothing when no item was begun. Afterwards the reader starts afresh.
  std::optional<std::string> finish();

  // True when `byte` would be consumed only as the tail of a line end that is
  // already complete (an LF after a CR on disk); the end-of-file test skips
  // such bytes.
  bool absorbs(unsigned char byte) const;

  // Forgets everything (the serial port empties its buffer).
  void reset();

 private:
  enum class State { start, plain, quoted, after_quote, after_cr, after_lf, after_lf_more };
  // Stores a byte of the item; ends the item at the length cap.
  Step append(unsigned char byte);
  // Hands out the item that `delimiter` ends and enters the line-end tail it opens.
  Step end_item(unsigned char delimiter);
  // The item so far, handed out (to into_ when a caller gave one, else as a
  // copy); the reader's buffer is emptied.
  std::string take_item();
  ItemRules rules_;
  State state_ = State::start;
  std::string item_;
  std::string* into_ = nullptr;  // during next(bytes, into)
};

}  // namespace zeq
