// The watch options and the --on-watch program's view of a spot.
#include "watch.h"

#include <algorithm>
#include <optional>

#include "watch_list.h"

namespace zeq::monitor {

namespace {

// The minutes of --alert-again: digits only, 0 to max_alert_again.
std::optional<int> alert_minutes(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > max_alert_again) return std::nullopt;
  return n;
}

bool is_watch_option(std::string_view name) {
  return name == "--watch" || name == "--on-watch" || name == "--alert-again";
}

}  // namespace

WatchAnswers take_watch_options(std::vector<GivenOption>& given) {
  WatchAnswers answers;
  bool watch = false, on_watch = false, again = false;
  for (const GivenOption& option : given) {
    if (!is_watch_option(option.name)) continue;
    bool& seen = option.name == "--watch" ? watch : option.name == "--on-watch" ? on_watch : again;
    if (seen) answers.refusal = std::string(option.name) + " is given twice";
    if (option.value.empty()) {
      answers.refusal = std::string(option.name) +
                        (option.name == "--alert-again" ? " names no minutes" : " names no file");
    }
    if (!answers.refusal.empty()) return answers;
    seen = true;
    if (option.name == "--alert-again") {
      const std::optional<int> minutes = alert_minutes(option.value);
      if (!minutes) {
        answers.refusal = "--alert-again takes whole minutes from 0 to 1440, not " + option.value;
        return answers;
      }
      answers.alert_again = *minutes;
    } else {
      (option.name == "--watch" ? answers.watch_file : answers.on_watch) = option.value;
    }
  }
  if (on_watch && !watch) {
    answers.refusal =
        "--on-watch runs its program for the spots of a watch list: give --watch FILE";
    return answers;
  }
  std::erase_if(given, [](const GivenOption& option) { return is_watch_option(option.name); });
  return answers;
}

ProgramRun watch_run(std::string_view line, const SpotReport& spot) {
  const Band* band = band_of(spot.frequency);
  return ProgramRun{std::string(line) + "\n",
                    {{"ZEQ_DX", spot.dx_call},
                     {"ZEQ_FREQ", spot.frequency},
                     {"ZEQ_SPOTTER", spot.spotter},
                     {"ZEQ_BAND", band ? std::string(band->name) : std::string()},
                     {"ZEQ_TIME", spot.time}}};
}

}  // namespace zeq::monitor
