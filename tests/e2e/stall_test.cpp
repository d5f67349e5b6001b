// End-to-end tests of zeq-mon on a terminal that stops reading (a frozen SSH
// session, Scroll Lock, a paused terminal) while tnc-sim sends 3 MiB as fast
// as the line takes it, three times the receive buffer, with both logs on
// and a feed client logged in. Meanwhile both logs grow byte for byte with
// the traffic and the client gets every spot; SIGTERM still ends the program
// at once with its logs complete; and once the terminal reads again, one
// catch-up of about a screen's worth of bytes brings it to the newest screen.
//
// The figures (bytes sent and logged, the time SIGTERM took, the catch-up's
// bytes) go to the test output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed_peer.h"
#include "harness.h"
#include "monitor_run.h"
#include "traffic_model.h"

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTrafficBytes = 3 << 20;
// How long the logs may stand still, short of the end, before the run counts
// as stuck.
constexpr auto kStuck = 5s;

// Distinct spots with a beacon now and then, up to kTrafficBytes on the line.
struct Traffic {
  std::vector<std::string> texts;
  std::string stream;  // what the TNC sends, its answer to the monitor command first
  std::string all_log, spot_log, feed;
  std::vector<std::string> screen;  // rows 1-24 once everything is shown
};

const Traffic& traffic() {
  static const Traffic t = [] {
    Traffic t;
    std::size_t size = 2;
    for (int i = 0; size < kTrafficBytes; ++i) {
      const std::string n = std::to_string(i);
      if (i % 10 == 9) {
        t.texts.push_back(std::string("Q0NODE beacon ") + n + ", connect for spots");
      } else {
        const std::string spotter = std::string("Q") + char('0' + i % 7) + "AB";
        const std::string frequency = std::to_string(1800 + i % 28000) + ".0";
        t.texts.push_back(cluster_spot(spotter, frequency, "Q9S" + n, "CQ " + n, "1200Z"));
      }
      size += ded_stream({t.texts.back()}).size() - 2;
    }
    t.stream = ded_stream(t.texts);
    const std::vector<std::string> items = serial_items(t.stream);
    const std::vector<std::string> shown = spot_lines(items);
    t.all_log = as_log(items);
    t.spot_log = as_log(shown);
    t.feed = feed_bytes(t.stream);
    t.screen = screen_rows(shown);
    t.screen.erase(t.screen.begin(), t.screen.end() - 24);
    return t;
  }();
  return t;
}

long long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A log followed as it grows: every byte it gains is compared with the
// model's byte at that place (a line and its line end are two writes, so it
// may stand between them).
class Follower {
 public:
  Follower(const std::string& path, const std::string& whole) : path_(path), whole_(whole) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~Follower() {
    if (fd_ >= 0) ::close(fd_);
  }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Reads some of what the log has gained; true when it gained anything.
  bool follow() {
    if (fd_ < 0) return false;
    const std::size_t before = size_;
    // One read a call, so that the caller reads the feed's client between
    // two: the feed drops a client that falls its queue's bound behind.
    char bytes[65536];
    ssize_t n;
    if ((n = ::read(fd_, bytes, sizeof bytes)) > 0) {
      const std::string_view got(bytes, static_cast<std::size_t>(n));
      if (differs_ == npos) {
        const std::string_view want =
            std::string_view(whole_).substr(std::min(size_, whole_.size()));
        for (std::size_t i = 0; i < got.size(); ++i) {
          if (i >= want.size() || got[i] != want[i]) {
            differs_ = size_ + i;
            break;
          }
        }
      }
      size_ += got.size();
    }
    return size_ > before;
  }
  std::size_t size() const { return size_; }
  bool complete() const { return size_ == whole_.size() && differs_ == npos; }
  // The log so far is the model's beginning, byte for byte.
  ::testing::AssertionResult as_modelled() const {
    if (fd_ < 0) return ::testing::AssertionFailure() << path_ << " cannot be read";
    if (differs_ == npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << path_ << " differs from the traffic's model at byte " << differs_ << " of " << size_;
  }

 private:
  static constexpr std::size_t npos = std::string::npos;
  std::string path_;
  const std::string& whole_;
  int fd_ = -1;
  std::size_t size_ = 0;
  std::size_t differs_ = npos;
};

// The monitor with both logs and its feed on tnc-sim holding 3 MiB of
// traffic, and a client logged in to the feed.
class Stall : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(files / "traffic.txt", traffic_file(traffic().texts));
    run = std::make_unique<MonitorRun>(
        MonitorRun::Setup()
            .with_sim(ded_sim({"--fast", "--hold", "--traffic", files / "traffic.txt"}))
            .with_feed());
    ASSERT_TRUE(run->start_monitoring());
    client = std::make_unique<Client>(run->port);
    ASSERT_TRUE(client->login("Q1ABC"));
  }

  // Stops reading the terminal and lets the traffic go; follows the logs
  // and the client (reading it all along) until all of the traffic is
  // logged and fed, or the logs stand still for kStuck. True when it all
  // arrived. Each log is checked against the model as it grows.
  bool stall() {
    run->mon->stop_reading();
    run->sim->signal(SIGUSR1);
    const Traffic& t = traffic();
    Follower all(run->dir / "ALL.LOG", t.all_log), spots(run->dir / "DX.LOG", t.spot_log);
    const auto start = Clock::now();
    auto last_growth = start;
    for (;;) {
      client->read_some(20ms);
      // Whatever else the client has is read now: the feed drops a client
      // that falls its queue's bound behind.
      for (std::size_t had = 0; had != client->received().size();) {
        had = client->received().size();
        client->read_some(0ms);
      }
      const bool grew = all.follow();
      if (spots.follow() || grew) last_growth = Clock::now();
      const bool logged = all.size() >= t.all_log.size() && spots.size() >= t.spot_log.size();
      if (logged && client->spots().size() >= t.feed.size()) break;
      if (Clock::now() - last_growth > kStuck || Clock::now() - start > 120s) break;
    }
    EXPECT_TRUE(all.as_modelled());
    EXPECT_TRUE(spots.as_modelled());
    // The client may still be behind the logs by what is on its way.
    client->read_until_size(client->received().size() - client->spots().size() + t.feed.size(), 5s);
    stall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    report();
    return all.complete() && spots.complete() && client->spots().size() >= t.feed.size();
  }

  // The figures of the stall, for the test output.
  void report() const {
    const Traffic& t = traffic();
    const std::optional<long long> sent = bytes_written(run->sim->pid());
    std::printf(
        "stall: tnc-sim wrote %lld bytes (its address line with them) of %zu bytes of traffic; "
        "all-data log %lld of %zu bytes, "
        "spot log %lld of %zu bytes, feed client %zu of %zu bytes; %.2f s\n",
        sent.value_or(-1), t.stream.size(), file_size(run->dir / "ALL.LOG"), t.all_log.size(),
        file_size(run->dir / "DX.LOG"), t.spot_log.size(), client->spots().size(), t.feed.size(),
        stall_seconds);
  }

  void expect_logs_complete() const {
    EXPECT_TRUE(read_file(run->dir / "ALL.LOG") == traffic().all_log)
        << "the all-data log is not the traffic's";
    EXPECT_TRUE(read_file(run->dir / "DX.LOG") == traffic().spot_log)
        << "the spot log is not the traffic's";
  }

  TempDir files;
  std::unique_ptr<MonitorRun> run;
  std::unique_ptr<Client> client;
  double stall_seconds = 0;
};

TEST_F(Stall, LogsAndFeedKeepUpAndSigtermEndsTheRunAtOnce) {
  ASSERT_TRUE(stall()) << "the logs or the feed stopped short while the terminal was not read";
  expect_logs_complete();
  EXPECT_TRUE(client->spots() == traffic().feed) << "the feed client did not get every spot";
  EXPECT_FALSE(run->mon->exit_status().has_value());

  // Still not read: leaving waits about a second for the terminal, then ends.
  const auto start = Clock::now();
  run->mon->signal(SIGTERM);
  const std::optional<int> status = run->mon->wait_exit(10s);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("stall: SIGTERM ended the monitor after %.3f s\n", took);
  ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the monitor within 10 s";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took, 3.0);
  expect_logs_complete();
}

TEST_F(Stall, ReadingAgainCatchesUpWithOneScreenfulToTheNewestScreen) {
  ASSERT_TRUE(stall()) << "the logs or the feed stopped short while the terminal was not read";
  expect_logs_complete();
  const std::string status_row = run->status_row;
  const std::size_t read_before = run->mon->output().size();
  const std::optional<long long> written_before = bytes_written(run->mon->pid());
  ASSERT_TRUE(written_before);

  run->mon->resume_reading();
  const bool newest = run->mon->wait_for(
      [&](const Terminal& term) {
        for (int r = 1; r <= 24; ++r) {
          if (term.row(r) != traffic().screen[static_cast<std::size_t>(r - 1)]) return false;
        }
        return term.row(25) == status_row;
      },
      20s);
  const std::optional<long long> written_after = bytes_written(run->mon->pid());
  ASSERT_TRUE(written_after);
  const long long catch_up = *written_after - *written_before;
  const std::size_t read = run->mon->output().size() - read_before;
  std::printf(
      "stall: catch-up %lld bytes written by the monitor once read again; %zu bytes read from "
      "the pty meanwhile (with what it held from before); a full redraw of the 80x25 screen "
      "is about %zu bytes\n",
      catch_up, read, traffic().screen.size() * 80 + 80);
  ASSERT_TRUE(newest) << "not the newest screen\n" << run->mon->screen_text();
  for (int r = 1; r <= 24; ++r) {
    EXPECT_EQ(run->mon->row(r), traffic().screen[static_cast<std::size_t>(r - 1)]) << "row " << r;
  }
  EXPECT_EQ(run->mon->row(25), status_row);
  // Of the order of one full redraw, not the megabytes of the frames missed.
  EXPECT_LT(catch_up, 16 << 10);
  exit_with_f10(*run->mon);
  expect_logs_complete();
}

}  // namespace
}  // namespace zeq::e2e
