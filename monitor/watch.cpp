// The watch options and the --on-watch program's view of a spot.
#include "watch.h"

#include <algorithm>

#include "watch_list.h"

namespace zeq::monitor {

namespace {

std::string without_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

WatchAnswers take_watch_options(std::vector<GivenOption>& given) {
  WatchAnswers answers;
  bool watch = false, on_watch = false;
  for (const GivenOption& option : given) {
    const bool is_watch = option.name == "--watch";
    if (!is_watch && option.name != "--on-watch") continue;
    bool& seen = is_watch ? watch : on_watch;
    if (seen) answers.refusal = std::string(option.name) + " is given twice";
    if (option.value.empty()) answers.refusal = std::string(option.name) + " names no file";
    if (!answers.refusal.empty()) return answers;
    seen = true;
    (is_watch ? answers.watch_file : answers.on_watch) = option.value;
  }
  if (on_watch && !watch) {
    answers.refusal =
        "--on-watch runs its program for the spots of a watch list: give --watch FILE";
    return answers;
  }
  std::erase_if(given, [](const GivenOption& option) {
    return option.name == "--watch" || option.name == "--on-watch";
  });
  return answers;
}

ProgramRun watch_run(std::string_view line, const SpotRecord& spot) {
  const Band* band = band_of(spot.frequency);
  return ProgramRun{std::string(line) + "\n",
                    {{"ZEQ_DX", without_blanks(spot.dx_call)},
                     {"ZEQ_FREQ", without_blanks(spot.frequency)},
                     {"ZEQ_SPOTTER", without_blanks(spot.spotter)},
                     {"ZEQ_BAND", band ? std::string(band->name) : std::string()},
                     {"ZEQ_TIME", without_blanks(spot.time)}}};
}

}  // namespace zeq::monitor
