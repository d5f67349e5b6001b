// The TNC link as the program sees it: the link that COM1 or COM2 maps to
// (link.h: a serial device, KISS on a device, or TCP, text or KISS) and the
// reception above it (reception.h: what it delivered, the items, the raw
// line behind a shown spot, the gather). It is one source of the program's
// loop: the loop waits on its descriptor (not while the gather lets bytes
// collect in the driver), reads it when ready, and the program takes the
// items out. What the link delivered is the channel's: a link that goes, or
// is dropped, still hands out every whole item it delivered before it says
// it is gone, and is then released and reopened with the same settings.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "event_loop.h"
#include "link.h"
#include "link_kind.h"
#include "reception.h"
#include "serial_line.h"
#include "step_wait.h"

namespace zeq {

class TncLink : public Source {
 public:
  // Opens the link that settings.port maps to (device_for_port, read by
  // parse_link_address), with nothing received. `keep_lines`: the raw line
  // behind each shown spot is kept for the spot feed. A bad mapping is 64;
  // the link's own failures are those of open_link: 68 no such device or
  // host, 75 no permission, 55 in use, 24 no handshake.
  // `stop` as for open_link (F10 cuts a connect or a handshake short).
  static Task<std::unique_ptr<TncLink>> open(const PortSettings& settings, StepWait& waiter,
                                             const std::function<bool()>& stop = {},
                                             bool keep_lines = false,
                                             Where where = Where::current());
  ~TncLink() override;  // close()

  // Source. The link is read only by a wait that may block (`blocking`):
  // the look for Break between prints takes no bytes in, so the program
  // reads the TNC as fast as it handles the items, and a TNC on a
  // pseudo-terminal or a socket that sends faster is held back by its line.
  int poll_fd(bool blocking) const override { return blocking ? poll_fd() : -1; }
  short poll_events() const override { return POLLIN; }
  std::optional<Clock::time_point> deadline(bool blocking) const override {
    return blocking ? gather_end() : std::nullopt;
  }
  // POLLHUP or POLLERR with nothing to read: the read says which.
  void on_ready(short, Clock::time_point now) override { receive(now); }

  // The descriptor to wait on for POLLIN now; -1 while bytes are left to
  // gather in the driver, while a link that can hold its sender back finds
  // the buffer full, and once the link has gone, been dropped or released.
  int poll_fd() const;
  // When receive() is due although the descriptor is not waited on: the
  // end of the gather; nothing when not gathering.
  std::optional<Clock::time_point> gather_end() const;
  // One non-blocking read of the link at `now`. Posts 69 and 57 for the
  // next read and notes a link that has gone; never blocks, never fails.
  void receive(Clock::time_point now);

  // Sends the bytes over the link (a serial device: one at a time, the
  // handshake before each, 24 and the rest not sent; a KISS TNC: dropped).
  // err::link_gone once the link has gone or been dropped; err::not_open
  // once closed or released.
  Task<> write(std::string_view bytes, Where where = Where::current());
  // The next whole item when one has been received; nothing otherwise. A
  // posted receive error (57, 69) is raised first and the bytes stay. Once
  // the link has gone and every whole item is out, err::link_gone; once
  // closed or released, err::not_open.
  std::optional<std::string> try_read_item(Where where = Where::current());
  // The same, the item handed over in `into` (Reception::next_item): true
  // when one was there.
  bool try_read_item(std::string& into, Where where = Where::current());
  // Whether the received line behind each item shown from now on is kept
  // for the spot feed and the watch program (open()'s `keep_lines`); may be
  // set at any time, so nothing depends on its order with the open.
  void keep_lines(bool keep);
  // The item read last is shown as a spot: its received line goes to the
  // passed lines once its line end has arrived (with keep_lines only).
  void shown(std::string_view item) { pass_line(item, false); }
  // The item read last is a node's notice (WWV, WCY, To ALL): its received
  // line is passed on as shown() does, marked as a notice.
  void noticed(std::string_view item) { pass_line(item, true); }
  // A received line to pass to the spot feed: a shown spot's or a notice's.
  struct PassedLine {
    std::string text;
    bool notice = false;
  };
  // The passed lines that are complete, oldest first.
  std::vector<PassedLine> take_passed_lines();
  // The same, each handed to `each(const std::string& line, bool notice)`
  // from the reception's own memory, which it keeps for the next lines.
  template <class Each>
  void pass_lines(Each&& each) {
    reception_.pass_lines([&](const std::string& line) {
      // Every item handed to the reception comes back as one line, in order.
      const bool notice = !passed_kinds_.empty() && passed_kinds_.front();
      if (!passed_kinds_.empty()) passed_kinds_.pop_front();
      each(line, notice);
    });
  }
  // True once, after the read whose bytes showed the link to be of the
  // other kind (KISS frames on a text link, only text on a KISS one).
  bool take_kind_hint() { return std::exchange(kind_hint_, false); }
  // The link is a KISS one (kiss: or kiss-tcp:).
  bool kiss_link() const { return kiss_; }

  // The TNC is taken as gone although no read has said so (a write found
  // it so, or its handshake lines stayed off): the link is released at
  // once; what it delivered is still handed out. Idempotent.
  void drop();
  // The link has said it is gone and its whole items are out: releases it
  // (a device's lines dropped and its settings restored), forgets what was
  // received and returns the item the end cut off, if one was begun.
  std::optional<std::string> release();
  // Opens the released link again with the same settings; fails as open()
  // does, staying released. Nothing when it is not released.
  Task<> reopen(StepWait& waiter, const std::function<bool()>& stop = {},
                Where where = Where::current());
  bool released() const { return released_; }
  // When the link last delivered bytes, or was opened.
  Clock::time_point delivered_at() const { return delivered_at_; }
  // Releases the link and forgets what was received. Idempotent.
  void close();

  int port() const { return settings_.port; }
  const PortSettings& settings() const { return settings_; }
  // The link's descriptor, whatever the loop waits on; -1 once closed.
  int link_fd() const { return link_ ? link_->fd() : -1; }

 private:
  TncLink(std::unique_ptr<Link> link, PortSettings settings, bool keep_lines, bool kiss);
  void pass_line(std::string_view item, bool notice);
  // Bytes one read may take: all a chunk holds, or for a held-back link no
  // more than the reception is sure to have room for.
  std::size_t read_size() const;

  std::unique_ptr<Link> link_;
  PortSettings settings_;
  Reception reception_;
  bool keep_lines_;
  // Whether each line handed to the reception to pass on is a notice, in
  // the order the reception passes them: one for every pass_line.
  std::deque<bool> passed_kinds_;
  bool kiss_;
  // Kept across a loss and return, so the hint is said once a run.
  LinkKindCheck kind_check_;
  bool kind_hint_ = false;
  bool released_ = false;
  // The text of the last read, kept so that its room serves the next.
  Received received_;
  Clock::time_point delivered_at_ = Clock::now();
};

}  // namespace zeq
