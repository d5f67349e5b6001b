// The station's log file (ADIF), followed as the logger writes it: a source
// of the loop that reads what is new in bounded steps, hands each QSO on, and
// reads the file again from its start when it is another file (a new inode:
// saved by rename, deleted and made again), when it has shrunk, or when the
// bytes before the place it had read to are no longer the same (rewritten in
// place). Looked at by one stat(2) of its name and one fstat(2) every two
// seconds, as the watch list is (see watch_file.h for why it is polled); a
// QSO appended counts within that and the read of it.
//
// What the QSOs are worth (the entity of each call) is the caller's: the
// follower only reads records. A log that turns unreadable or goes away
// keeps what was taken from it, and says so in one line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adif.h"
#include "event_loop.h"

namespace zeq {

class WorkedFile : public Source {
 public:
  // How often the name and the file are looked at once all is read.
  static constexpr std::chrono::seconds check_interval{2};
  // The most bytes read in one run from the loop, so that a long log read
  // at start leaves the other sources their turns.
  static constexpr std::size_t step_bytes = 1 << 20;

  struct Events {
    // The log is read again from its start: forget every QSO taken from it.
    std::function<void()> restart;
    // The next QSO of the log.
    std::function<void(const Qso&)> take;
    // A line in words (no line end): records that could not be read (once
    // the file is read to its end, when there are more than were told), or
    // the file turned unreadable or gone (once for each change).
    std::function<void(const std::string&)> tell;
  };

  // Opens the log at `path`; its QSOs are read from the loop. Raises Error
  // about the file: the mapped code of the open (53 when it does not exist,
  // 75 without permission, 76 for a path that does not exist), or 75 for a
  // directory or anything else that is not a regular file.
  WorkedFile(std::string path, Events events, Clock::duration interval = check_interval);
  ~WorkedFile() override;
  WorkedFile(const WorkedFile&) = delete;
  WorkedFile& operator=(const WorkedFile&) = delete;

  const std::string& path() const { return path_; }
  // True once the file has been read to the end it had at the last look.
  bool caught_up() const { return !behind_; }
  // The reader of the file since it was last read from its start: its
  // records and those skipped.
  const AdifReader& reader() const { return reader_; }
  // Every byte read from the log, each reading again from the start
  // included, and the times it was read again.
  std::uint64_t bytes_read() const { return bytes_read_; }
  std::uint64_t restarts() const { return restarts_; }

  // Looks at the name and the file now, and reads a step of what is new.
  void check(Clock::time_point now);

  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override;
  void on_ready(short, Clock::time_point now) override;

 private:
  // Looks at the name and the open file; sets behind_ when there is more to
  // read, starts over when the file is another or was rewritten.
  void look();
  // Reads at most step_bytes of what follows offset_.
  void read_step();
  // Forgets what was read and reads the open file from its start.
  void start_over();
  // True when the bytes before offset_ are those read there.
  bool tail_unchanged();
  void complain(const std::string& line);

  std::string path_;
  Events events_;
  Clock::duration interval_;
  Clock::time_point next_check_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t size_ = 0;            // at the last look, or at the end of the last read
  timespec modified_{};       // the same
  std::uint64_t offset_ = 0;  // the bytes of the open file read and fed
  bool behind_ = true;
  AdifReader reader_;
  std::uint64_t told_skipped_ = 0;
  std::string tail_;  // the last bytes before offset_
  std::vector<char> buffer_;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t restarts_ = 0;
  std::string last_complaint_;
};

}  // namespace zeq
