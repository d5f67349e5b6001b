// The log's file on the loop: faults at start are errors about the file; it
// is read whole in bounded steps, then followed as it grows without being
// read again; a file replaced, shrunk or rewritten in place is read again
// from its start; a file that goes away keeps its QSOs and is told of once;
// records that cannot be read are told of in one line.
#include "worked_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;
using e2e::TempDir;
using e2e::write_file;

// The file is closed before the check so that a failed flush counts too. A failed ASSERT leaves
// only this helper; the calling test runs on.
void append_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out) << "cannot append to " << path;
}

// ADIF puts each value's length before it. With a four-letter call and the default band a record
// is 42 bytes long, newline included, which the skip test below relies on.
std::string record(std::string_view call, std::string_view band = "20m") {
  return "<CALL:" + std::to_string(call.size()) + ">" + std::string(call) +
         " <BAND:" + std::to_string(band.size()) + ">" + std::string(band) + " <MODE:2>CW <EOR>\n";
}

// Gives the code of the error the constructor throws, or -1 if the file opens without one.
int start_error(const std::string& path) {
  try {
    WorkedFile log(path, {});
  } catch (const Error& error) {
    EXPECT_EQ(error.subject(), (Subject{Subject::Kind::file, path}));
    return error.code();
  }
  return -1;
}

TEST(WorkedFile, FaultsAtStartAreErrorsAboutTheFile) {
  TempDir dir;
  EXPECT_EQ(start_error(dir / "none.adi"), err::file_not_found);
  // A missing directory on the way has its own code, apart from that of a missing file.
  EXPECT_EQ(start_error(dir / "no/such/log.adi"), err::path_not_found);
  EXPECT_EQ(start_error(dir.path()), err::access_denied);
  // Nothing ever writes to this FIFO, so an open that waited for a writer would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(start_error(dir / "fifo"), err::access_denied);
  EXPECT_EQ(start_error("/dev/zero"), err::access_denied);
  // Root may read the file whatever its mode bits say, so the case would prove nothing there.
  if (::geteuid() != 0) {
    write_file(dir / "locked.adi", record("K1AB"));
    ASSERT_EQ(::chmod((dir / "locked.adi").c_str(), 0), 0);
    EXPECT_EQ(start_error(dir / "locked.adi"), err::access_denied);
  }
}

// A log in a scratch directory followed by a loop, at `interval`, with the
// calls taken since the last restart, the restarts and the lines told.
struct FollowedLog {
  explicit FollowedLog(std::string_view content, Clock::duration interval = 20ms)
      : path(written(dir / "log.adi", content)),
        log(path,
            {[this] {
               // After a restart the file is read from its beginning, so clearing here leaves only
               // the calls of the present content.
               calls.clear();
               ++restarts;
             },
             [this](const Qso& qso) { calls.push_back(qso.call); },
             [this](const std::string& line) { told.push_back(line); }},
            interval) {
    loop.add(log);
  }
  // Runs the loop until `done` holds or 5 s have passed.
  bool serve_until(const std::function<bool()>& done) {
    return loop.run_until(done, Clock::now() + 5s);
  }
  bool serve_until_calls(std::size_t count) {
    // The count alone could be reached halfway through a read. It must also match exactly: one
    // call too many makes the wait run out.
    return serve_until([&] { return calls.size() == count && log.caught_up(); });
  }
  // Members are built in this order, and it matters: the directory before the path, the file
  // written before `log` opens it, and the containers before the callbacks that fill them. The
  // callbacks hold `this`, so the object must not be copied or moved.
  TempDir dir;
  std::string path;
  std::vector<std::string> calls;
  int restarts = 0;
  std::vector<std::string> told;
  WorkedFile log;
  EventLoop loop;

 private:
  static std::string written(const std::string& name, std::string_view content) {
    write_file(name, content);
    return name;
  }
};

TEST(WorkedFile, IsReadWholeThenFollowedWithoutReadingItAgain) {
  // The text ends inside a record: the CALL field announces five characters and only four are
  // there.
  const std::string start =
      "WSJT-X ADIF Export<eoh>\n" + record("K1AB") + record("W1AW", "40m") + "<CALL:5>VP8L";
  FollowedLog f(start);
  EXPECT_FALSE(f.log.caught_up());
  // Being caught up means the end of the file was reached, even with an unfinished record held
  // back.
  ASSERT_TRUE(f.serve_until_calls(2));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"K1AB", "W1AW"}));

  // The cut-off record's end, then a record written in two pieces.
  append_file(f.path, "P <BAND:3>20m <EOR>\n");
  ASSERT_TRUE(f.serve_until_calls(3));
  append_file(f.path, "<CALL:5>3Y0J");
  // The condition never holds, so the loop runs its full 100 ms, about five checks, and the half
  // record must not be reported.
  f.loop.run_until([] { return false; }, Clock::now() + 100ms);
  EXPECT_EQ(f.calls.size(), 3u);
  append_file(f.path, "A<EOR>\n");
  ASSERT_TRUE(f.serve_until_calls(4));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"K1AB", "W1AW", "VP8LP", "3Y0JA"}));

  struct stat st;
  ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
  // Had any part been read twice, the count would exceed the file's size.
  EXPECT_EQ(f.log.bytes_read(), static_cast<std::uint64_t>(st.st_size));
  EXPECT_EQ(f.log.restarts(), 0u);
  EXPECT_EQ(f.restarts, 0);
  EXPECT_TRUE(f.told.empty());
}

TEST(WorkedFile, AReplacedFileIsReadAgainWhole) {
  FollowedLog f(record("K1AB") + record("W1AW"));
  ASSERT_TRUE(f.serve_until_calls(2));

  // The new file is longer, 127 bytes against 84, so its size alone would look like growth.
  write_file(f.dir / "log.new", record("VP8LP") + record("3Y0J") + record("K1AB"));
  ASSERT_EQ(std::rename((f.dir / "log.new").c_str(), f.path.c_str()), 0);
  ASSERT_TRUE(f.serve_until([&] { return f.restarts == 1 && f.calls.size() == 3; }));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"VP8LP", "3Y0J", "K1AB"}));

  // Followed from there on.
  append_file(f.path, record("ZL9A"));
  ASSERT_TRUE(f.serve_until_calls(4));
  EXPECT_EQ(f.calls.back(), "ZL9A");
  EXPECT_EQ(f.restarts, 1);
}

TEST(WorkedFile, AShrunkFileIsReadAgainWhole) {
  FollowedLog f(record("K1AB") + record("W1AW") + record("VP8LP"));
  ASSERT_TRUE(f.serve_until_calls(3));

  ASSERT_EQ(::truncate(f.path.c_str(), 0), 0);
  // No call will arrive from an empty file, so the wait is for the restart itself.
  ASSERT_TRUE(f.serve_until([&] { return f.restarts >= 1 && f.log.caught_up(); }));
  EXPECT_TRUE(f.calls.empty());
  append_file(f.path, record("3Y0J"));
  ASSERT_TRUE(f.serve_until_calls(1));
  EXPECT_EQ(f.calls, std::vector<std::string>{"3Y0J"});
  EXPECT_EQ(f.restarts, 1);
}

TEST(WorkedFile, AFileRewrittenInPlaceIsReadAgainWhole) {
  FollowedLog f(record("K1AB") + record("W1AW"));
  ASSERT_TRUE(f.serve_until_calls(2));

  // Longer than before, its first records other: not an append.
  write_file(f.path, record("K1AC") + record("W1AX") + record("VP8LP"));
  // The first two new records fill exactly the old 84 bytes. Taken as an append, the rest would
  // add VP8LP and also make three calls, so the restart and the list below tell the two apart.
  ASSERT_TRUE(
      f.serve_until([&] { return f.restarts >= 1 && f.calls.size() == 3 && f.log.caught_up(); }));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"K1AC", "W1AX", "VP8LP"}));
}

TEST(WorkedFile, ALongLogIsReadInBoundedSteps) {
  std::string text;
  while (text.size() < 3 * WorkedFile::step_bytes) text += record("K1AB");
  const std::size_t records = text.size() / record("K1AB").size();
  FollowedLog f(text);
  // A direct call, without the loop, makes exactly one step.
  f.log.check(Clock::now());
  EXPECT_FALSE(f.log.caught_up());
  EXPECT_LE(f.log.bytes_read(), WorkedFile::step_bytes);
  ASSERT_TRUE(f.serve_until_calls(records));
  EXPECT_EQ(f.log.bytes_read(), text.size());
}

TEST(WorkedFile, SkippedRecordsAreToldInOneLineOnceReadToTheEnd) {
  FollowedLog f(record("K1AB") + "junk\n" + record("W1AW") + "<BAND:3>20m<EOR>\n");
  ASSERT_TRUE(f.serve_until_calls(2));
  ASSERT_EQ(f.told.size(), 1u);
  EXPECT_EQ(f.told[0], "zeq-mon: 2 records of the log " + f.path +
                           " could not be read and were skipped; the first at line 2 (record 2, "
                           "byte 42)");
  // Told again only when more are skipped.
  append_file(f.path, record("VP8LP"));
  ASSERT_TRUE(f.serve_until_calls(3));
  EXPECT_EQ(f.told.size(), 1u);
  append_file(f.path, "<CALL:2>K1AB<EOR>\n");
  ASSERT_TRUE(f.serve_until([&] { return f.told.size() == 2 && f.log.caught_up(); }));
  // The count is a running total, 3 and not 1. The fixed words take 30 characters, which leaves 10
  // for the path.
  EXPECT_EQ(f.told[1].substr(0, 40), "zeq-mon: 3 records of the log " + f.path.substr(0, 10));
}

TEST(WorkedFile, AFileThatGoesAwayKeepsItsQsosAndIsToldOfOnce) {
  FollowedLog f(record("K1AB"));
  ASSERT_TRUE(f.serve_until_calls(1));

  ASSERT_EQ(::unlink(f.path.c_str()), 0);
  ASSERT_TRUE(f.serve_until([&] { return !f.told.empty(); }));
  // About ten more checks find the file missing, and none may add a line.
  f.loop.run_until([] { return false; }, Clock::now() + 200ms);
  ASSERT_EQ(f.told.size(), 1u);
  EXPECT_EQ(f.told[0],
            "zeq-mon: error 53: no file " + f.path + "; the QSOs read from it still count");
  EXPECT_EQ(f.calls, std::vector<std::string>{"K1AB"});
  EXPECT_EQ(f.restarts, 0);

  // Only the file's return is a restart, and that is when the old QSOs are given up.
  write_file(f.path, record("W1AW"));
  ASSERT_TRUE(f.serve_until([&] { return f.restarts == 1 && f.calls.size() == 1; }));
  EXPECT_EQ(f.calls, std::vector<std::string>{"W1AW"});
  EXPECT_EQ(f.told.size(), 1u);
}

TEST(WorkedFile, AnAppendCountsWithinAFewSecondsAtTheMonitorsInterval) {
  FollowedLog f(record("K1AB"), WorkedFile::check_interval);
  ASSERT_TRUE(f.serve_until_calls(1));
  append_file(f.path, record("W1AW"));
  // The clock starts after the append, so the wait is at most one interval plus some slack. The
  // interval must stay below the 5 s after which serve_until gives up.
  const auto start = Clock::now();
  ASSERT_TRUE(f.serve_until_calls(2));
  EXPECT_LE(Clock::now() - start, WorkedFile::check_interval + 500ms);
}

}  // namespace
}  // namespace zeq
