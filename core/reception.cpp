// The reception: the gather's rule for each read, and the receive buffer and
// the raw lines fed the same bytes, so the line behind an item is known
// without a second pass over them.
#include "reception.h"

#include "kiss.h"

namespace zeq {

namespace {

// The loop gathers only while the bytes come slowly enough that a gather
// brings fewer than this: a line at its own pace, not a flood that would
// fill the driver's buffer and hold up the sender.
constexpr std::size_t max_gathered = 1024;

}  // namespace

void ReceiveGather::read(Clock::time_point now, std::string_view bytes) {
  // A read that found nothing ends the gather; the loop waits on the
  // descriptor again.
  if (bytes.empty()) {
    gathering_ = false;
    return;
  }
  // Gather only while bytes trickle in: the first read after a quiet spell
  // is usually a whole packet (a KISS frame, a burst from a fast TNC) and
  // waits for nothing, and a flood, where a gather would bring more than
  // max_gathered, is read on at once. A read whose last byte ends a line or
  // a KISS frame is most likely the last of a burst: gathering after it
  // would only wake the program once more to find nothing. The bytes as
  // read count, not their text: a KISS frame's text ends with its line
  // even when the next frame's first bytes came in the same read.
  const auto last = static_cast<unsigned char>(bytes.back());
  const bool ended = last == '\r' || last == '\n' || last == kiss::fend;
  const bool first = last_read_ == Clock::time_point::min();
  const auto since = first ? Clock::duration::max() : now - last_read_;
  gathering_ =
      !ended && since <= 2 * receive_gather && bytes.size() * receive_gather < max_gathered * since;
  last_read_ = now;
}

std::optional<Clock::time_point> ReceiveGather::end() const {
  if (!gathering_) return std::nullopt;
  return last_read_ + receive_gather;
}

void Reception::receive(Clock::time_point now, std::string_view bytes, std::string_view text,
                        bool fault) {
  buffer_.store(text, fault);
  gather_.read(now, bytes);
}

std::optional<std::string> Reception::next_item(Where where) {
  std::string item;
  if (!next_item(item, where)) return std::nullopt;
  return item;
}

bool Reception::next_item(std::string& into, Where where) {
  const bool item = buffer_.next_item(keep_lines_ ? &lines_ : nullptr, into, where);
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
