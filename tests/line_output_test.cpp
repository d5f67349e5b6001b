// Line output without a terminal, over a pipe and a socket whose reader
// stops reading: a write never waits, whole lines wait in a bounded queue and
// leave in order once the reader takes them again, lines beyond the bound are
// dropped whole, a reader that has gone costs nothing, and the descriptor's
// own flags (shared with whoever started the program) are left as they were.
#include "queued_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zeq {
namespace {

// The bound the program gives standard output and error.
constexpr std::size_t standard_bound = 256 * 1024;

// Everything readable from `fd` now, without waiting.
std::string read_now(int fd) {
  std::string got;
  char chunk[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return got;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string line_number(int k) {
  std::string line = "Q9XYZ    on  14025.0KHz at 1412Z by Q4ABC  Notes: spot " + std::to_string(k);
  line.resize(79, '.');
  return line + "\n";
}

struct Ends {
  int writer = -1;
  int reader = -1;
};

class LineOutputTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    int fds[2];
    if (GetParam()) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      ends_ = {fds[0], fds[1]};
    } else {
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      ends_ = {fds[1], fds[0]};
    }
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (ends_.writer >= 0) ::close(ends_.writer);
    if (ends_.reader >= 0) ::close(ends_.reader);
    ::signal(SIGPIPE, old_pipe_);
  }
  Ends ends_;
  sighandler_t old_pipe_ = SIG_DFL;
};

TEST_P(LineOutputTest, AStalledReaderHoldsNothingUpAndLosesOnlyWholeLines) {
  const int flags = ::fcntl(ends_.writer, F_GETFL);
  QueuedWriter out = QueuedWriter::standard(ends_.writer, standard_bound);
  // Far more than the pipe and the queue hold together, with nobody reading:
  // a write that waited for the reader would never return.
  constexpr int lines = 20000;
  for (int k = 0; k < lines; ++k) out.send(line_number(k));
  EXPECT_GT(out.dropped(), 0u);
  EXPECT_FALSE(out.idle());
  EXPECT_EQ(::fcntl(ends_.writer, F_GETFL), flags) << "the shared descriptor's flags changed";

  // The reader comes back: what was queued follows, whole lines in order.
  std::string got;
  for (int rounds = 0; rounds < 100000 && !out.idle(); ++rounds) {
    got += read_now(ends_.reader);
    pollfd p{out.poll_fd(), POLLOUT, 0};
    ASSERT_GE(p.fd, 0);
    ASSERT_GE(::poll(&p, 1, 1000), 0);
    if (p.revents != 0) out.write_some();
  }
  got += read_now(ends_.reader);
  EXPECT_TRUE(out.idle());
  EXPECT_EQ(out.poll_fd(), -1) << "nothing to wait for once the queue is out";
  ASSERT_EQ(got.size() % line_number(0).size(), 0u);
  const std::size_t taken = got.size() / line_number(0).size();
  EXPECT_EQ(taken + out.dropped(), static_cast<std::size_t>(lines));
  for (std::size_t k = 0; k < taken; ++k) {
    ASSERT_EQ(got.substr(k * line_number(0).size(), line_number(0).size()),
              line_number(static_cast<int>(k)))
        << k;
  }
  // And room again for the next line, which goes out at once.
  out.send("Q1AB\n");
  EXPECT_EQ(read_now(ends_.reader), "Q1AB\n");
}

TEST_P(LineOutputTest, AReaderThatHasGoneCostsNothing) {
  QueuedWriter out = QueuedWriter::standard(ends_.writer, standard_bound);
  out.send("first\n");
  EXPECT_EQ(read_now(ends_.reader), "first\n");
  ::close(ends_.reader);
  ends_.reader = -1;
  for (int k = 0; k < 1000; ++k) out.send(line_number(k));
  EXPECT_TRUE(out.idle());
  EXPECT_EQ(out.poll_fd(), -1);
}

INSTANTIATE_TEST_SUITE_P(Readers, LineOutputTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Socket" : "Pipe"; });

TEST(LineOutput, ARegularFileGetsEveryLine) {
  char path[] = "/tmp/line-output-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    QueuedWriter out = QueuedWriter::standard(fd, standard_bound);
    for (int k = 0; k < 5000; ++k) out.send(line_number(k));
    EXPECT_TRUE(out.idle());
    EXPECT_EQ(out.dropped(), 0u);
  }
  std::string want;
  for (int k = 0; k < 5000; ++k) want += line_number(k);
  ::lseek(fd, 0, SEEK_SET);
  std::string got;
  char chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    got.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ::unlink(path);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace zeq
