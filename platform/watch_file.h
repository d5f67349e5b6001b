// The watch list's file, read at start and again whenever it changes: a
// source of the loop with a deadline every two seconds, at which one stat(2)
// of the name tells whether the file is another (a new inode, as editors
// that save by rename leave), or has another size or time. A file that
// turns bad or goes away leaves the rules in use as they were, and says so
// in one line.
//
// Polled rather than watched with inotify: a stat every two seconds costs
// nothing, and it follows the name through every way a file is replaced
// (rename over it, delete and create, a symlink turned elsewhere, a network
// file system), where inotify watches an inode and needs its watch moved
// each time, and sees nothing on NFS.
#pragma once

#include <sys/types.h>

#include <chrono>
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

  // Reads the file at `path` now. Raises Error about the file: the mapped
  // code of the open or a read (53 when it does not exist, 75 without
  // permission or for a directory, 76 for a path that does not exist), or
  // 90 to 93 for a fault on one of its lines. `complain` is given the one
  // line in words (no line end) each time the file turns bad or goes away
  // later; the rules read before stay in use.
  // `context`, when given, checks each rule against the country file (see
  // WatchListReader), at start and at every reading again.
  WatchFile(std::string path, std::function<void(const std::string&)> complain,
            Clock::duration interval = check_interval,
            std::optional<WatchContext> context = std::nullopt);

  const std::string& path() const { return path_; }
  // The rules in use.
  const WatchList& list() const { return list_; }
  // list().watched(): whether the spot with these DX call and frequency
  // fields is watched.
  bool watched(std::string_view dx_call, std::string_view frequency_text) const {
    return list_.watched(dx_call, frequency_text);
  }

  // Looks at the name now and reads the file again when it has changed.
  void check(Clock::time_point now);

  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override { return next_check_; }
  void on_ready(short, Clock::time_point now) override;

  // What stat(2) says of a name: enough to see that its file changed.
  struct Stamp {
    int error = 0;  // errno of a failed stat, 0 when it succeeded
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Stamp& other) const;
  };

 private:
  // Reads the file into a new list; raises as the constructor says.
  WatchList read(Stamp& stamp) const;
  std::string path_;
  std::function<void(const std::string&)> complain_;
  Clock::duration interval_;
  std::optional<WatchContext> context_;
  Clock::time_point next_check_;
  WatchList list_;
  Stamp stamp_;
  // The file was modified so lately when it was read that a change within
  // the same tick of the file system's clock would leave the same stamp: it
  // is read once more at the next check.
  bool recheck_ = false;
  std::string last_complaint_;
};

}  // namespace zeq
