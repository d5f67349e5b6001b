// The receive buffer: a ring that doubles on demand up to its limit and is
// given back once a burst has been read.
#include "receive_buffer.h"

#include <algorithm>
#include <utility>

namespace zeq {

namespace {

// An empty ring larger than this is given back.
constexpr std::size_t shrink_above = 64 * 1024;

}  // namespace

bool ReceiveBuffer::make_room() {
  if (count_ < ring_.size()) return true;
  if (ring_.size() >= receive_buffer_size) return false;
  std::vector<unsigned char> grown(
      std::min(receive_buffer_size, std::max<std::size_t>(4096, ring_.size() * 2)));
  for (std::size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) % ring_.size()];
  ring_ = std::move(grown);
  head_ = 0;
  return true;
}

void ReceiveBuffer::store(std::string_view text, bool fault) {
  while (!text.empty()) {
    if (!make_room()) {
      pending_ = err::buffer_overflow;
      break;
    }
    // Copied in runs: up to the ring's end or its free room, whichever is first.
    const std::size_t tail = (head_ + count_) % ring_.size();
    const std::size_t n = std::min({text.size(), ring_.size() - count_, ring_.size() - tail});
    std::copy_n(text.data(), n, ring_.begin() + static_cast<std::ptrdiff_t>(tail));
    count_ += n;
    text.remove_prefix(n);
  }
  if (fault) pending_ = err::line_error;
}

std::optional<std::string> ReceiveBuffer::next_item(RawLines* lines, Where where) {
  std::string item;
  if (!next_item(lines, item, where)) return std::nullopt;
  return item;
}

bool ReceiveBuffer::next_item(RawLines* lines, std::string& into, Where where) {
  if (pending_ != 0) raise(std::exchange(pending_, 0), where);
  while (count_ > 0) {
    // The reader takes the stored bytes a run at a time, up to the ring's
    // end, and says how far it got.
    const std::string_view run(reinterpret_cast<const char*>(ring_.data() + head_),
                               std::min(count_, ring_.size() - head_));
    std::string_view rest = run;
    const bool item = reader_.next(rest, into);
    const std::size_t used = run.size() - rest.size();
    if (lines) {
      for (char c : run.substr(0, used)) lines->feed(static_cast<unsigned char>(c));
    }
    head_ = (head_ + used) % ring_.size();
    count_ -= used;
    if (item) return true;
  }
  // A ring grown for a burst (the traffic of the setup dialog) goes back
  // once it is empty.
  if (ring_.size() > shrink_above) {
    ring_ = {};
    head_ = 0;
  }
  // Once the link is gone nothing can complete an item; saying so on every
  // read keeps a caller from waiting forever for data that cannot come.
  if (ended_) raise(err::link_gone, where);
  return false;
}

void ReceiveBuffer::clear() {
  ring_ = {};
  head_ = count_ = 0;
  pending_ = 0;
  ended_ = false;
  reader_.reset();
}

}  // namespace zeq
