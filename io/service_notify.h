// systemd's notification protocol for the monitor run as a service
// (Type=notify): READY=1 once it is at work, STATUS= with its state for
// `systemctl status`, RELOADING=1 and READY=1 around a SIGHUP's reopen, and
// WATCHDOG=1 at half the unit's WatchdogSec=, sent from the program's loop,
// so a loop that stops sends none and systemd restarts the service. A source
// of that loop: the watchdog's beat and a status held back are its
// deadline. Outside systemd (no $NOTIFY_SOCKET) it sends nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "event_loop.h"

namespace zeq {

class ServiceNotify : public Source {
 public:
  // Reads $NOTIFY_SOCKET and $WATCHDOG_USEC (through sd_watchdog_enabled,
  // which also checks $WATCHDOG_PID). Never fails.
  ServiceNotify();
  // True when there is a service manager to tell.
  bool enabled() const { return enabled_; }

  // The service is at work; sent once, with the status as it stands.
  void ready();
  // The status line; sent at once when a second has passed since the last
  // one, otherwise held back to then (the last one set is sent), so a
  // stream of spots sends at most one a second.
  void status(std::string_view text);
  // Around a SIGHUP's reopen of the logs.
  void reloading();
  void reloaded();
  // The program ends.
  void stopping();

  // Source: no descriptor; the deadline is the next beat or the status held back.
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool blocking) const override;
  void on_ready(short revents, Clock::time_point now) override;

 private:
  void send(const std::string& message);
  bool enabled_ = false;
  bool ready_ = false;
  std::optional<Clock::duration> beat_;  // half the watchdog's time
  Clock::time_point next_beat_{};
  std::string status_;
  bool status_held_ = false;
  Clock::time_point status_sent_{};
};

}  // namespace zeq
