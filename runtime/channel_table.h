// The channel table: the numbered slots 1 to max_channels, each empty or
// holding what its channel opened (a disk file or printer, the TNC link, the
// keyboard, the screen), and the subject each open channel names when one of
// its operations fails. What a name opens and the work on each kind of
// channel are the channels' (channels.h) and the TNC channel's
// (tnc_channel.h); this holds the slots, finds them and closes them.
#pragma once

#include <array>
#include <functional>
#include <variant>

#include "disk_file.h"
#include "error.h"
#include "item_reader.h"

namespace zeq {

// Channel numbers run from 1 to this.
inline constexpr int max_channels = 15;

class ChannelTable {
 public:
  // KYBD: read as items through its own reader.
  struct KeyboardSlot {
    ItemReader reader{ItemRules::serial};
  };
  // SCRN: written as received text.
  struct ScreenSlot {};
  // The TNC link; the link itself is the platform's.
  struct TncLinkSlot {};
  using Slot = std::variant<std::monostate, DiskFile, TncLinkSlot, KeyboardSlot, ScreenSlot>;
  // How a log of a monitor without a terminal is doing: one that cannot be
  // written is left out, line by line, until it can be again.
  struct LogState {
    bool failing = false;       // its writes fail: each line is tried, and dropped if it fails
    bool name_pending = false;  // its name could not be opened on SIGHUP: tried with each line
    bool mid_line = false;      // a line's text went out, its line end not yet
    bool dropping = false;      // the line under way is dropped
    bool line_reached = false;  // bytes of the line under way reached the file
    bool cut = false;           // part of a dropped line reached the file
    long lost = 0;              // lines dropped since the writes began to fail
  };

  // The slot of `channel`; err::not_open outside 1 to max_channels.
  Slot& at(int channel, Where where);
  // What a failure on `channel` names; none outside the range or when the
  // channel names nothing.
  const Subject& subject(int channel) const;
  // Sets what `channel` names; `only_if_none` keeps one already set.
  void name(int channel, Subject subject, bool only_if_none = false);
  // The log state of `channel`, back to its start when the channel closes;
  // err::not_open outside the range.
  LogState& log_state(int channel, Where where);
  // True when the TNC link is open on `channel`; false outside the range.
  bool holds_tnc_link(int channel) const;
  // True when `file`, to be opened with `mode`, is a file open on a channel
  // already where either of the two writes: its lines would interleave.
  bool written_elsewhere(const DiskFile& file, FileMode mode) const;
  // Each log (a disk file open to append) with its channel's subject.
  void each_log(const std::function<void(int channel, DiskFile& file, const Subject& subject)>& fn);
  // Empties the slots of replacement files the program did not close: they
  // are unfinished, and dropping one leaves the old file as it was.
  void drop_unfinished_replacements();
  // Empties the slot of `channel` and forgets its subject; a disk file is
  // committed (a replacement put in place), which may fail, naming the
  // channel's subject. Nothing outside the range.
  void close(int channel, Where where);

 private:
  std::array<Slot, max_channels + 1> slots_{};
  std::array<Subject, max_channels + 1> subjects_{};
  std::array<LogState, max_channels + 1> log_states_{};
};

}  // namespace zeq
