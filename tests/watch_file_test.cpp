// The watch list's file on the loop: faults at start are errors about the
// file; a change (in place, by rename, same size) is read within the check
// interval; a file that turns bad or goes away keeps the rules in use and is
// told of once.
#include "watch_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error_words.h"
#include "harness.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;
using e2e::TempDir;
using e2e::write_file;

int start_error(const std::string& path, Subject* subject = nullptr) {
  try {
    WatchFile watch(path, nullptr);
  } catch (const Error& error) {
    if (subject) *subject = error.subject();
    return error.code();
  }
  return -1;
}

TEST(WatchFile, FaultsAtStartAreErrorsAboutTheFile) {
  TempDir dir;
  Subject subject;
  EXPECT_EQ(start_error(dir / "none.txt", &subject), err::file_not_found);
  EXPECT_EQ(subject, (Subject{Subject::Kind::file, dir / "none.txt"}));
  EXPECT_EQ(start_error(dir / "no/such/dir.txt"), err::path_not_found);
  EXPECT_EQ(start_error(dir.path()), err::watch_not_a_file);
  write_file(dir / "bad.txt", "VP8*\n3Y0J 11m\n");
  EXPECT_EQ(start_error(dir / "bad.txt", &subject), err::watch_unknown_band);
  EXPECT_EQ(subject, (Subject{Subject::Kind::file, dir / "bad.txt", 0, 2}));
  if (::geteuid() != 0) {
    write_file(dir / "locked.txt", "VP8*\n");
    ASSERT_EQ(::chmod((dir / "locked.txt").c_str(), 0), 0);
    EXPECT_EQ(start_error(dir / "locked.txt"), err::access_denied);
  }
}

// Only a regular file is read, and /dev/null as an empty list; a FIFO or a
// device is refused by its type, never opened, so no read waits on it.
TEST(WatchFile, OnlyRegularFilesAndDevNullAreRead) {
  WatchFile none("/dev/null", nullptr);
  EXPECT_TRUE(none.list().rules().empty());
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  Subject subject;
  for (const char* path : {"/dev/zero", "/dev/tty"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(start_error(path, &subject), err::watch_not_a_file);
  }
  // A FIFO with no writer: its open would not wait, but its read of a
  // writer that never stops would never end.
  EXPECT_EQ(start_error(dir / "fifo", &subject), err::watch_not_a_file);
  EXPECT_EQ(subject, (Subject{Subject::Kind::file, dir / "fifo"}));
  try {
    WatchFile fifo(dir / "fifo", nullptr);
  } catch (const Error& error) {
    EXPECT_EQ(error_line(Program::monitor, error),
              "zeq-mon: error 89: the watch list " + (dir / "fifo") +
                  " is a FIFO, not a file (a watch list is a regular file, or /dev/null for none)");
  }
  try {
    WatchFile directory(dir.path(), nullptr);
  } catch (const Error& error) {
    EXPECT_EQ(error.cause(), (Cause{Cause::Kind::not_a_file, "a directory"}));
  }
}

// At most 4 MiB: a file of comments beyond that is refused whole.
TEST(WatchFile, AFileLargerThanFourMebibytesIsRefused) {
  TempDir dir;
  std::string comments;
  while (comments.size() <= max_watch_file) comments += "# " + std::string(200, '-') + "\n";
  write_file(dir / "big.txt", "VP8*\n" + comments);
  Subject subject;
  EXPECT_EQ(start_error(dir / "big.txt", &subject), err::watch_too_large);
  EXPECT_EQ(subject, (Subject{Subject::Kind::file, dir / "big.txt"}));
  // Just within: read.
  write_file(dir / "big.txt", "VP8*\n" + comments.substr(0, max_watch_file - 5));
  WatchFile fits(dir / "big.txt", nullptr);
  EXPECT_EQ(fits.list().rules().size(), 1u);
}

// Runs the loop until `done` holds or 5 s have passed.
bool serve_until(EventLoop& loop, const std::function<bool()>& done) {
  return loop.run_until(done, Clock::now() + 5s);
}

// A watch list "VP8*" in a scratch directory, checked every `interval` by
// the loop it is a source of, its complaints kept.
struct WatchedList {
  explicit WatchedList(Clock::duration interval)
      : watch(
            path, [this](const std::string& line) { complaints.push_back(line); }, interval) {
    loop.add(watch);
  }
  TempDir dir;
  const std::string path = written(dir / "watch.txt");
  std::vector<std::string> complaints;
  WatchFile watch;
  EventLoop loop;

 private:
  static std::string written(const std::string& name) {
    write_file(name, "VP8*\n");
    return name;
  }
};

TEST(WatchFile, ChangesAreReadWithinTheCheckInterval) {
  WatchedList w(50ms);
  EXPECT_TRUE(w.watch.watched("VP8LP", " 14025.0"));

  // Rewritten in place.
  write_file(w.path, "3Y0J 20m\n");
  EXPECT_TRUE(serve_until(w.loop, [&] { return w.watch.watched("3Y0J", " 14025.0"); }));
  EXPECT_FALSE(w.watch.watched("VP8LP", " 14025.0"));

  // Replaced by rename, as an editor saves.
  write_file(w.dir / "watch.new", "K1ABC\n");
  ASSERT_EQ(std::rename((w.dir / "watch.new").c_str(), w.path.c_str()), 0);
  EXPECT_TRUE(serve_until(w.loop, [&] { return w.watch.watched("K1ABC", " 14025.0"); }));

  // Rewritten at once with a text of the same size.
  write_file(w.path, "K1ABD\n");
  EXPECT_TRUE(serve_until(w.loop, [&] { return w.watch.watched("K1ABD", " 14025.0"); }));
  EXPECT_TRUE(w.complaints.empty());
}

TEST(WatchFile, AChangeIsReadWithinAFewSecondsAtTheMonitorsInterval) {
  TempDir dir;
  const std::string path = dir / "watch.txt";
  write_file(path, "VP8*\n");
  WatchFile watch(path, nullptr);
  EventLoop loop;
  loop.add(watch);
  write_file(path, "3Y0J\n");
  const auto start = Clock::now();
  EXPECT_TRUE(serve_until(loop, [&] { return watch.watched("3Y0J", "  1800.0"); }));
  EXPECT_LE(Clock::now() - start, WatchFile::check_interval + 500ms);
}

TEST(WatchFile, AFileThatTurnsBadKeepsTheRulesAndIsToldOfOnce) {
  WatchedList w(30ms);

  write_file(w.path, "# rare ones\nVP8* 20m\n3Y0J 20m,17m\n");
  EXPECT_TRUE(serve_until(w.loop, [&] { return !w.complaints.empty(); }));
  // Looked at again and again, the bad file is not told of again.
  w.loop.run_until([] { return false; }, Clock::now() + 300ms);
  ASSERT_EQ(w.complaints.size(), 1u);
  EXPECT_EQ(w.complaints[0], "zeq-mon: error 92: line 3 of the watch list " + w.path +
                                 " names a band that is none of 160m 80m 60m 40m 30m 20m 17m 15m "
                                 "12m 10m 6m 4m 2m 70cm; the watch list in use stays as it was");
  EXPECT_TRUE(w.watch.watched("VP8LP", " 21025.0"));

  // Mended: taken, with one line that says so.
  write_file(w.path, "3Y0J 20m 17m\n");
  EXPECT_TRUE(serve_until(w.loop, [&] { return w.watch.watched("3Y0J", " 18100.0"); }));
  EXPECT_FALSE(w.watch.watched("VP8LP", " 21025.0"));
  ASSERT_EQ(w.complaints.size(), 2u);
  EXPECT_EQ(w.complaints[1],
            "zeq-mon: the watch list " + w.path + " is in order again; its 1 rule is in use");
  // A good file changed again is taken without a word.
  write_file(w.path, "3Y0J\nVP8*\n");
  EXPECT_TRUE(serve_until(w.loop, [&] { return w.watch.watched("VP8LP", " 21025.0"); }));
  EXPECT_EQ(w.complaints.size(), 2u);
}

TEST(WatchFile, AFileThatGoesAwayKeepsTheRulesUntilItIsBack) {
  WatchedList w(30ms);

  ASSERT_EQ(::unlink(w.path.c_str()), 0);
  EXPECT_TRUE(serve_until(w.loop, [&] { return !w.complaints.empty(); }));
  w.loop.run_until([] { return false; }, Clock::now() + 200ms);
  ASSERT_EQ(w.complaints.size(), 1u);
  EXPECT_EQ(w.complaints[0],
            "zeq-mon: error 53: no file " + w.path + "; the watch list in use stays as it was");
  EXPECT_TRUE(w.watch.watched("VP8LP", " 21025.0"));

  write_file(w.path, "3Y0J\nK1ABC\n");
  EXPECT_TRUE(serve_until(w.loop, [&] { return w.watch.watched("3Y0J", " 18100.0"); }));
  ASSERT_EQ(w.complaints.size(), 2u);
  EXPECT_EQ(w.complaints[1],
            "zeq-mon: the watch list " + w.path + " is in order again; its 2 rules are in use");
}

// A read while running goes a step of 64 KiB at each pass of the loop, the
// old rules in use until the whole file has been read.
TEST(WatchFile, AReadWhileRunningGoesInStepsOfTheLoop) {
  WatchedList w(1h);
  std::string text = "3Y0J\n";
  while (text.size() < max_watch_file - 300) text += "# " + std::string(250, '-') + "\n";
  write_file(w.path, text);
  w.watch.check(Clock::now());
  ASSERT_TRUE(w.watch.reading());
  int passes = 0;
  while (w.watch.reading() && passes < 1000) {
    EXPECT_TRUE(w.watch.watched("VP8LP", " 14025.0")) << "pass " << passes;
    w.loop.run_once(Clock::now());
    ++passes;
  }
  EXPECT_FALSE(w.watch.reading());
  EXPECT_GE(passes, static_cast<int>(max_watch_file / WatchFile::read_step) - 1);
  EXPECT_TRUE(w.watch.watched("3Y0J", " 14025.0"));
  EXPECT_FALSE(w.watch.watched("VP8LP", " 14025.0"));
  EXPECT_TRUE(w.complaints.empty());
}

}  // namespace
}  // namespace zeq
