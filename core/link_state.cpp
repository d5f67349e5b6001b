// The words of the monitor's state without a terminal. See link_state.h.
#include "link_state.h"

#include "text.h"

namespace zeq {

namespace {

// Whole minutes are said as minutes, anything else in seconds alone: 600 gives "10 minutes", 90
// gives "90 seconds", 3600 gives "60 minutes".
std::string duration_words(std::chrono::seconds quiet) {
  const auto n = quiet.count();
  if (n % 60 == 0) return std::to_string(n / 60) + (n == 60 ? " minute" : " minutes");
  return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

}  // namespace

std::chrono::seconds silence_time_setting(const char* text) {
  if (text == nullptr || *text == '\0') return silence_time;
  long n = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // The bound is tested before each digit is added, so n never passes 864009 and a long run of
    // digits can't overflow a 32-bit long. A sign, blank or decimal point gives the default too;
    // leading zeros pass.
    if (*c < '0' || *c > '9' || n > 86400) return silence_time;
    n = n * 10 + (*c - '0');
  }
  // The loop tests n only ahead of a further digit, so a last digit that takes it too far
  // ("86401") is caught here, as is "0".
  if (n < 1 || n > 86400) return silence_time;
  return std::chrono::seconds(n);
}

std::string reached_line(const Subject& link) {
  return "zeq-mon: TNC reached at " + shown_value(link.name);
}

std::string silent_link_line(const Subject& link, bool kiss, std::chrono::seconds quiet) {
  const std::string head = "zeq-mon: nothing has come from " + shown_value(link.name) + " for " +
                           duration_words(quiet) + "; ";
  if (kiss) {
    return head +
           "is it the KISS port (Dire Wolf's KISSPORT, 8001 unless set; not its AGW port "
           "8000), and is the radio on and tuned to the cluster's channel?";
  }
  return head +
         "is the TNC on and at the rate ZEQ-MON.CFG gives, is it the TNC's own port (not a "
         "KISS port), and is the radio on and tuned to the cluster's channel?";
}

std::string status_text(const ServiceStatus& status) {
  std::string text;
  const std::string address = shown_value(status.address);
  switch (status.link) {
    case LinkState::opening:
      text = "opening the TNC link " + address;
      break;
    case LinkState::waiting:
      text = "waiting for the TNC at " + address;
      break;
    case LinkState::open:
      text = "TNC on " + address;
      break;
    case LinkState::lost:
      text = "TNC link lost; waiting for " + address;
      break;
  }
  text += "; " + std::to_string(status.seen) + (status.seen == 1 ? " spot" : " spots") + " seen, " +
          std::to_string(status.shown) + " shown";
  if (!status.last.empty()) {
    std::string last(status.last);
    // For a line of blanks alone, npos + 1 wraps to 0 and the whole copy is erased.
    last.erase(last.find_last_not_of(' ') + 1);
    // Cut before shown_value(), so the limit counts received bytes and can't split an escape; the
    // shown text may be longer than 100.
    if (last.size() > 100) last.resize(100);
    text += "; last: " + shown_value(last);
  }
  return text;
}

}  // namespace zeq
