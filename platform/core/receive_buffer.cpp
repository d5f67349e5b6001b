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
  for (char c : text) {
    if (!make_room()) {
      pending_ = err::buffer_overflow;
      break;
    }
    ring_[(head_ + count_) % ring_.size()] = static_cast<unsigned char>(c);
    ++count_;
  }
  if (fault) pending_ = err::line_error;
}

std::optional<std::string> ReceiveBuffer::next_item(RawLines* lines, Where where) {
  if (pending_ != 0) raise(std::exchange(pending_, 0), where);
  while (count_ > 0) {
    const unsigned char byte = ring_[head_];
    ItemReader::Step step = reader_.feed(byte);
    if (step.consumed) {
      if (lines) lines->feed(byte);
      head_ = (head_ + 1) % ring_.size();
      --count_;
    }
    if (step.item) return step.item;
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
  return std::nullopt;
}

void ReceiveBuffer::clear() {
  ring_ = {};
  head_ = count_ = 0;
  pending_ = 0;
  ended_ = false;
  reader_.reset();
}

}  // namespace zeq
