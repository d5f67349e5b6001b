// Replacement files: the new contents appear only on commit, an abandoned
// replacement leaves the old file, a read-only file is refused (in every
// writing mode, for root as well).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "disk_file.h"

namespace zeq {
namespace {

class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zeq-replace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/ZEQ-MON.CFG";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  void put(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string get() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  int entries() const {
    int count = 0;
    DIR* dir = opendir(dir_.c_str());
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
  }

  std::string dir_, path_;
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
  const std::string lower = dir_ + "/zeq-mon.cfg";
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
    DiskFile::open(dir_ + "/nowhere/ZEQ-MON.CFG", FileMode::replace);
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), err::path_not_found);
  }
}

}  // namespace
}  // namespace zeq
