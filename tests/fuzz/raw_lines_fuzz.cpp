// Fuzzes the raw lines behind the spot feed with bytes as they come from the
// air, through the reception as the link's reader feeds it: the first byte
// sets the size of each read, the rest is the stream; every item beginning
// "DX de" is marked shown. With a line end added at the end, each shown item
// gives exactly one passed line, in order; a passed line is the item followed
// by the rest of its received line, or cut at the tracker's bound, or (when
// its line is gone) the item itself; and nothing held grows past the bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "raw_lines.h"
#include "reception.h"

namespace {

using zeq::fuzz::check;
using zeq::fuzz::shown;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t read_size = 1 + data[0] % 64;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  input += '\r';  // every line ends, so every shown item must have been passed
  zeq::Reception reception;
  reception.keep_lines(true);
  std::vector<std::string> shown_items;
  std::vector<std::string> passed;
  auto now = zeq::Clock::time_point();
  for (std::size_t at = 0; at < input.size(); at += read_size) {
    const std::string_view read = std::string_view(input).substr(at, read_size);
    reception.receive(now += std::chrono::milliseconds(5), read, read);
    // The lines are taken after every try, as the platform takes them: the
    // bytes a try takes without completing an item may end a shown line.
    for (;;) {
      std::optional<std::string> item = reception.next_item();
      if (item && item->starts_with("DX de")) {
        reception.shown(*item);
        shown_items.push_back(*item);
      }
      for (std::string& line : reception.take_lines()) passed.push_back(std::move(line));
      if (!item) break;
    }
  }
  check(passed.size() == shown_items.size(), [&] {
    return std::to_string(shown_items.size()) + " items shown, " + std::to_string(passed.size()) +
           " lines passed";
  });
  for (std::size_t k = 0; k < passed.size(); ++k) {
    const std::string& item = shown_items[k];
    const std::string& line = passed[k];
    check(line.size() <= zeq::RawLines::limit, "a passed line is longer than the bound");
    check(line.starts_with(item) || (item.starts_with(line) && !line.empty()),
          [&] { return "passed \"" + shown(line) + "\" for the item \"" + shown(item) + "\""; });
    if (line.size() > item.size()) {
      // The rest of the line runs to its end: it holds no line end.
      check(line.find_first_of("\r\n", item.size()) == std::string::npos,
            [&] { return "passed \"" + shown(line) + "\" runs past its line end"; });
    }
  }
  return 0;
}
