// The TNC channel: the link to the TNC on its channel, with its spot lines.
// Opened by its port string (COM1:9600,n,8,1, mapped to a device or an
// address), it is read item by item, rides out a loss (released, then
// reopened with the same settings) and hands each shown spot's whole
// received line to the spot feed and to the caller of serve_spot. The spot
// lines are kept whenever they are asked for, before or after the open.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channel_table.h"
#include "console.h"
#include "error.h"
#include "event_loop.h"
#include "service.h"
#include "step_wait.h"
#include "task.h"
#include "tnc_link.h"

namespace zeq {

class TncChannel {
 public:
  // The link is a source of `loop`; its channel's slot is in `channels`;
  // its feed and state are `service`'s; F10 (from `console`) cuts its
  // connect and handshake short, and its device steps await `waiter`.
  TncChannel(EventLoop& loop, ChannelTable& channels, Service& service, Console& console,
             StepWait& waiter)
      : loop_(loop), channels_(channels), service_(service), console_(console), waiter_(waiter) {}
  ~TncChannel() { close(); }
  TncChannel(const TncChannel&) = delete;
  TncChannel& operator=(const TncChannel&) = delete;

  // Opens the TNC link on `channel` by its port string, awaiting a connect
  // or a text TNC's handshake (F10 cuts those short). 55 when a link is open
  // already or the channel is in use; the port string's and the link's own
  // failures otherwise (TncLink::open).
  Task<> open(std::string_view port_string, int channel, Where where = Where::current());
  // A wait for the TNC on `channel` has ended: "zeq-mon: TNC reached at
  // ADDRESS" without a screen, and the state open.
  void tell_reached(int channel);
  // The TNC behind `channel` is taken as gone although no read has said so
  // yet (a write raised err::link_gone, or its handshake lines stayed off):
  // its link is released at once, but what it delivered is the channel's:
  // read() hands out every whole item of it, in order, and only then raises
  // err::link_gone. Nothing when no link is open there.
  void lose(int channel, Where where = Where::current());
  // The TNC behind `channel` is gone and read() has raised err::link_gone
  // (every whole item it delivered has been read): releases its link,
  // keeping the channel open, and returns the item the loss cut off, if one
  // was begun. Reads and writes raise err::link_gone until reopen. Nothing
  // when no link is open there.
  std::optional<std::string> release(int channel, Where where = Where::current());
  // Opens the released link of `channel` again: the same address with the
  // same settings, awaited as open is. Fails as open does (68, 75, 55, 24,
  // ...), leaving the link released; nothing when the link is open; 52 when
  // the channel is not the TNC link.
  Task<> reopen(int channel, Where where = Where::current());

  // The received line behind each spot shown from now on is kept, for
  // serve_spot's `then`, with or without a feed, whether the link is open
  // already or opens later.
  void keep_spot_lines();
  // The item last read was shown as a spot: once its line end has arrived,
  // the spot feed's clients get its whole received line, and so does
  // `then`, when given, between two turns of the loop. A line a lost link
  // cut off goes to neither. Nothing without a feed or `then` (or without
  // keep_spot_lines): then false, else true; never fails.
  bool serve_spot(std::string_view item, std::function<void(const std::string&)> then = nullptr);
  // The item last read is a node's notice (a WWV or WCY report, a To ALL
  // announcement): the feed's clients get its whole received line as
  // serve_spot gives a spot's, but it is not kept for the backlog. Nothing
  // without a feed; never fails.
  void serve_notice(std::string_view item);

  // For the channels. The link while there is one, open or released; null
  // when none is open.
  const TncLink* link() const { return link_.get(); }
  // The link to read and write; err::link_gone while released (between a
  // loss and the return) or when none is open.
  TncLink& usable(Where where);
  // The next whole item, when one has arrived, with the lines whose end
  // arrived meanwhile passed on; the link's kind, when its bytes show it to
  // be the other one, is told once. Fails as TncLink::try_read_item does.
  // The item goes into `into`, whose memory the reader keeps for the next:
  // true when there was one.
  bool read(std::string& into, Where where);
  // Closes the link; the lines still waiting go to no one. Idempotent.
  void close();

 private:
  void pass_lines();
  // What a failure of the link on `port` concerns.
  static Subject link_subject(int port);
  // The link has shown itself to be of the other kind: says so once,
  // everywhere. Never waits.
  void tell_kind();

  EventLoop& loop_;
  ChannelTable& channels_;
  Service& service_;
  Console& console_;
  StepWait& waiter_;
  std::unique_ptr<TncLink> link_;
  bool keep_lines_ = false;
  // What each shown spot's line is for, oldest first, while its line end
  // has not arrived: the feed's clients get every one, and the entry's
  // function, when set, gets it.
  std::deque<std::function<void(const std::string&)>> takers_;
};

}  // namespace zeq
