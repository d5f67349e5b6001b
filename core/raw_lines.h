// The received line behind each serial item. The item rules cut a line at
// its commas, so the item a spot is shown from may be only the start of the
// line the TNC sent. Fed the same bytes as the serial item reader and told
// when it hands out an item, this keeps the bytes of the current line (up to
// a bound) and, for an item shown as a spot, gives back its line from the
// item's first byte to the line end, once that end has arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeq {

class RawLines {
 public:
  // Bytes of one line that are kept; a longer line is passed on cut here.
  static constexpr std::size_t limit = 1024;

  // The next byte the item reader took. CR and LF end a line.
  void feed(unsigned char byte);
  // The item reader handed out an item: the bytes fed so far were its own,
  // the next item starts with the next byte fed.
  void item_out();
  // The item handed out last was shown as a spot: its line is to be passed
  // on from the item's first byte (blanks and an opening quote skipped) to
  // the line end. When that line is gone (an item that ran across lines in
  // quotes) or began past the bound, the item itself is passed on.
  void shown(std::string_view item);
  // Hands each line ready to be passed on to `each` (a const std::string&),
  // oldest first, and empties the list, which keeps its strings' memory for
  // the next lines.
  template <class Each>
  void pass(Each&& each) {
    for (std::size_t k = 0; k < ready_count_; ++k) each(static_cast<const std::string&>(ready_[k]));
    ready_count_ = 0;
  }
  // The same as a list of their own.
  std::vector<std::string> take();
  // Forgets everything (the port was closed).
  void reset();

 private:
  // `line` from `offset` with the item's framing skipped; the item itself
  // when that is not the item and the rest of its line (blanks before it
  // that filled the bound, say).
  static std::string_view from(std::string_view line, std::size_t offset, std::string_view item);
  // A line ready to be passed on, into the next of ready_'s strings.
  void ready(std::string_view line);
  void pass_pending();

  std::uint64_t pos_ = 0;         // bytes fed so far
  std::string line_;              // the current line's bytes, up to the limit
  std::uint64_t line_start_ = 0;  // position of its first byte
  std::string last_line_;         // the line before, without its line end
  std::uint64_t last_start_ = 0;
  bool have_last_ = false;
  std::uint64_t next_item_ = 0;   // where the next item starts
  std::uint64_t item_start_ = 0;  // where the item handed out last started
  struct Pending {
    std::uint64_t start;
    std::string item;
  };
  // Shown items of the current line, the first pending_count_ of the
  // entries (the others keep their strings' memory for the next). Their
  // bytes lie in the bytes kept, so together they hold about as much as the
  // line.
  std::vector<Pending> pending_;
  std::size_t pending_count_ = 0;
  // The lines ready, the first ready_count_ of the entries (the others keep
  // their strings' memory for the next).
  std::vector<std::string> ready_;
  std::size_t ready_count_ = 0;
};

}  // namespace zeq
