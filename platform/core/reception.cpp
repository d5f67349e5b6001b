// The reception: the gather's rule for each read, and the receive buffer and
// the raw lines fed the same bytes, so the line behind an item is known
// without a second pass over them.
#include "reception.h"

namespace zeq {

namespace {

// The loop gathers only while the bytes come slowly enough that a gather
// brings fewer than this: a line at its own pace, not a flood that would
// fill the driver's buffer and hold up the sender.
constexpr std::size_t max_gathered = 1024;

}  // namespace

void ReceiveGather::read(Clock::time_point now, std::size_t bytes, std::string_view text) {
  // A read that found nothing ends the gather; the loop waits on the
  // descriptor again.
  if (bytes == 0) {
    gathering_ = false;
    return;
  }
  // Gather only while bytes trickle in: the first read after a quiet spell
  // is usually a whole packet (a KISS frame, a burst from a fast TNC) and
  // waits for nothing, and a flood, where a gather would bring more than
  // max_gathered, is read on at once. A read that ends with its line is
  // most likely the last of a burst: gathering after it would only wake the
  // program once more to find nothing.
  const bool line_ended = !text.empty() && (text.back() == '\r' || text.back() == '\n');
  const bool first = last_read_ == Clock::time_point::min();
  const auto since = first ? Clock::duration::max() : now - last_read_;
  gathering_ =
      !line_ended && since <= 2 * receive_gather && bytes * receive_gather < max_gathered * since;
  last_read_ = now;
}

std::optional<ReceiveGather::Clock::time_point> ReceiveGather::end() const {
  if (!gathering_) return std::nullopt;
  return last_read_ + receive_gather;
}

void Reception::receive(Clock::time_point now, std::size_t bytes_read, std::string_view text,
                        bool fault) {
  buffer_.store(text, fault);
  gather_.read(now, bytes_read, text);
}

std::optional<std::string> Reception::next_item(Where where) {
  std::optional<std::string> item = buffer_.next_item(keep_lines_ ? &lines_ : nullptr, where);
  if (item && keep_lines_) lines_.item_out();
  return item;
}

std::optional<std::string> Reception::take_cut_item() {
  lines_.reset();
  return buffer_.take_cut_item();
}

void Reception::keep_lines(bool keep) {
  if (keep == keep_lines_) return;
  // The tracker starts afresh: an item begun before is passed on as it is.
  lines_.reset();
  keep_lines_ = keep;
}

void Reception::shown(std::string_view item) {
  if (keep_lines_) lines_.shown(item);
}

void Reception::clear() {
  buffer_.clear();
  lines_.reset();
  gather_.reset();
}

}  // namespace zeq
