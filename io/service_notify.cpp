// systemd's notification protocol through libsystemd's sd_notify. See
// service_notify.h. Each message is one datagram to the manager's socket,
// which it reads at once; the status is sent at most once a second and the
// beat every half watchdog time, so few are ever sent.
#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace zeq {

namespace {

constexpr std::chrono::seconds status_spacing{1};

}  // namespace

ServiceNotify::ServiceNotify() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket != nullptr && *socket != '\0';
  if (!enabled_) return;
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    beat_ = std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(usec / 2));
    next_beat_ = Clock::now() + *beat_;
  }
}

void ServiceNotify::send(const std::string& message) {
  // A manager that is gone is no fault of the monitor's.
  if (enabled_) sd_notify(0, message.c_str());
}

void ServiceNotify::ready() {
  if (!enabled_ || ready_) return;
  ready_ = true;
  status_held_ = false;
  status_sent_ = Clock::now();
  send("READY=1\nSTATUS=" + status_);
}

void ServiceNotify::status(std::string_view text) {
  if (!enabled_ || text == status_) return;
  status_ = text;
  // Before READY=1 the status goes with it.
  if (!ready_) return;
  const auto now = Clock::now();
  if (now - status_sent_ >= status_spacing) {
    status_held_ = false;
    status_sent_ = now;
    send("STATUS=" + status_);
  } else {
    status_held_ = true;
  }
}

void ServiceNotify::reloading() {
  if (!enabled_) return;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // The monotonic time lets the manager tell this reload from an older one.
  send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(now.count()));
}

void ServiceNotify::reloaded() {
  if (enabled_) send("READY=1");
}

void ServiceNotify::stopping() {
  if (enabled_) send("STOPPING=1");
}

std::optional<Clock::time_point> ServiceNotify::deadline(bool) const {
  std::optional<Clock::time_point> due;
  if (beat_) due = next_beat_;
  if (status_held_) {
    const auto at = status_sent_ + status_spacing;
    if (!due || at < *due) due = at;
  }
  return due;
}

void ServiceNotify::on_ready(short, Clock::time_point now) {
  if (beat_ && now >= next_beat_) {
    send("WATCHDOG=1");
    next_beat_ = now + *beat_;
  }
  if (status_held_ && now >= status_sent_ + status_spacing) {
    status_held_ = false;
    status_sent_ = now;
    send("STATUS=" + status_);
  }
}

}  // namespace zeq
