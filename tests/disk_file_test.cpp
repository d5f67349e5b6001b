// Tests of disk files on a real file system: reading items by the disk rules
// up to the end (physical or Ctrl-Z), writing straight through, the open
// modes and their failures, errno codes, and names found whatever their case.
#include "disk_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "test_support.h"

namespace zeq {
namespace {

namespace fs = std::filesystem;
using Items = std::vector<std::string>;
using test::run_now;

// A fresh directory per test, removed afterwards.
class DiskFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
  }

  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::set<std::string> listing(const std::string& sub = "") const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(sub.empty() ? dir_ : path(sub))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  e2e::TempDir scratch_;
  std::string dir_ = scratch_.path();
};

// Runs the body with the working directory moved to `dir`, and moves back.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// The Error that `body` raises, if any.
std::optional<Error> error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e;
  }
  return std::nullopt;
}

// The code of the Error that `body` raises; 0 when it raises none.
int code_of(const std::function<void()>& body) {
  std::optional<Error> error = error_of(body);
  return error ? error->code() : 0;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  Items items;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadsItems : public DiskFileTest, public ::testing::WithParamInterface<ReadCase> {};

// Every item is announced by at_end() being false; after the last one the
// file is at its end, and it stays there: each further read is 62.
TEST_P(ReadsItems, ThenEnds) {
  put("in.txt", GetParam().bytes);
  DiskFile file = DiskFile::open(path("in.txt"), FileMode::read);
  for (const std::string& expected : GetParam().items) {
    ASSERT_FALSE(file.at_end()) << "before " << expected;
    EXPECT_EQ(file.read_item(), expected);
  }
  EXPECT_TRUE(file.at_end());
  EXPECT_EQ(code_of([&] { file.read_item(); }), err::past_end);
  EXPECT_EQ(code_of([&] { file.read_item(); }), err::past_end);
  EXPECT_TRUE(file.at_end());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadsItems,
    ::testing::Values(ReadCase{"Empty", "", {}}, ReadCase{"OnlyCtrlZ", "\x1A", {}},
                      ReadCase{"CommasAndCrLf", "A,B\r\nC\r\n", {"A", "B", "C"}},
                      ReadCase{"EachLineEndForm", "A\n\rB\rC\nD\r\n", {"A", "B", "C", "D"}},
                      ReadCase{"BlankLineIsEmptyItem", "A\r\n\r\nB\r\n", {"A", "", "B"}},
                      ReadCase{"BlankLastLine", "A\r\n\r\n", {"A", ""}},
                      ReadCase{"UnterminatedLastLine", "A\r\nB", {"A", "B"}},
                      ReadCase{"CtrlZAfterLineEnd",
                               "A\r\n\x1A"
                               "B\r\n",
                               {"A"}},
                      ReadCase{"CtrlZCutsAnItem",
                               "A,BC\x1A"
                               "D\r\n",
                               {"A", "BC"}},
                      ReadCase{
                          "QuoteSpansCommaAndLineEnd", "\"q,1\r\n2\",3\r\n", {"q,1\r\n2", "3"}},
                      ReadCase{"StrayByteAfterQuoteKept", "\"x\"y\r\n", {"x", "y"}},
                      ReadCase{"UnclosedQuoteAtEnd", "\"open,", {"open,"}},
                      ReadCase{"BinaryBytesAreData",
                               std::string("\x01\xFF\0z\r\n", 5),
                               {std::string("\x01\xFF\0z", 4)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The end test consumes only line-end tails: blanks still count as unread,
// and reading them meets the end with no item begun.
TEST_F(DiskFileTest, TrailingBlanksAreNotTheEnd) {
  put("in.txt", "A\r\n   ");
  DiskFile file = DiskFile::open(path("in.txt"), FileMode::read);
  EXPECT_EQ(file.read_item(), "A");
  EXPECT_FALSE(file.at_end());
  EXPECT_EQ(code_of([&] { file.read_item(); }), err::past_end);
  EXPECT_TRUE(file.at_end());
}

// Line ends and items that straddle the read chunks of the file.
TEST_F(DiskFileTest, LongFilesReadWhole) {
  for (std::size_t tail = 5; tail < 30; ++tail) {
    std::string bytes;
    Items expected;
    for (int i = 0; i < 40; ++i) {
      bytes += std::string(100, 'a') + "\r\n";
      expected.push_back(std::string(100, 'a'));
    }
    for (int i = 0; i < 3000; ++i) {
      std::string item = std::string(tail + i % 7, 'b') + std::to_string(i);
      bytes += item + (i % 2 ? "\r\n" : "\n\r");
      expected.push_back(item);
    }
    bytes += "END";
    expected.push_back("END");
    put("long.txt", bytes);

    DiskFile file = DiskFile::open(path("long.txt"), FileMode::read);
    Items got;
    while (!file.at_end()) got.push_back(file.read_item());
    ASSERT_EQ(got, expected) << "tail " << tail;
  }
}

TEST_F(DiskFileTest, WriteHandsEveryByteOverAtOnce) {
  put("out.txt", "old contents\r\n");
  DiskFile file = DiskFile::open(path("out.txt"), FileMode::write);
  EXPECT_EQ(file.mode(), FileMode::write);
  EXPECT_EQ(get("out.txt"), "");
  file.write("abc,");
  EXPECT_EQ(get("out.txt"), "abc,");
  file.write_line_end();
  EXPECT_EQ(get("out.txt"), "abc,\r\n");
  file.write(std::string(100000, 'z'));
  EXPECT_EQ(get("out.txt").size(), 100006u);
}

TEST_F(DiskFileTest, WriteCreatesAFile) {
  {
    DiskFile file = DiskFile::open(path("new.txt"), FileMode::write);
    file.write("N");
    file.write_line_end();
  }
  EXPECT_EQ(get("new.txt"), "N\r\n");
  struct stat st;
  ASSERT_EQ(::stat(path("new.txt").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(DiskFileTest, AppendCreatesOrExtends) {
  struct Case {
    const char* before;  // nullptr: no such file yet
    const char* after;
  };
  const Case cases[] = {
      {nullptr, "B\r\n"},
      {"", "B\r\n"},
      {"A\r\n", "A\r\nB\r\n"},
      // A Ctrl-Z already there stays, and the new text follows it.
      {"A\r\n\x1A",
       "A\r\n\x1A"
       "B\r\n"},
  };
  for (const Case& c : cases) {
    fs::remove(path("log.txt"));
    if (c.before) put("log.txt", c.before);
    {
      DiskFile file = DiskFile::open(path("log.txt"), FileMode::append);
      EXPECT_EQ(file.mode(), FileMode::append);
      file.write("B");
      file.write_line_end();
    }
    EXPECT_EQ(get("log.txt"), c.after) << (c.before ? c.before : "(none)");
  }
  // What follows the Ctrl-Z is never read back.
  DiskFile file = DiskFile::open(path("log.txt"), FileMode::read);
  EXPECT_EQ(file.read_item(), "A");
  EXPECT_TRUE(file.at_end());
  EXPECT_EQ(code_of([&] { file.read_item(); }), err::past_end);
}

// A log rotated by renaming: reopen writes to a new file of the old name,
// and the two files together hold every byte, in order.
TEST_F(DiskFileTest, ReopenWritesToANewFileOfTheSameName) {
  DiskFile log = DiskFile::open(path("spots.log"), FileMode::append);
  log.write("one\r\n");
  fs::rename(path("spots.log"), path("spots.log.1"));
  log.write("two\r\n");  // still the renamed file until the reopen
  log.reopen();
  log.write("three\r\n");
  EXPECT_EQ(get("spots.log.1"), "one\r\ntwo\r\n");
  EXPECT_EQ(get("spots.log"), "three\r\n");
  EXPECT_EQ(log.mode(), FileMode::append);
  // Without a rename the same file goes on.
  log.reopen();
  log.write("four\r\n");
  EXPECT_EQ(get("spots.log"), "three\r\nfour\r\n");
  // A moved-from file keeps no name, and the one it moved to reopens.
  DiskFile moved = std::move(log);
  moved.reopen();
  moved.write("five\r\n");
  EXPECT_EQ(get("spots.log"), "three\r\nfour\r\nfive\r\n");
}

// A reopen that fails leaves the log where it was, with the open's code.
TEST_F(DiskFileTest, ReopenThatFailsKeepsTheOldFile) {
  fs::create_directory(path("logs"));
  DiskFile log = DiskFile::open(path("logs/all.log"), FileMode::append);
  log.write("a");
  fs::rename(path("logs"), path("old"));
  EXPECT_EQ(code_of([&] { log.reopen(); }), err::path_not_found);
  log.write("b");
  EXPECT_EQ(get("old/all.log"), "ab");
  // A read-only file of the name is refused as open refuses it.
  fs::create_directory(path("logs"));
  put("logs/all.log", "");
  ::chmod(path("logs/all.log").c_str(), 0444);
  EXPECT_EQ(code_of([&] { log.reopen(); }), err::access_denied);
  log.write("c");
  EXPECT_EQ(get("old/all.log"), "abc");
  // Only a file opened to append has a name to reopen.
  put("x.txt", "");
  DiskFile written = DiskFile::open(path("x.txt"), FileMode::write);
  EXPECT_EQ(code_of([&] { written.reopen(); }), err::bad_mode);
  DiskFile read = DiskFile::open(path("x.txt"), FileMode::read);
  EXPECT_EQ(code_of([&] { read.reopen(); }), err::bad_mode);
}

// A device log (not a regular file) is not reopened: there is nothing to rotate.
TEST_F(DiskFileTest, ReopenLeavesADeviceAsItIs) {
  DiskFile null = DiskFile::open("/dev/null", FileMode::append);
  null.reopen();
  null.write("x");
}

// A file that its permissions keep from being read is 75 with the cause
// that says so, naming who may not read it.
TEST_F(DiskFileTest, UnreadableFileSaysWhoCannotReadIt) {
  put("secret.cfg", "x\r\n");
  ::chmod(path("secret.cfg").c_str(), 0);
  const std::string name = path("secret.cfg");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root reads anything, so the open runs without privileges.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    const std::string expected_who =
        geteuid() == 65534
            ? std::string("user ") + (getpwuid(65534) ? getpwuid(65534)->pw_name : "")
            : "";
    try {
      DiskFile::open(name, FileMode::read);
    } catch (const Error& error) {
      if (error.code() != err::access_denied) _exit(2);
      if (error.cause().kind != Cause::Kind::not_readable) _exit(3);
      if (!expected_who.empty() && error.cause().who != expected_who) _exit(4);
      if (!error.cause().who.starts_with("user ") && !error.cause().who.starts_with("uid ")) {
        _exit(5);
      }
      _exit(0);
    }
    _exit(6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DiskFileTest, OpenFailures) {
  put("plain.txt", "x\r\n");
  fs::create_directory(path("sub"));
  struct Case {
    std::string name;
    FileMode mode;
    int code;
  };
  const std::string long_name(NAME_MAX + 10, 'n');
  const Case cases[] = {
      {"", FileMode::read, err::bad_name},
      {"", FileMode::write, err::bad_name},
      {"", FileMode::append, err::bad_name},
      {path("missing.txt"), FileMode::read, err::file_not_found},
      {path("sub/missing.txt"), FileMode::read, err::file_not_found},
      {path("nodir/f.txt"), FileMode::read, err::path_not_found},
      {path("nodir/f.txt"), FileMode::write, err::path_not_found},
      {path("nodir/f.txt"), FileMode::append, err::path_not_found},
      {path("nodir/deeper/f.txt"), FileMode::append, err::path_not_found},
      {path("plain.txt/f.txt"), FileMode::read, err::path_not_found},
      {path("plain.txt/f.txt"), FileMode::write, err::path_not_found},
      {path("sub"), FileMode::read, err::access_denied},
      {path("sub"), FileMode::write, err::access_denied},
      {path("sub"), FileMode::append, err::access_denied},
      {path(long_name), FileMode::write, err::bad_name},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of([&] { DiskFile::open(c.name, c.mode); }), c.code)
        << "'" << c.name << "' mode " << static_cast<int>(c.mode);
  }
  // Nothing was created by the failed opens.
  EXPECT_EQ(listing(), (std::set<std::string>{"plain.txt", "sub"}));
}

TEST_F(DiskFileTest, ErrorsCarryTheLineOfTheCall) {
  unsigned line = 0;
  std::optional<Error> error = error_of([&] {
    line = __LINE__ + 1;
    DiskFile::open(path("missing.txt"), FileMode::read);
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), err::file_not_found);
  EXPECT_EQ(error->location(), line);

  put("in.txt", "");
  DiskFile file = DiskFile::open(path("in.txt"), FileMode::read);
  error = error_of([&] {
    line = __LINE__ + 1;
    file.read_item();
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), err::past_end);
  EXPECT_EQ(error->location(), line);
}

TEST_F(DiskFileTest, WriteOnAFullDeviceIs61) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  DiskFile file = DiskFile::open("/dev/full", FileMode::write);
  EXPECT_EQ(code_of([&] { file.write("x"); }), err::disk_full);
  EXPECT_EQ(code_of([&] { file.write_line_end(); }), err::disk_full);
}

TEST_F(DiskFileTest, OperationsOutsideTheirMode) {
  put("f.txt", "A\r\n");
  DiskFile reading = DiskFile::open(path("f.txt"), FileMode::read);
  EXPECT_EQ(code_of([&] { reading.write("x"); }), err::bad_mode);
  EXPECT_EQ(code_of([&] { reading.write_line_end(); }), err::bad_mode);
  for (FileMode mode : {FileMode::write, FileMode::append}) {
    DiskFile writing = DiskFile::open(path("g.txt"), mode);
    EXPECT_EQ(code_of([&] { writing.read_item(); }), err::bad_mode);
    EXPECT_EQ(code_of([&] { writing.at_end(); }), err::bad_mode);
  }
  EXPECT_EQ(get("f.txt"), "A\r\n");
  EXPECT_EQ(reading.read_item(), "A");

  reading.close();
  reading.close();  // a second close is harmless
  EXPECT_EQ(code_of([&] { reading.read_item(); }), err::not_open);
  EXPECT_EQ(code_of([&] { reading.at_end(); }), err::not_open);
}

TEST_F(DiskFileTest, MovedFileKeepsItsPlace) {
  put("f.txt", "A,B,C\r\n");
  DiskFile first = DiskFile::open(path("f.txt"), FileMode::read);
  EXPECT_EQ(first.read_item(), "A");
  DiskFile second = std::move(first);
  EXPECT_EQ(second.read_item(), "B");
  EXPECT_EQ(code_of([&] { first.read_item(); }), err::not_open);

  put("g.txt", "G\r\n");
  DiskFile other = DiskFile::open(path("g.txt"), FileMode::read);
  other = std::move(second);
  EXPECT_EQ(other.read_item(), "C");
  EXPECT_TRUE(other.at_end());
}

TEST(ErrorCodeForErrno, Table) {
  struct Case {
    int errno_value;
    int code;
  };
  const Case cases[] = {
      {ENOENT, err::file_not_found}, {ENOTDIR, err::path_not_found}, {EACCES, err::access_denied},
      {EPERM, err::access_denied},   {EISDIR, err::access_denied},   {EROFS, err::write_protected},
      {ENOSPC, err::disk_full},      {EDQUOT, err::disk_full},       {EMFILE, err::too_many_files},
      {ENFILE, err::too_many_files}, {EIO, err::media_error},        {ENXIO, err::not_ready},
      {ENODEV, err::not_ready},      {EAGAIN, err::not_ready},       {ENAMETOOLONG, err::bad_name},
      {ENOMEM, err::out_of_room},    {EPROTO, err::media_error},     {EINVAL, err::media_error},
      {EPIPE, err::not_ready},       {EFBIG, err::disk_full},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_code_for_errno(c.errno_value), c.code) << std::strerror(c.errno_value);
  }
}

TEST_F(DiskFileTest, FindNameWhateverTheCase) {
  put("ZEQ-MON.CFG", "1\r\n");
  fs::create_directory(path("Logs"));
  put("Logs/Spots.TXT", "");
  fs::create_directory(path("Both"));
  put("Both/ab.txt", "");
  put("Both/AB.TXT", "");

  InDirectory here(dir_);
  struct Case {
    std::string name;
    std::string found;
  };
  const Case cases[] = {
      {"ZEQ-MON.CFG", "ZEQ-MON.CFG"},
      {"zeq-mon.cfg", "ZEQ-MON.CFG"},
      {"Zeq-Mon.Cfg", "ZEQ-MON.CFG"},
      {"logs/spots.txt", "Logs/Spots.TXT"},
      {"LOGS/SPOTS.TXT", "Logs/Spots.TXT"},
      {"./logs/../LOGS/spots.txt", "./Logs/../Logs/Spots.TXT"},
      {"logs/new.Txt", "Logs/new.Txt"},
      {"logs", "Logs"},
      // An exact match wins over another spelling.
      {"Both/ab.txt", "Both/ab.txt"},
      {"both/AB.TXT", "Both/AB.TXT"},
      // Nothing exists: the name is kept as typed, down to the end.
      {"New.Cfg", "New.Cfg"},
      {"NoDir/Logs/spots.txt", "NoDir/Logs/spots.txt"},
      // Only a to z fold; other bytes must match exactly.
      {"ZEQ_MON.CFG", "ZEQ_MON.CFG"},
      {"", ""},
      {dir_ + "/logs/SPOTS.txt", dir_ + "/Logs/Spots.TXT"},
      {dir_ + "//logs/", dir_ + "//Logs/"},
  };
  for (const Case& c : cases) EXPECT_EQ(find_name(c.name), c.found) << c.name;
  // Several other spellings: the same one is taken every time.
  EXPECT_EQ(find_name("Both/Ab.txt"), "Both/AB.TXT");
}

// What two names open, not how they are spelt: one file through every path
// to it, and for names that exist nowhere yet, one new name in one directory.
TEST_F(DiskFileTest, NamesOneFileComparesWhatTheNamesOpen) {
  put("A.LOG", "");
  put("B.LOG", "");
  fs::create_directory(path("Logs"));
  fs::create_symlink("A.LOG", path("LINK.LOG"));
  fs::create_symlink("NEW.LOG", path("DANGLING.LOG"));
  fs::create_hard_link(path("A.LOG"), path("Logs/HARD.LOG"));
  InDirectory here(dir_);
  struct Case {
    std::string a, b;
    bool one;
  };
  const Case cases[] = {
      {"A.LOG", "./A.LOG", true},
      {"A.LOG", "a.log", true},
      {"A.LOG", dir_ + "/A.LOG", true},
      {"A.LOG", "LINK.LOG", true},
      {"A.LOG", "logs/hard.log", true},
      {"A.LOG", "Logs/../A.LOG", true},
      {"A.LOG", "B.LOG", false},
      {"A.LOG", "C.LOG", false},
      // Neither exists yet.
      {"C.LOG", "./c.log", true},
      {"C.LOG", "Logs/C.LOG", false},
      {"C.LOG", "D.LOG", false},
      {"NoDir/C.LOG", "C.LOG", false},
      // Where only one of them is there, they are two files for now.
      {"A.LOG", "Logs/A.LOG", false},
      {"/dev/null", "/dev/null", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_one_file(c.a, c.b), c.one) << c.a << " and " << c.b;
    EXPECT_EQ(names_one_file(c.b, c.a), c.one) << c.b << " and " << c.a;
  }
  const int fd = ::open("A.LOG", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(names_file_of("LINK.LOG", fd));
  EXPECT_TRUE(names_file_of("logs/hard.log", fd));
  EXPECT_FALSE(names_file_of("B.LOG", fd));
  EXPECT_FALSE(names_file_of("DANGLING.LOG", fd));
  ::close(fd);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_TRUE(names_file_of("/dev/null", null));
  EXPECT_FALSE(names_file_of("A.LOG", null));
  ::close(null);
}

TEST_F(DiskFileTest, OpenUsesTheExistingFileWhateverTheCase) {
  put("ZEQ-MON.CFG", "9600,1\r\n");
  fs::create_directory(path("Logs"));
  InDirectory here(dir_);

  DiskFile cfg = DiskFile::open("zeq-mon.cfg", FileMode::read);
  EXPECT_EQ(cfg.read_item(), "9600");
  EXPECT_EQ(cfg.read_item(), "1");
  cfg.close();

  DiskFile rewritten = DiskFile::open("Zeq-Mon.Cfg", FileMode::write);
  rewritten.write("2400");
  rewritten.close();
  EXPECT_EQ(get("ZEQ-MON.CFG"), "2400");

  DiskFile appended = DiskFile::open("zeq-mon.CFG", FileMode::append);
  appended.write_line_end();
  appended.close();
  EXPECT_EQ(get("ZEQ-MON.CFG"), "2400\r\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"ZEQ-MON.CFG", "Logs"}));

  // A new file gets its name as typed, in the directory found.
  DiskFile fresh = DiskFile::open("logs/Dx-Spots.Log", FileMode::append);
  fresh.write("x");
  fresh.close();
  EXPECT_EQ(listing("Logs"), (std::set<std::string>{"Dx-Spots.Log"}));
  EXPECT_EQ(get("Logs/Dx-Spots.Log"), "x");
}

// FIFOs: no open blocks, and a FIFO's waits go through the wait it was given.
class FifoTest : public DiskFileTest {
 protected:
  void SetUp() override {
    DiskFileTest::SetUp();
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    // A write to a pipe without a reader fails with EPIPE, as in the programs.
    previous_ = ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    ::signal(SIGPIPE, previous_);
    DiskFileTest::TearDown();
  }
  // A wait that polls for real and counts its calls; `before` runs first.
  struct CountingWait : StepWait {
    Task<bool> wait(int fd, short events, Clock::time_point,
                    const std::function<bool()>&) override {
      ++waits;
      if (before) before();
      pollfd p{fd, events, 0};
      EXPECT_EQ(::poll(&p, 1, 10000), 1);
      co_return true;
    }
    std::function<void()> before;
    int waits = 0;
  };
  StepWait& counting_wait(std::function<void()> before = {}) {
    wait_.before = std::move(before);
    return wait_;
  }
  CountingWait wait_;
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(FifoTest, WithoutAReaderAndNoWaitAnOpenForWritingIs71AtOnce) {
  for (FileMode mode : {FileMode::append, FileMode::write}) {
    EXPECT_EQ(code_of([&] { DiskFile::open(path("pipe"), mode); }), err::not_ready);
  }
}

// The open waits, through the wait given, until a reader comes; then it
// writes straight through.
TEST_F(FifoTest, AnOpenForWritingWaitsForItsReader) {
  int reader = -1;
  const std::string pipe = path("pipe");
  DiskFile file = run_now(DiskFile::open(
      pipe, FileMode::append,
      counting_wait([&] { reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); })));
  ASSERT_GE(reader, 0);
  EXPECT_EQ(wait_.waits, 1);
  file.write("spot");
  file.write_line_end();
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 6);
  EXPECT_STREQ(got, "spot\r\n");
  // The reader goes: the next write is 71, not a signal.
  ::close(reader);
  EXPECT_EQ(code_of([&] { file.write("more"); }), err::not_ready);
}

// A reader that is behind: a write bigger than the pipe holds awaits room,
// as often as it has to, and every byte arrives in order; the file's own
// write, which has no wait to go through, fails as the OS says instead.
TEST_F(FifoTest, AWriteToAReaderThatIsBehindAwaitsRoomAndLosesNothing) {
  const std::string pipe = path("pipe");
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  DiskFile file = DiskFile::open(pipe, FileMode::append);
  std::string bytes(300 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  std::string got;
  // Each wait, the reader takes what is there: the room the write awaits.
  counting_wait([&] {
    char chunk[65536];
    for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) {
      got.append(chunk, static_cast<std::size_t>(n));
    }
  });
  run_now(file.write(bytes, wait_));
  EXPECT_GE(wait_.waits, 2);
  EXPECT_EQ(file.last_written(), bytes.size());
  char chunk[65536];
  for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) {
    got.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
  EXPECT_EQ(code_of([&] { file.write(bytes); }), error_code_for_errno(EAGAIN));
  ::close(reader);
}

// Break during the wait for a reader: the exception goes through, the open
// is undone, and the FIFO has neither reader nor writer left behind.
TEST_F(FifoTest, BreakDuringTheWaitForAReaderLeavesNothingOpen) {
  struct Break {};
  struct BreakingWait : StepWait {
    Task<bool> wait(int, short, Clock::time_point, const std::function<bool()>&) override {
      throw Break{};
    }
  } breaking;
  const std::string pipe = path("pipe");
  EXPECT_THROW(run_now(DiskFile::open(pipe, FileMode::append, breaking)), Break);
  // With a writer still holding it, this non-blocking reader would see no end.
  const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  char byte;
  errno = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0) << std::strerror(errno);
  ::close(reader);
}

// An open for reading returns at once and waits until a writer has
// written; the reads wait for the rest, and the writer's close ends it.
TEST_F(FifoTest, AnOpenForReadingWaitsForItsWriterAndReadsAllItWrites) {
  int writer = -1;
  const std::string pipe = path("pipe");
  DiskFile file = run_now(DiskFile::open(pipe, FileMode::read, counting_wait([&] {
                                           if (writer >= 0) {
                                             EXPECT_EQ(::write(writer, "B\r\n", 3), 3);
                                             ::close(writer);
                                             return;
                                           }
                                           writer = ::open(path("pipe").c_str(),
                                                           O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                                           ASSERT_GE(writer, 0);
                                           EXPECT_EQ(::write(writer, "A,", 2), 2);
                                         })));
  EXPECT_EQ(run_now(file.read_item(wait_)), "A");
  EXPECT_EQ(run_now(file.read_item(wait_)), "B");
  EXPECT_TRUE(run_now(file.at_end(wait_)));
  EXPECT_EQ(wait_.waits, 2);
}

}  // namespace
}  // namespace zeq
