// Replacement files: the new contents appear only on commit, an abandoned
// replacement leaves the old file, a read-only file is refused (in every
// writing mode, for root as well), a read-only file system is write-protected,
// and the new file keeps the old one's mode, owner and group.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "disk_file.h"
#include "harness.h"

namespace zeq {
namespace {

class ReplaceFile : public testing::Test {
 protected:
  void put(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string get() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  int entries() const {
    int count = 0;
    DIR* dir = opendir(dir_.path().c_str());
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
  }

  e2e::TempDir dir_;
  std::string path_ = dir_ / "ZEQ-MON.CFG";
};

TEST_F(ReplaceFile, NewContentsOnlyOnCommit) {
  put("old\r\n");
  DiskFile file = DiskFile::open(path_, FileMode::replace);
  file.write("new");
  file.write_line_end();
  EXPECT_EQ(get(), "old\r\n");
  file.commit();
  EXPECT_EQ(get(), "new\r\n");
  EXPECT_EQ(entries(), 1);
}

TEST_F(ReplaceFile, AbandonedReplacementLeavesOldFile) {
  put("old\r\n");
  {
    DiskFile file = DiskFile::open(path_, FileMode::replace);
    file.write("half");
  }
  EXPECT_EQ(get(), "old\r\n");
  EXPECT_EQ(entries(), 1);
}

TEST_F(ReplaceFile, CreatesMissingFileAndKeepsPermissions) {
  {
    DiskFile file = DiskFile::open(path_, FileMode::replace);
    file.write("x");
    file.commit();
  }
  EXPECT_EQ(get(), "x");
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  DiskFile file = DiskFile::open(path_, FileMode::replace);
  file.commit();
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ReplaceFile, ExistingNameInOtherCaseIsKept) {
  const std::string lower = dir_ / "zeq-mon.cfg";
  std::ofstream(lower) << "old";
  DiskFile file = DiskFile::open(path_, FileMode::replace);
  file.write("new");
  file.commit();
  std::ifstream in(lower);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "new");
  EXPECT_EQ(entries(), 1);
}

// A name that is a symbolic link: the link's target gets the new contents
// and the link stays, whether it leads to a file beside it, to one in
// another directory through a chain of links, or to nothing yet. No new
// file is left beside the link or the target.
TEST_F(ReplaceFile, ThroughASymbolicLinkTheTargetIsReplacedAndTheLinkStays) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it holds
    std::string target;                                      // the file written
    bool target_exists;
  };
  const std::string other = dir_ / "answers";
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  const Case cases[] = {
      {"a relative link", {{"ZEQ-MON.CFG", "real.cfg"}}, dir_ / "real.cfg", true},
      {"a chain into another directory",
       {{"ZEQ-MON.CFG", "answers/step"}, {"answers/step", other + "/station.cfg"}},
       other + "/station.cfg",
       true},
      {"a link to nothing yet", {{"ZEQ-MON.CFG", "answers/new.cfg"}}, other + "/new.cfg", false},
  };
  for (const Case& c : cases) {
    for (const auto& [name, holds] : c.links) {
      const std::string at = dir_ / name;
      ::unlink(at.c_str());
      ASSERT_EQ(::symlink(holds.c_str(), at.c_str()), 0) << c.what;
    }
    ::unlink(c.target.c_str());
    if (c.target_exists) std::ofstream(c.target, std::ios::binary) << "old\r\n";
    DiskFile file = DiskFile::open(path_, FileMode::replace);
    file.write("new");
    file.commit();
    for (const auto& [name, holds] : c.links) {
      struct stat st;
      ASSERT_EQ(::lstat((dir_ / name).c_str(), &st), 0) << c.what;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": " << name;
    }
    std::ifstream in(c.target, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "new") << c.what;
    EXPECT_EQ(get(), "new") << c.what;
    for (const std::string& folder : {dir_.path(), other}) {
      DIR* d = opendir(folder.c_str());
      while (dirent* entry = readdir(d)) {
        EXPECT_EQ(std::string(entry->d_name).find(".new-"), std::string::npos) << c.what;
      }
      closedir(d);
    }
  }
}

// A chain of links that leads round in a circle is refused, and nothing is written.
TEST_F(ReplaceFile, ACircleOfLinksIsRefused) {
  ASSERT_EQ(::symlink("other", path_.c_str()), 0);
  ASSERT_EQ(::symlink("ZEQ-MON.CFG", (dir_ / "other").c_str()), 0);
  EXPECT_THROW(DiskFile::open(path_, FileMode::replace), Error);
  EXPECT_EQ(entries(), 2);
}

TEST_F(ReplaceFile, ReadOnlyFileIsRefused) {
  put("old");
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  try {
    DiskFile::open(path_, FileMode::replace);
    FAIL() << "opened a read-only file";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), err::access_denied);
  }
  EXPECT_EQ(get(), "old");
  EXPECT_EQ(entries(), 1);
}

TEST_F(ReplaceFile, ReadOnlyFileIsRefusedForWriteAndAppendToo) {
  put("old");
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  for (FileMode mode : {FileMode::write, FileMode::append}) {
    try {
      DiskFile::open(path_, mode);
      FAIL() << "opened a read-only file";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), err::access_denied);
    }
  }
  EXPECT_EQ(get(), "old");
  // Reading it is still fine.
  DiskFile file = DiskFile::open(path_, FileMode::read);
  EXPECT_EQ(file.read_item(), "old");
}

TEST_F(ReplaceFile, MissingDirectoryIsPathNotFound) {
  try {
    DiskFile::open(dir_ / "nowhere/ZEQ-MON.CFG", FileMode::replace);
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), err::path_not_found);
  }
}

TEST_F(ReplaceFile, KeepsTheOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  put("old\r\n");
  ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  DiskFile file = DiskFile::open(path_, FileMode::replace);
  file.write("new");
  file.commit();
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(get(), "new");
}

// The code DiskFile::open(name, mode) fails with, or 0, in a child whose own
// mount namespace has `dir` as a tmpfs that holds `name` (with "old" in it
// unless `name` is empty) and is then remounted read-only; 100 + errno of a
// step that cannot be done there (the test then skips).
int code_on_read_only_mount(const std::string& dir, const std::string& name, FileMode mode) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(100 + errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(100 + errno);
    if (mount("zeq-test", dir.c_str(), "tmpfs", 0, "size=64k") != 0) _exit(100 + errno);
    if (!name.empty()) std::ofstream(dir + "/" + name) << "old";
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      _exit(100 + errno);
    }
    try {
      DiskFile file = DiskFile::open(dir + "/ZEQ-MON.CFG", mode);
      file.write("new");
      if (mode == FileMode::replace) file.commit();
    } catch (const Error& error) {
      _exit(error.code());
    }
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ReplaceFile, AReadOnlyFileSystemIsWriteProtected) {
  struct Case {
    const char* label;
    std::string existing;  // the file there before, "" for none
    FileMode mode;
  };
  const Case cases[] = {
      {"ReplaceAnExistingFile", "ZEQ-MON.CFG", FileMode::replace},
      {"ReplaceAnExistingFileInOtherCase", "zeq-mon.cfg", FileMode::replace},
      {"CreateByReplace", "", FileMode::replace},
      {"AppendToAnExistingFile", "ZEQ-MON.CFG", FileMode::append},
      {"Write", "", FileMode::write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int code = code_on_read_only_mount(dir_.path(), c.existing, c.mode);
    if (code > 100) GTEST_SKIP() << "no read-only mount here: " << strerror(code - 100);
    EXPECT_EQ(code, err::write_protected);
  }
  EXPECT_EQ(entries(), 0) << "the mounts were the child's own";
}

}  // namespace
}  // namespace zeq
