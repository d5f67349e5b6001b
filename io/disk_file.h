// Disk files as the programs see them: opened for reading, writing or
// appending, written straight through to the OS, read item by item by the disk
// rules. Names that differ only in the case of their letters find the same
// existing file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "item_reader.h"
#include "step_wait.h"
#include "task.h"

namespace zeq {

// `replace` writes a new file beside the named one and puts it in place
// only on commit(), so an interrupted writer leaves the old file as it was.
enum class FileMode { read, write, append, replace };

// The platform code for an errno value from open, read or write.
int error_code_for_errno(int errno_value);
// The same for a name that could not be opened or looked at: ENOENT is a
// missing file only when its directory is there, a missing path otherwise.
int error_code_for_name(int errno_value, const std::string& path);

// Ignores SIGXFSZ for the rest of the process, so that a write past the
// file-size limit (`ulimit -f`) fails with EFBIG, which is 61, as a full disk
// does, rather than ending the program with its terminal raw and a
// replacement file left behind. Called first thing by each program.
void let_file_size_limit_fail_writes();

// Opens /dev/null on each of standard input, output and error that the
// program was started without (closed descriptors 0-2), so that no file,
// pipe or socket the program opens later takes one of those numbers and
// gets its standard output or error written into it. Called first thing by
// each program, before anything is opened; a /dev/null that cannot be
// opened leaves the descriptor closed.
void open_missing_standard_descriptors();

// Who this program runs as, for a message that says who may not read a file
// or a device: "user NAME", or "uid N" where no name is known for the number.
std::string user_name();

// The path of an existing file or directory named `name` whatever the case of
// its letters (an exact match first, each directory of the path likewise);
// `name` as typed when none exists.
std::string find_name(std::string_view name);

// True when names `a` and `b` (as DiskFile::open takes them) open one file:
// the same existing file (device and inode, or the same device node) however
// the path reaches it (./, an absolute path, a symlink, a hard link), or,
// where neither exists yet, the same new name in the same directory.
bool names_one_file(std::string_view a, std::string_view b);

// True when `name` opens the file or device open on descriptor `fd`.
bool names_file_of(std::string_view name, int fd);

class DiskFile {
 public:
  // Opens `name` (no device names here). Read: must exist (53). Write:
  // creates or empties. Append: creates, or positions after the last byte.
  // Replace: a read-only existing file is 75, as writing it would be.
  // Fails with the mapped code; an empty name is 64. No open blocks: a FIFO
  // with no reader is 71, and a FIFO is read and written without waiting
  // (a read or write it cannot take now fails as the OS says).
  static DiskFile open(std::string_view name, FileMode mode, Where where = Where::current());
  // The same, awaiting a FIFO's other end through `wait`: until a writer has
  // written (or come and gone), or until a reader has opened it; a pending
  // F10 does not end that wait, Break does. A FIFO so opened is read and
  // written by the awaits of its callers (write_now, try_read_item and
  // try_at_end say when). `name` must outlive the await.
  static Task<DiskFile> open(std::string_view name, FileMode mode, StepWait& wait,
                             Where where = Where::current());

  DiskFile(DiskFile&& other) noexcept;
  DiskFile& operator=(DiskFile&& other) noexcept;
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  ~DiskFile();

  FileMode mode() const { return mode_; }
  // True when both are open on one regular file.
  bool same_file_as(const DiskFile& other) const;
  // True when this is open on a regular file that `path` (as the OS takes
  // it) leads to, or that descriptor `fd` is open on.
  bool is_named(std::string_view path) const;
  bool is_file_of(int fd) const;
  // Hands the bytes to the OS at once (over partial writes and EINTR); a
  // short write is 61; a read channel is 54.
  void write(std::string_view bytes, Where where = Where::current());
  // The same, awaiting room through `wait` where the file is a FIFO whose
  // reader is behind (`bytes` must outlive the await). Fails as write()
  // does (a FIFO whose reader has gone is 71).
  Task<> write(std::string_view bytes, StepWait& wait, Where where = Where::current());
  // True for a FIFO, whose reads and writes may have to be awaited.
  bool waits() const { return fifo_; }
  // How many bytes of the last write() reached the file, also when it failed.
  std::size_t last_written() const { return last_written_; }
  // CR LF.
  void write_line_end(Where where = Where::current());
  // The next item by the disk rules; the item that the end of the file cuts
  // off is returned too; 62 when no item is left; 54 unless opened for reading.
  std::string read_item(Where where = Where::current());
  // True when no unread byte is left or the next byte is Ctrl-Z.
  bool at_end(Where where = Where::current());
  // The same, awaiting through `wait` a FIFO's writer that has not written
  // them yet.
  Task<std::string> read_item(StepWait& wait, Where where = Where::current());
  Task<bool> at_end(StepWait& wait, Where where = Where::current());
  // For a file opened to append: opens its name again (created if it is no
  // longer there, by the rules of open) and writes there from now on, as a
  // log rotated by renaming must. A FIFO or a device stays as it is. Fails
  // with open's code (it never waits: a FIFO put in its place with no reader
  // is 71), the file still written where it was; 54 for a file not opened
  // to append.
  void reopen(Where where = Where::current());
  // Closes the file; a replacement not committed is thrown away.
  void close();
  // For a replacement: syncs the new file and renames it over the old one,
  // keeping the old one's permissions. Fails with the mapped code.
  void commit(Where where = Where::current());

 private:
  DiskFile(int fd, FileMode mode);
  static DiskFile open_replacement(const std::string& path, Where where);
  // The descriptor of `path` opened in `mode` without blocking; -1 with
  // `needs_reader` for a FIFO that has no reader yet.
  static int open_now(const std::string& path, FileMode mode, bool& needs_reader, Where where);
  // The file open on `fd`, made blocking unless it is a FIFO.
  static DiskFile opened(int fd, std::string_view name, FileMode mode, Where where);
  // read_item() and at_end() that, with `may_wait`, give nothing where a
  // FIFO has no byte for them yet: the caller awaits the descriptor and
  // asks again, and the answer goes on from where it stopped.
  std::optional<std::string> try_read_item(bool may_wait, Where where);
  std::optional<bool> try_at_end(bool may_wait, Where where);
  // Writes as much of `bytes` as the file takes now (a FIFO: what it has
  // room for), counted in last_written_; false when some is left.
  bool write_now(std::string_view bytes, Where where);
  enum class Filled { got, end, later };
  Filled fill(bool may_wait, Where where);
  int fd_ = -1;
  FileMode mode_ = FileMode::read;
  bool fifo_ = false;  // kept non-blocking: its reads and writes are awaited
  ItemReader reader_{ItemRules::disk};
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  std::string temp_path_;   // replace: the new file being written
  std::string final_path_;  // replace: the name it takes on commit
  std::string name_;        // append: the name opened, for reopen
  std::size_t last_written_ = 0;
};

}  // namespace zeq
