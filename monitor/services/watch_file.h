// The watch list's file, read at start and again whenever it changes: a
// source of the loop with a deadline every two seconds, at which one stat(2)
// of the name tells whether the file is another (a new inode, as editors
// that save by rename leave), or has another size or time. A file that
// turns bad or goes away leaves the rules in use as they were, and says so
// in one line; once it is mended and taken, one line says that too.
//
// Only a regular file is read (or /dev/null, an empty list), and at most
// max_watch_file bytes of it: a FIFO, a device or a directory is refused by
// the type its name has before it is opened, so no read can wait for a
// writer, and a device is never opened at all (a serial port's open would
// raise its lines). A read while running goes in steps of 64 KiB, one for
// each pass of the loop, so the spots, the feed and the signals are served
// while a large file is read.
//
// Polled rather than watched with inotify: a stat every two seconds costs
// nothing, and it follows the name through every way a file is replaced
// (rename over it, delete and create, a symlink turned elsewhere, a network
// file system), where inotify watches an inode and needs its watch moved
// each time, and sees nothing on NFS.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "event_loop.h"
#include "watch_list.h"

namespace zeq {

class WatchFile : public Source {
 public:
  // How often the file's name is looked at.
  static constexpr std::chrono::seconds check_interval{2};
  // The bytes read in one pass of the loop.
  static constexpr std::size_t read_step = 64 * 1024;

  // Reads the file at `path` now. Raises Error about the file: the mapped
  // code of the open or a read (53 when it does not exist, 75 without
  // permission, 76 for a path that does not exist), 89 for a name that is
  // not a regular file (nor /dev/null), 94 for one larger than 4 MiB, or 90
  // to 93 for a fault on one of its lines. `complain` is given the one line
  // in words (no line end) each time the file turns bad or goes away later,
  // and when it is taken again after that; the rules read before stay in
  // use meanwhile. `context`, when given, checks each rule against the
  // country file (see WatchListReader), at start and at every reading again.
  WatchFile(std::string path, std::function<void(const std::string&)> complain,
            Clock::duration interval = check_interval,
            std::optional<WatchContext> context = std::nullopt);
  ~WatchFile() override;
  WatchFile(const WatchFile&) = delete;
  WatchFile& operator=(const WatchFile&) = delete;

  const std::string& path() const { return path_; }
  // The rules in use.
  const WatchList& list() const { return list_; }
  // list().watched(): whether the spot with these DX call and frequency
  // fields is watched.
  bool watched(std::string_view dx_call, std::string_view frequency_text) const {
    return list_.watched(dx_call, frequency_text);
  }

  // From now on a file read again is refused (55, the old rules kept) when
  // `log_of` names a log for its descriptor: the log open on that file.
  void keep_off_logs(std::function<std::optional<std::string>(int fd)> log_of) {
    log_of_ = std::move(log_of);
  }

  // Looks at the name now and begins to read the file again when it has
  // changed; the loop reads it on from there.
  void check(Clock::time_point now);
  // True while a read begun by check() has not ended.
  bool reading() const { return reading_fd_ >= 0; }

  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override;
  void on_ready(short, Clock::time_point now) override;

  // What stat(2) says of a name: enough to see that its file changed, and
  // what kind of file it is.
  struct Stamp {
    int error = 0;  // errno of a failed stat, 0 when it succeeded
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    mode_t mode = 0;
    dev_t special = 0;  // a device's number
    bool operator==(const Stamp& other) const;
  };

 private:
  // Opens the file that `named` (the name's stamp) describes for a read;
  // raises as the constructor says, or 55 for a log's file.
  void begin_read(const Stamp& named);
  // Reads the next step; true at the file's end. Raises as the constructor.
  bool read_some();
  void end_read();
  // Takes the rules read, or refuses the file for `error`.
  void take(WatchList list, const Stamp& stamp);
  void refuse(Error& error, const Stamp& stamp, bool changed);

  std::string path_;
  std::function<void(const std::string&)> complain_;
  std::function<std::optional<std::string>(int)> log_of_;
  Clock::duration interval_;
  std::optional<WatchContext> context_;
  Clock::time_point next_check_;
  WatchList list_;
  Stamp stamp_;
  // The read under way: its descriptor, reader, the stamp of the file
  // opened, the bytes read, and whether the name had changed when it began.
  int reading_fd_ = -1;
  std::optional<WatchListReader> reader_;
  Stamp reading_stamp_;
  std::size_t reading_bytes_ = 0;
  bool reading_changed_ = false;
  // The file was modified so lately when it was read that a change within
  // the same tick of the file system's clock would leave the same stamp: it
  // is read once more at the next check.
  bool recheck_ = false;
  std::string last_complaint_;
};

}  // namespace zeq
