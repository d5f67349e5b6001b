// The channel table's slots and subjects. See channels.h for the contract.
#include "channel_table.h"

#include <utility>

namespace zeq {

namespace {

bool in_range(int channel) {
  return channel >= 1 && channel <= max_channels;
}

// The arrays have max_channels + 1 elements, so channel 15 is element 15 and element 0 stays
// empty. Check in_range() first: a negative channel would turn into a huge index.
std::size_t index(int channel) {
  return static_cast<std::size_t>(channel);
}

}  // namespace

ChannelTable::Slot& ChannelTable::at(int channel, Where where) {
  if (!in_range(channel)) raise(err::not_open, where);
  return slots_[index(channel)];
}

const Subject& ChannelTable::subject(int channel) const {
  // Static because the caller gets a reference, which must outlive this call.
  static const Subject none;
  if (!in_range(channel)) return none;
  return subjects_[index(channel)];
}

void ChannelTable::name(int channel, Subject subject, bool only_if_none) {
  if (!in_range(channel)) return;
  Subject& named = subjects_[index(channel)];
  if (only_if_none && named.kind != Subject::Kind::none) return;
  named = std::move(subject);
}

ChannelTable::LogState& ChannelTable::log_state(int channel, Where where) {
  if (!in_range(channel)) raise(err::not_open, where);
  return log_states_[index(channel)];
}

bool ChannelTable::holds_tnc_link(int channel) const {
  return in_range(channel) && std::holds_alternative<TncLinkSlot>(slots_[index(channel)]);
}

bool ChannelTable::written_elsewhere(const DiskFile& file, FileMode mode) const {
  for (const Slot& other : slots_) {
    const auto* open = std::get_if<DiskFile>(&other);
    // Two readers may share a file; a reader and an appender may not, whichever came first. `file`
    // is asked about before it is put in a slot, so it can't match itself.
    if (open && (mode != FileMode::read || open->mode() != FileMode::read) &&
        file.same_file_as(*open)) {
      return true;
    }
  }
  return false;
}

void ChannelTable::each_log(
    const std::function<void(int channel, DiskFile& file, const Subject& subject)>& fn) {
  for (int channel = 1; channel <= max_channels; ++channel) {
    auto* file = std::get_if<DiskFile>(&slots_[index(channel)]);
    if (file && file->mode() == FileMode::append) fn(channel, *file, subjects_[index(channel)]);
  }
}

void ChannelTable::drop_unfinished_replacements() {
  for (Slot& slot : slots_) {
    if (auto* file = std::get_if<DiskFile>(&slot); file && file->mode() == FileMode::replace) {
      // Destroys the file without commit(). This has to come before the channels are closed, since
      // close() would commit it.
      slot = std::monostate{};
    }
  }
}

void ChannelTable::close(int channel, Where where) {
  if (!in_range(channel)) return;
  // Slot, subject and log state are all cleared before commit() runs, so the channel is free again
  // even when commit() throws. The locals keep the file and its subject alive for that call.
  Slot closing = std::exchange(slots_[index(channel)], std::monostate{});
  const Subject subject = std::exchange(subjects_[index(channel)], Subject{});
  log_states_[index(channel)] = LogState{};
  if (auto* file = std::get_if<DiskFile>(&closing)) {
    with_subject(subject, [&] { file->commit(where); });
  }
}

}  // namespace zeq
