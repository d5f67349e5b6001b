// The setup answers of the command line, checked as the dialog checks what
// is typed into it.
#include "answers.h"

#include <algorithm>

#include "charset.h"
#include "disk_file.h"
#include "text.h"

namespace zeq::monitor {

namespace {

// The most a typed line holds.
constexpr std::size_t max_typed = 255;

SetupAnswers refuse(std::string why) {
  return SetupAnswers{std::nullopt, std::move(why)};
}

// The name `value` gives when it is typed at the dialog's prompt; nothing,
// with the reason in `why`, when it cannot be typed there.
std::optional<std::string> typed_name(const GivenOption& option, const Charset& set,
                                      std::string& why) {
  const std::optional<std::string> text = decode_name(option.value, set);
  if (!text) {
    why = std::string(option.name) + " '" + option.value +
          "': the name has a character that the console's code page lacks";
    return std::nullopt;
  }
  if (text->size() > max_typed) {
    why = std::string(option.name) + ": the name is longer than 255 characters";
    return std::nullopt;
  }
  return first_item(*text);
}

}  // namespace

SetupAnswers read_setup_answers(const std::vector<GivenOption>& given, const Charset& set) {
  if (given.empty()) return {};
  const auto find = [&](std::string_view name) {
    const auto it = std::find_if(given.begin(), given.end(),
                                 [&](const GivenOption& option) { return option.name == name; });
    return it == given.end() ? nullptr : &*it;
  };
  const GivenOption* all = find("--log-all");
  const GivenOption* spots = find("--log-spots");
  const bool sound = find("--sound") != nullptr;
  const bool no_sound = find("--no-sound") != nullptr;
  if (sound && no_sound) return refuse("--sound and --no-sound are both given");

  SetupOptions options;
  std::string why;
  if (all) {
    const std::optional<std::string> name = typed_name(*all, set, why);
    if (!name) return refuse(why);
    options.log_all = true;
    options.all_file = *name;
  }
  if (spots) {
    const std::optional<std::string> name = typed_name(*spots, set, why);
    if (!name) return refuse(why);
    // The dialog's one check on the names, in the form the file layer uses
    // them, and whether they open one file; with no log of all data its
    // name is empty, so an empty spot log name is refused as well.
    const std::optional<std::string> os_all = encode_name(options.all_file, set);
    const std::optional<std::string> os_spots = encode_name(*name, set);
    if (upper(*name) == upper(options.all_file) ||
        (all && os_all && os_spots && names_one_file(*os_all, *os_spots))) {
      if (!all) return refuse("--log-spots '" + spots->value + "' names no file");
      return refuse("you can't log both TNC data and DX spots to the same file ('" + all->value +
                    "' and '" + spots->value + "')");
    }
    options.log_spots = true;
    options.spot_file = *name;
  }
  options.sound = !no_sound;
  return SetupAnswers{options, {}};
}

}  // namespace zeq::monitor
