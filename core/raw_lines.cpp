// The raw line tracker: positions count every byte fed, so an item's start
// can be found in the current line or the one before without copying the
// line at every item.
#include "raw_lines.h"

#include <algorithm>
#include <utility>

namespace zeq {

void RawLines::feed(unsigned char byte) {
  if (byte == '\r' || byte == '\n') {
    pass_pending();
    // Swapped, so that both keep their room for the next lines.
    last_line_.swap(line_);
    line_.clear();
    last_start_ = line_start_;
    have_last_ = true;
    ++pos_;
    line_start_ = pos_;
    return;
  }
  if (line_.size() < limit) {
    line_ += static_cast<char>(byte);
  } else if (pending_count_ > 0) {
    // A line this long is not worth waiting for: what is kept goes now.
    pass_pending();
  }
  ++pos_;
}

void RawLines::item_out() {
  item_start_ = next_item_;
  next_item_ = pos_;
}

void RawLines::shown(std::string_view item) {
  if (item_start_ >= line_start_) {
    if (item_start_ - line_start_ < line_.size()) {
      if (pending_count_ == pending_.size()) pending_.emplace_back();
      Pending& pending = pending_[pending_count_++];
      pending.start = item_start_;
      pending.item.assign(item);
      return;
    }
  } else if (have_last_ && item_start_ >= last_start_ &&
             item_start_ - last_start_ < last_line_.size()) {
    ready(from(last_line_, static_cast<std::size_t>(item_start_ - last_start_), item));
    return;
  }
  ready(item);
}

void RawLines::ready(std::string_view line) {
  if (ready_count_ == ready_.size()) ready_.emplace_back();
  ready_[ready_count_++].assign(line);
}

std::vector<std::string> RawLines::take() {
  std::vector<std::string> lines;
  pass([&lines](const std::string& line) { lines.push_back(line); });
  return lines;
}

void RawLines::reset() {
  *this = RawLines();
}

std::string_view RawLines::from(std::string_view line, std::size_t offset, std::string_view item) {
  while (offset < line.size() && line[offset] == ' ') ++offset;
  if (offset < line.size() && line[offset] == '"') ++offset;
  const std::string_view rest = line.substr(std::min(offset, line.size()));
  // The rest of the line begins with the item, or is its start cut at the bound.
  if (rest.starts_with(item) || (!rest.empty() && item.starts_with(rest))) return rest;
  return item;
}

void RawLines::pass_pending() {
  for (std::size_t k = 0; k < pending_count_; ++k) {
    const Pending& p = pending_[k];
    ready(from(line_, static_cast<std::size_t>(p.start - line_start_), p.item));
  }
  pending_count_ = 0;
}

}  // namespace zeq
