// The TNC channel: the TNC link (tnc_link.h), a source of the program's loop
// while it is open, with the received lines behind the spots shown from it.
// Each such line, once its line end has arrived, goes to the spot feed and
// to what the program asked for it (the watch program's run); a line a lost
// link cut off goes to neither. Keeping the lines may be asked for at any
// time, before or after the link opens.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "event_loop.h"
#include "port_string.h"
#include "spot_feed.h"
#include "step_wait.h"
#include "tnc_link.h"

namespace zeq {

class TncChannel {
 public:
  // The link joins `loop` while it is open; `loop` must outlive the channel.
  explicit TncChannel(EventLoop& loop) : loop_(loop) {}
  ~TncChannel() { close(); }
  TncChannel(const TncChannel&) = delete;
  TncChannel& operator=(const TncChannel&) = delete;

  // Opens the link (TncLink::open, with its failures); `for_feed`: a feed
  // serves, or will serve, the spots' lines, which are kept then.
  Task<> open(const PortSettings& settings, StepWait& waiter, const std::function<bool()>& stop,
              bool for_feed, Where where);
  // The link while there is one, open or released (its settings, its
  // state); null when none is open.
  TncLink* link() const { return link_.get(); }
  // The link to read and write; err::link_gone while released (between a
  // loss and the return) or when none is open.
  TncLink& usable(Where where);

  // The received line behind each spot shown from now on is kept, for a
  // `then` of serve_spot, with or without a feed.
  void keep_spot_lines();
  // The next whole item, when one has arrived, with the lines whose end
  // arrived meanwhile passed to `feed` (may be null) and to their takers.
  // Fails as TncLink::try_read_item does. `kind_hint` is set once when the
  // bytes showed the link to be of the other kind.
  std::optional<std::string> read(SpotFeed* feed, bool& kind_hint, Where where);
  // The item read last was shown as a spot: its whole received line goes to
  // `feed` and to `then` once its end is in. Nothing without a feed or
  // `then` (or without kept lines), or without an open link: then false,
  // else true; never fails.
  bool serve_spot(std::string_view item, std::function<void(const std::string&)> then,
                  SpotFeed* feed);
  // The item read last is a node's notice: its line goes to `feed` alone.
  void serve_notice(std::string_view item, SpotFeed* feed);

  // The link is taken as gone although no read has said so (TncLink::drop).
  void drop();
  // The link has gone and its items are out: released (TncLink::release);
  // the cut item, if one was begun. The lines still waiting go to no one.
  std::optional<std::string> release();
  // Opens the released link again (TncLink::reopen).
  Task<> reopen(StepWait& waiter, const std::function<bool()>& stop, Where where);
  // Closes the link; the lines still waiting go to no one. Idempotent.
  void close();

 private:
  void pass_lines(SpotFeed* feed);

  EventLoop& loop_;
  std::unique_ptr<TncLink> link_;
  bool keep_lines_ = false;
  // What each shown spot's line is for, oldest first, while its line end
  // has not arrived: the feed's clients get every one, and the entry's
  // function, when set, gets it.
  std::deque<std::function<void(const std::string&)>> takers_;
};

}  // namespace zeq
