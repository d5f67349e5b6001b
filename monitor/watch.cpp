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
  return std::any_of(std::begin(watch_options), std::end(watch_options),
                     [&](const KnownOption& option) { return option.name == name; });
}

std::string_view need_name(Need need) {
  switch (need) {
    case Need::entity:
      return "entity";
    case Need::band:
      return "band";
    case Need::mode:
      return "mode";
  }
  return {};
}

std::string number_or_empty(int n) {
  return n > 0 ? std::to_string(n) : std::string();
}

}  // namespace

WatchAnswers take_watch_options(std::vector<GivenOption>& given) {
  WatchAnswers answers;
  std::vector<std::string_view> seen;
  for (const GivenOption& option : given) {
    if (!is_watch_option(option.name)) continue;
    if (std::find(seen.begin(), seen.end(), option.name) != seen.end()) {
      answers.refusal = std::string(option.name) + " is given twice";
    }
    if (option.value.empty()) {
      answers.refusal = std::string(option.name) +
                        (option.name == "--alert-again" ? " names no minutes" : " names no file");
    }
    if (!answers.refusal.empty()) return answers;
    seen.push_back(option.name);
    if (option.name == "--alert-again") {
      const std::optional<int> minutes = alert_minutes(option.value);
      if (!minutes) {
        answers.refusal = "--alert-again takes whole minutes from 0 to 1440, not " + option.value;
        return answers;
      }
      answers.alert_again = *minutes;
    } else if (option.name == "--watch") {
      answers.watch_file = option.value;
    } else if (option.name == "--on-watch") {
      answers.on_watch = option.value;
    } else if (option.name == "--country-file") {
      answers.country_file = option.value;
    } else {
      answers.worked_file = option.value;
    }
  }
  if (!answers.on_watch.empty() && answers.watch_file.empty()) {
    answers.refusal =
        "--on-watch runs its program for the spots of a watch list: give --watch FILE";
    return answers;
  }
  std::erase_if(given, [](const GivenOption& option) { return is_watch_option(option.name); });
  return answers;
}

SpotPlace place_spot(const SpotReport& spot, const CountryFile* country) {
  SpotPlace place;
  place.mode = mode_class_of_comment(spot.comment);
  if (place.mode == ModeClass::unknown) place.mode = mode_class_of_frequency(spot.khz);
  if (!country) return place;
  if (const std::optional<Placement> placement = country->place(spot.dx_call)) {
    place.placement = *placement;
    place.index = placement->entity;
    place.entity = &country->entities()[placement->entity];
  }
  return place;
}

WatchedSpot watched_spot(const SpotReport& spot, const SpotPlace& place, const WorkedLog* log) {
  WatchedSpot facts;
  facts.call = spot.dx_call;
  facts.frequency = spot.frequency;
  facts.entity = place.index;
  if (place.entity) {
    facts.prefix = place.entity->prefix;
    facts.continent = place.placement.continent;
  }
  facts.mode = place.mode;
  facts.log = log;
  return facts;
}

ProgramRun watch_run(std::string_view line, const SpotReport& spot, const SpotPlace& place) {
  const Band* band = band_of(spot.frequency);
  const Entity* entity = place.entity;
  return ProgramRun{
      std::string(line) + "\n",
      {{"ZEQ_DX", spot.dx_call},
       {"ZEQ_FREQ", spot.frequency},
       {"ZEQ_SPOTTER", spot.spotter},
       {"ZEQ_BAND", band ? std::string(band->name) : std::string()},
       {"ZEQ_TIME", spot.time},
       {"ZEQ_ENTITY", entity ? entity->name : std::string()},
       {"ZEQ_PREFIX", entity ? entity->prefix : std::string()},
       {"ZEQ_DXCC", entity ? number_or_empty(entity->dxcc) : std::string()},
       {"ZEQ_CONTINENT", entity ? place.placement.continent : std::string()},
       {"ZEQ_CQZONE", entity ? number_or_empty(place.placement.cq_zone) : std::string()},
       {"ZEQ_ITUZONE", entity ? number_or_empty(place.placement.itu_zone) : std::string()},
       {"ZEQ_MODE", std::string(mode_class_name(place.mode))},
       {"ZEQ_NEED", place.need ? std::string(need_name(*place.need)) : std::string()}}};
}

}  // namespace zeq::monitor
