// What the TNC sent and the program has not read yet: the text of the link's
// reads, stored as they come, handed out item by item by the serial rules.
// It grows as needed up to receive_buffer_size; bytes that find it full are
// dropped and post error 69, a line fault posts 57, one error pending at a
// time, raised ahead of the bytes stored. The ring and the item reader of the
// reception (reception.h); it reads nothing itself and never waits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "item_reader.h"
#include "raw_lines.h"

namespace zeq {

// Bytes the receive buffer holds before further bytes are dropped with 69.
inline constexpr std::size_t receive_buffer_size = 1 << 20;

class ReceiveBuffer {
 public:
  // Bytes that fit before the buffer is full.
  std::size_t room() const { return receive_buffer_size - count_; }
  // Bytes stored and not yet read.
  std::size_t size() const { return count_; }

  // Stores one read's text; what does not fit is dropped and posts 69. A
  // `fault` (an overrun, framing error or break on the line) posts 57 once
  // the text is stored.
  void store(std::string_view text, bool fault);
  // The link has gone: once the stored bytes are used up, every read is
  // err::link_gone.
  void end() { ended_ = true; }
  bool ended() const { return ended_; }

  // The next complete item; nothing when the stored bytes complete none. A
  // posted error is raised first (and cleared), the stored bytes kept. After
  // end() with nothing left to complete an item, err::link_gone.
  std::optional<std::string> next_item(Where where = Where::current()) {
    return next_item(nullptr, where);
  }
  // The same, with every byte the item reader takes fed to `lines` as well
  // (when not null), so the raw line behind each item is known.
  std::optional<std::string> next_item(RawLines* lines, Where where = Where::current());
  // The same, the item handed over in `into` (ItemReader::next): true when
  // one was complete.
  bool next_item(RawLines* lines, std::string& into, Where where = Where::current());
  // The item that the end cut off (what the reader holds of it), or nothing
  // when none was begun; the reader starts afresh. Never fails.
  std::optional<std::string> take_cut_item() { return reader_.finish(); }

  // Forgets the stored bytes, the item begun, a posted error and the end.
  void clear();

 private:
  // Makes room for one more byte, doubling the ring; false at the limit.
  bool make_room();

  std::vector<unsigned char> ring_;  // grown up to receive_buffer_size
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  int pending_ = 0;  // the posted error, 0 for none
  bool ended_ = false;
  ItemReader reader_{ItemRules::serial};
};

}  // namespace zeq
