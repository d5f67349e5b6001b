// What the program has received from its TNC and not yet used, as one piece
// fed the text of each read of the link and the time: the receive buffer
// (its 1 MiB ring, the serial item reader and the one pending error), the
// raw line behind each item for the spot feed, and the gather, which tells
// the loop when to read the link. It reads nothing itself and never waits;
// the TNC link (tnc_link.h) does the reading.
//
// What the link delivered belongs to the channel, not the link: after the
// link's end every whole item received before it is still handed out, in
// order; then each read says the link is gone, and the item the end cut off
// is taken apart.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.h"
#include "error.h"
#include "raw_lines.h"
#include "receive_buffer.h"

namespace zeq {

// How long the loop lets bytes gather in the driver while they trickle in,
// so it wakes a few times per line rather than for every few bytes. It is
// also the longest a line end waits there before it is read: 45 ms keeps a
// spot on the screen within 50 ms of its line end, with room for the draw,
// and wakes the program about 22 times a second while a TNC sends.
inline constexpr std::chrono::milliseconds receive_gather{45};

// The gather policy: after which reads the loop leaves the link's descriptor
// out of its poll and reads it once the gather time has passed, whether or
// not more came.
class ReceiveGather {
 public:
  // A read of the link at `now` took `bytes` (none: it found nothing).
  void read(Clock::time_point now, std::string_view bytes);
  // When the next read is due, the descriptor left out of the poll until
  // then; nothing when the loop waits on the descriptor.
  std::optional<Clock::time_point> end() const;
  // Forgets the reads so far: the next one counts as the first after a
  // quiet spell.
  void reset() { *this = ReceiveGather(); }

 private:
  bool gathering_ = false;
  Clock::time_point last_read_ = Clock::time_point::min();
};

class Reception {
 public:
  // --- What the link's reader asks and gives

  // Whether the loop waits on the link's descriptor now: not while bytes
  // are left to gather in the driver, and not once the link has ended.
  bool wants_read() const { return !buffer_.ended() && !gather_.end(); }
  // When the loop must read the link although its descriptor is not waited
  // on: the end of the gather; nothing when not gathering or ended.
  std::optional<Clock::time_point> gather_end() const {
    return buffer_.ended() ? std::nullopt : gather_.end();
  }
  // Bytes of text that still fit before further bytes are dropped with 69.
  std::size_t room() const { return buffer_.room(); }

  // One read of the link at `now`: it took `bytes` (none when it found
  // nothing), whose text is `text` (the same bytes from a text TNC, the
  // frames' text from a KISS TNC); `fault` when the line reported an
  // overrun, framing error or break. Text that does not fit is dropped and
  // posts 69; a fault posts 57 once the text is stored. Never fails.
  void receive(Clock::time_point now, std::string_view bytes, std::string_view text,
               bool fault = false);
  // The link has gone (end of file, a hang-up, a reset): nothing more is
  // received; what was is still handed out.
  void end() { buffer_.end(); }
  bool ended() const { return buffer_.ended(); }

  // --- What the program takes

  // The next whole item by the serial rules; nothing when the bytes
  // received complete none. A posted error (57, 69) is raised first, once,
  // the bytes kept. After end() with no whole item left, err::link_gone on
  // every call.
  std::optional<std::string> next_item(Where where = Where::current());
  // The same, the item handed over in `into`, whose memory the reader keeps
  // for the next (ItemReader::next): true when one was complete.
  bool next_item(std::string& into, Where where = Where::current());
  // The item that the link's end cut off (what was received of it), or
  // nothing when none was begun. Its line is never passed on nor joined to
  // what comes after; the reader starts afresh. Never fails.
  std::optional<std::string> take_cut_item();

  // Whether the received line behind each item is kept, for the spot
  // feed (off at first: it costs a little for every byte).
  void keep_lines(bool keep);
  // The item handed out last is shown as a spot: its received line, from
  // the item's first byte to the line end, is to be passed on once that
  // end has arrived (see RawLines::shown). Needs keep_lines(true).
  void shown(std::string_view item);
  // The lines of shown spots whose line end has arrived, oldest first;
  // empties the list. Take them after every next_item(), whatever it gave:
  // the bytes of a call that completes no item may end a shown line.
  std::vector<std::string> take_lines() { return lines_.take(); }
  // The same, each line handed to `each` (a const std::string&) from the
  // tracker's own memory, which it keeps for the next lines.
  template <class Each>
  void pass_lines(Each&& each) {
    lines_.pass(std::forward<Each>(each));
  }

  // Forgets everything received, a posted error, the end and the gather:
  // as fresh as a new link's (keep_lines stays as it was).
  void clear();

 private:
  ReceiveBuffer buffer_;
  RawLines lines_;
  bool keep_lines_ = false;
  ReceiveGather gather_;
};

}  // namespace zeq
