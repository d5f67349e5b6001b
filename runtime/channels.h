// The channels as the programs' statements use them: files and devices
// opened by name on numbered channels (KYBD:, SCRN:, NULL:, LPT1: to LPT3:,
// COM1: and COM2:, which reach the TNC channel), written, read item by item
// and closed. A file is written straight through to the OS; a FIFO's other
// end and its room are awaited, as is the TNC link. Without a terminal a
// log (a file open to append) is optional: a write that fails leaves it
// out, line by line, until it takes one again; with one, a log's fault ends
// the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "awaits.h"
#include "channel_table.h"
#include "charset.h"
#include "console.h"
#include "disk_file.h"
#include "error.h"
#include "service.h"
#include "step_wait.h"
#include "task.h"
#include "tnc_channel.h"

namespace zeq {

class Channels {
 public:
  // The slots are `table`'s; COMn: opens `tnc`; SCRN: prints and KYBD:
  // reads through `console`; an item is awaited through `awaits`, FIFOs
  // through `waiter`; names are
  // written in `charset` for the file system.
  Channels(ChannelTable& table, TncChannel& tnc, Console& console, Service& service, Awaits& awaits,
           StepWait& waiter, const Charset& charset)
      : table_(table),
        tnc_(tnc),
        console_(console),
        service_(service),
        awaits_(awaits),
        waiter_(waiter),
        charset_(charset) {}

  // Opens `name` (which must outlive the await) on `channel`. Names
  // beginning with a device name open that device. A file name that reaches
  // the TNC's device is 55, and so is a file open for writing on another
  // channel already. A FIFO's other end is awaited; COMn: awaits its
  // connect or handshake (TncChannel::open).
  Task<> open(int channel, std::string_view name, FileMode mode, Where where = Where::current());
  // True when the two names, as typed, open one file (zeq::names_one_file).
  bool names_one_file(std::string_view a, std::string_view b) const;
  // Writes `text` (which must outlive the await) to the channel: at once to
  // a file, the screen or a device; a FIFO whose reader is behind, and the
  // TNC link (its handshake, its room), are awaited.
  Task<> write(int channel, std::string_view text, Where where = Where::current());
  // The channel's line end: CR on the TNC link, CR LF on a file channel
  // (on SCRN: that is two line ends).
  Task<> write_line_end(int channel, Where where = Where::current());
  // Awaits the next item. On the TNC link it waits until the item is
  // complete, and returns nothing early when F10 is pending (the partial
  // item stays in the reader and is dropped by the exit); on KYBD: it waits
  // for keys; from a file at once, from a FIFO once its writer has written
  // it.
  Task<std::optional<std::string>> read_item(int channel, Where where = Where::current());
  // The same, the item into `into` (true when one came; false when F10 ended
  // the wait): a caller that keeps `into` from item to item reads the TNC
  // link's items without allocating, the reader keeping its old memory.
  Task<bool> read_item(int channel, std::string& into, Where where = Where::current());
  // True when a file channel has no item left; awaited from a FIFO.
  Task<bool> at_end(int channel, Where where = Where::current());
  // Closes a channel; a replacement file is put in place here (and may fail).
  void close(int channel, Where where = Where::current());
  void close_all(Where where = Where::current());

  // The file the program reads by the name `path` (the watch list) is no
  // log: from now on a log opened on it is 55, its cause naming `path`.
  void keep_logs_off(std::string path) { read_files_.push_back(std::move(path)); }
  // The log (a file open to append) that is the regular file open on `fd`:
  // its channel's name; nothing when there is none.
  std::optional<std::string> log_on(int fd);

  // For the runtime. SIGHUP without a screen: every log opens its name
  // again, each told in one line; one that cannot keeps its file, and
  // standard error says so; each of its later lines tries the name again.
  // Never waits.
  void reopen_logs();
  // The end: replacements the program did not close are dropped (the old
  // files stay), every channel closes; nothing fails.
  void close_down();

  // Where the frames of this piece's steps come from (task.h): the
  // sequence's pool.
  FramePool& frame_pool() { return awaits_.frame_pool(); }

 private:
  // What a failure on the channel concerns: its name as the OS has it.
  Subject file_subject(std::string_view name) const;
  // The operations without naming a failure's subject.
  Task<> open_named(int channel, std::string_view name, FileMode mode, Where where);
  Task<> do_write(int channel, std::string_view text, Where where);
  Task<> do_write_line_end(int channel, Where where);
  // Writes `bytes` to `file`, awaiting room where it is a FIFO whose reader
  // is behind (last_written() counts what it took, also when it fails).
  Task<> put(DiskFile& file, std::string_view bytes, Where where);
  // A log of a monitor without a terminal, whose faults leave it out.
  bool optional_log(const DiskFile& file) const;
  // Writes part of a line of the log on `channel` (its line end with
  // `ends_line`) by those rules. Never fails but with ProgramEnd.
  Task<> write_log(int channel, DiskFile& file, std::string_view bytes, bool ends_line,
                   Where where);
  // A line of the log begins: a name not opened on SIGHUP is tried again,
  // and a cut line left in a failing log is ended first.
  Task<> start_log_line(int channel, DiskFile& file, ChannelTable::LogState& log);

  ChannelTable& table_;
  TncChannel& tnc_;
  Console& console_;
  Service& service_;
  Awaits& awaits_;
  StepWait& waiter_;
  const Charset& charset_;
  std::vector<std::string> read_files_;
};

}  // namespace zeq
