// The monitor as a service: what it tells systemd (ready, its status, a
// reload, the watchdog, its stop), the spot feed it serves (or will, once
// it can listen), the silence of a link told to a journal, and the step
// that ends what the program started. Without a feed and outside systemd
// it does nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "event_loop.h"
#include "link_state.h"
#include "service_notify.h"
#include "spot_feed.h"

namespace zeq {

class TncLink;

class Service {
 public:
  // Serves `feed` (may be null) from `loop`; says its lines through
  // `console`. The silence of the link that `link()` gives (null: none) is
  // told without a screen.
  Service(EventLoop& loop, Console& console, std::unique_ptr<SpotFeed> feed,
          std::function<const TncLink*()> link);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The service's state, for systemd's status and the lines a monitor
  // without a terminal writes. The link is in `state`.
  void link_state(LinkState state);
  // The monitor is at work (its link open, or the wait for it begun):
  // READY=1 to systemd, once. Nothing outside systemd.
  void ready() { notify_.ready(); }
  // A spot line was received (seen), and shown when it was not a repeat.
  void spot_seen();
  void spot_shown(std::string_view line);

  // Without a terminal, a spot feed that could not listen at start (the
  // port in use, the address not on the machine yet, no permission): the
  // monitor goes on without it, says why, tries again after each retry
  // pause (wait_report.h) and says when it listens. Never fails.
  void listen_later(SpotFeed::Request request);
  // Lets the feed, now or once it listens, answer sh/dxcc (see
  // SpotFeed::answer_dxcc); the functions must outlive the service.
  void answer_dxcc(std::function<std::optional<std::size_t>(std::string_view)> place,
                   FeedEntityFinder find);
  // `step` runs first at program end, while the signal handlers are still
  // in place and before the last lines are written: a program the monitor
  // started is ended there, and what it says comes before the error line.
  // Replaces the step set before; nullptr clears it.
  void at_program_end(std::function<void()> step) { at_end_step_ = std::move(step); }

  // For the runtime. The feed while one listens; null otherwise.
  SpotFeed* feed() const { return feed_.get(); }
  // A feed listens, or will once it can: the link keeps its spots' lines.
  bool feeds() const { return feed_ || feed_request_; }
  // The address the link's open tries, for the status.
  void link_address(std::string address) { status_.address = std::move(address); }
  // A SIGHUP's reopen of the logs begins and ends.
  void reloading() { notify_.reloading(); }
  void reloaded() { notify_.reloaded(); }
  // Runs the program-end step, once.
  void run_end_step();
  // The end: the feed closes, systemd hears STOPPING=1. Never waits.
  void close();

 private:
  class FeedSockets;
  class FeedRetry;
  class SilenceWatch;

  // One more try to listen for the feed asked for by listen_later.
  void try_feed(Clock::time_point now);
  void serve_feed();
  // The status line to systemd.
  void update_status();

  EventLoop& loop_;
  Console& console_;
  std::unique_ptr<SpotFeed> feed_;
  std::function<const TncLink*()> link_;
  std::vector<std::unique_ptr<Source>> sources_;
  Source* feed_sockets_ = nullptr;  // of sources_, while there is a feed
  // sh/dxcc's functions, for a feed that listens later.
  std::function<std::optional<std::size_t>(std::string_view)> dxcc_place_;
  FeedEntityFinder dxcc_find_;
  // A feed still to listen (listen_later): the request, the tries so far,
  // when the next is due, and the reason told last.
  std::optional<SpotFeed::Request> feed_request_;
  int feed_tries_ = 0;
  Clock::time_point feed_next_try_{};
  std::string feed_told_;
  // systemd's protocol, and what its status says.
  ServiceNotify notify_;
  ServiceStatus status_;
  // Without a screen: how long the link may deliver nothing before it is
  // told, and the last delivery told of (so each silence is told once).
  std::chrono::seconds silence_after_ = silence_time;
  std::optional<Clock::time_point> silence_told_;
  std::function<void()> at_end_step_;
  bool closed_ = false;
};

}  // namespace zeq
