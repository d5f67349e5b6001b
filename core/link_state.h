// What the monitor says of its state without a terminal, where nobody sees
// a window: that a wait for the TNC has ended, that a link delivers
// nothing, and the one-line status a service manager shows for it. Pure:
// fed the link, the counts and the times, it gives the words.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace zeq {

// How long a link may deliver nothing before it is told: 10 minutes.
inline constexpr std::chrono::seconds silence_time{600};

// The silence a setting gives ($ZEQ_SILENCE): a whole number of seconds
// from 1 to 86400. Null, empty or anything else gives silence_time.
std::chrono::seconds silence_time_setting(const char* text);

// "zeq-mon: TNC reached at ADDRESS": a wait for the TNC `link` names (its
// device's path, or its network address) has ended.
std::string reached_line(const Subject& link);

// The one line for a link that has delivered nothing for `quiet`, with the
// likely causes: for a KISS link (`kiss`) a port that is not the KISS port
// (Dire Wolf's AGW port 8000 in place of its KISS port); for a text link a
// TNC that is off or not monitoring; for both a radio that hears nothing.
std::string silent_link_line(const Subject& link, bool kiss, std::chrono::seconds quiet);

// The state of the link as the status says it.
enum class LinkState { opening, waiting, open, lost };

// What the service's status tells: the link, its state, the spots seen
// (every spot line received) and shown (not a repeat), and the last shown.
struct ServiceStatus {
  LinkState link = LinkState::opening;
  std::string address;  // the link's device or network address
  std::uint64_t seen = 0;
  std::uint64_t shown = 0;
  std::string last;  // the last shown spot line, as received text
};

// The status in one line of at most about 200 bytes: "TNC on ADDRESS; 12
// spots seen, 10 shown; last: Q9XYZ on 14025.0KHz at 1200Z by N0CALL". The
// address and the last line are shown values (their controls as escapes),
// the line without its trailing blanks and cut at 100 bytes.
std::string status_text(const ServiceStatus& status);

}  // namespace zeq
