// The item reader's state machine. Each byte either extends the item, ends it,
// or (on disk) is eaten as the tail of a line end that already ended an item.
// The line-end tails are states of their own so that the end-of-file test can
// ask whether the next byte would merely be eaten.
#include "item_reader.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zeq {

namespace {

constexpr unsigned char blank = 0x20;
constexpr unsigned char tab = 0x09;
constexpr unsigned char quote = '"';
constexpr unsigned char comma = ',';
constexpr unsigned char cr = 0x0D;
constexpr unsigned char lf = 0x0A;

// The bytes that end an unquoted item.
constexpr std::array<bool, 256> ends_plain = [] {
  std::array<bool, 256> ends{};
  ends[comma] = ends[cr] = ends[lf] = true;
  return ends;
}();

}  // namespace

ItemReader::Step ItemReader::feed(unsigned char byte) {
  switch (state_) {
    case State::after_cr:
      // Every LF directly after a CR belongs to the same line end.
      if (byte == lf) return {};
      state_ = State::start;
      break;
    case State::after_lf:
      // LF CR and LF LF are one line end each.
      if (byte == cr || byte == lf) {
        state_ = State::after_lf_more;
        return {};
      }
      state_ = State::start;
      break;
    case State::after_lf_more:
      if (byte == lf) return {};
      state_ = State::start;
      break;
    default:
      break;
  }

  switch (state_) {
    case State::start:
      if (byte == blank) return {};
      if (byte == quote) {
        item_.clear();
        state_ = State::quoted;
        return {};
      }
      item_.clear();
      if (byte == comma || byte == cr || byte == lf) return end_item(byte);
      state_ = State::plain;
      return append(byte);
    case State::plain:
      if (byte == comma || byte == cr || byte == lf) return end_item(byte);
      return append(byte);
    case State::quoted:
      if (byte == quote) {
        state_ = State::after_quote;
        return {};
      }
      return append(byte);
    case State::after_quote:
      if (byte == blank || byte == tab) return {};
      if (byte == comma || byte == cr || byte == lf) return end_item(byte);
      // A stray byte after the closing quote: the serial port loses it, a
      // disk file keeps it as the start of the next item.
      {
        Step step = end_item(byte);
        step.consumed = rules_ == ItemRules::serial;
        return step;
      }
    default:
      break;
  }
  return {};  // not reached: the line-end states were left above
}

std::optional<std::string> ItemReader::next(std::string_view& bytes) {
  while (!bytes.empty()) {
    if (state_ == State::plain || state_ == State::quoted) {
      // Inside an item most bytes only extend it: take the whole run at once,
      // up to the length cap, and leave the byte that ends it to feed().
      const std::size_t limit = std::min(bytes.size(), max_item - item_.size());
      std::size_t n = 0;
      if (state_ == State::quoted) {
        while (n < limit && static_cast<unsigned char>(bytes[n]) != quote) ++n;
      } else {
        while (n < limit && !ends_plain[static_cast<unsigned char>(bytes[n])]) ++n;
      }
      if (n > 0) {
        item_.append(bytes.data(), n);
        bytes.remove_prefix(n);
        if (item_.size() < max_item) continue;
        state_ = State::start;
        return take_item();
      }
    }
    Step step = feed(static_cast<unsigned char>(bytes.front()));
    if (step.consumed) bytes.remove_prefix(1);
    if (step.item) return std::move(step.item);
  }
  return std::nullopt;
}

bool ItemReader::next(std::string_view& bytes, std::string& into) {
  into_ = &into;
  // next() never fails, so into_ is always put back.
  const bool complete = next(bytes).has_value();
  into_ = nullptr;
  return complete;
}

std::string ItemReader::take_item() {
  if (into_) {
    // The caller's string takes the item, the reader the caller's memory.
    into_->swap(item_);
    item_.clear();
    return {};
  }
  // A copy of the exact size, so that the item's buffer keeps its room for
  // the next item: the next items then grow in place.
  std::string item(item_);
  item_.clear();
  return item;
}

ItemReader::Step ItemReader::append(unsigned char byte) {
  item_.push_back(static_cast<char>(byte));
  if (item_.size() < max_item) return {};
  // The cap ends the item without a delimiter; the next byte starts afresh.
  state_ = State::start;
  return {true, take_item()};
}

ItemReader::Step ItemReader::end_item(unsigned char delimiter) {
  state_ = State::start;
  if (rules_ == ItemRules::disk) {
    if (delimiter == cr) state_ = State::after_cr;
    if (delimiter == lf) state_ = State::after_lf;
  }
  return {true, take_item()};
}

std::optional<std::string> ItemReader::finish() {
  const bool begun =
      state_ == State::plain || state_ == State::quoted || state_ == State::after_quote;
  std::optional<std::string> item;
  if (begun) item = take_item();
  reset();
  return item;
}

bool ItemReader::absorbs(unsigned char byte) const {
  switch (state_) {
    case State::after_cr:
    case State::after_lf_more:
      return byte == lf;
    case State::after_lf:
      return byte == cr || byte == lf;
    default:
      return false;
  }
}

void ItemReader::reset() {
  state_ = State::start;
  item_.clear();
}

}  // namespace zeq
