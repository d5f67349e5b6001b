// The non-blocking queued writer that carries the terminal's output and, in
// a program without a terminal, standard output and error. Its readers stall
// (a socket pair with a tiny send buffer, a pipe nobody reads), fail or are
// regular files: a send never waits, what is not taken stays queued and
// leaves in order once the reader takes it again, a bounded queue drops whole
// lines only, a reader that has failed or gone costs nothing, and standard
// output's own flags (shared with whoever started the program) stay as they
// were.
#include "queued_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace zeq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

std::string numbered(std::size_t size) {
  std::string s;
  for (int k = 0; s.size() < size; ++k) s += std::to_string(k) + ',';
  return s;
}

std::string line_number(int k) {
  std::string line = "Q9XYZ    on  14025.0KHz at 1412Z by Q4ABC  Notes: spot " + std::to_string(k);
  line.resize(79, '.');
  return line + "\n";
}

// The terminal's queue: an owned descriptor, no bound.
class SlowTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    output_ = QueuedWriter(pair[0]);
    reader_ = pair[1];
  }
  void TearDown() override {
    if (reader_ >= 0) ::close(reader_);
  }

  QueuedWriter output_;
  int reader_ = -1;
};

TEST_F(SlowTerminal, SendNeverWaitsAndQueuesWhatIsNotTaken) {
  const std::string frame = numbered(1 << 20);
  const auto start = Clock::now();
  output_.send(frame);
  output_.send("END");
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_TRUE(output_.pending());
  // The reader takes the bytes bit by bit; each poll for room moves more.
  std::string got;
  const auto deadline = Clock::now() + 20s;
  while (output_.pending() && Clock::now() < deadline) {
    got += read_now(reader_);
    pollfd room{output_.fd(), POLLOUT, 0};
    if (::poll(&room, 1, 100) > 0) output_.write_some();
  }
  got += read_now(reader_);
  EXPECT_FALSE(output_.pending());
  EXPECT_TRUE(got == frame + "END") << got.size() << " bytes of " << frame.size() + 3;
}

TEST_F(SlowTerminal, DrainEndsAtTheDeadlineWhenNothingIsRead) {
  output_.send(numbered(1 << 20));
  const auto start = Clock::now();
  EXPECT_FALSE(output_.drain(start + 200ms));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(output_.pending());
}

TEST_F(SlowTerminal, DrainReturnsOnceEverythingIsTaken) {
  const std::string frame = numbered(200000);
  output_.send(frame);
  ASSERT_TRUE(output_.pending());
  std::string got;
  std::thread reader([&] {
    char chunk[4096];
    while (got.size() < frame.size()) {
      const ssize_t n = ::read(reader_, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(output_.drain(Clock::now() + 20s));
  reader.join();
  EXPECT_TRUE(got == frame);
}

TEST_F(SlowTerminal, AFailedTerminalDropsWhatIsQueuedAndEverythingAfter) {
  output_.send(numbered(1 << 20));
  ASSERT_TRUE(output_.pending());
  // The terminal ignores SIGPIPE while it is open; so does this test.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  ::close(reader_);
  reader_ = -1;
  output_.write_some();
  ::sigaction(SIGPIPE, &before, nullptr);
  EXPECT_FALSE(output_.pending());
  output_.send("more");
  EXPECT_FALSE(output_.pending());
  EXPECT_TRUE(output_.drain(Clock::now()));
}

TEST(QueuedWriter, WithoutADescriptorEverythingIsDropped) {
  QueuedWriter none;
  none.send("text");
  EXPECT_FALSE(none.pending());
  EXPECT_TRUE(none.drain(Clock::now()));
}

// Standard output or error without a terminal (QueuedWriter::standard, with
// the program's bound), read through a socket (true) or a pipe (false).
class StandardOutput : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    int fds[2];
    if (GetParam()) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      writer_ = fds[0];
      reader_ = fds[1];
    } else {
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      writer_ = fds[1];
      reader_ = fds[0];
    }
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (writer_ >= 0) ::close(writer_);
    if (reader_ >= 0) ::close(reader_);
    ::signal(SIGPIPE, old_pipe_);
  }
  int writer_ = -1;
  int reader_ = -1;
  sighandler_t old_pipe_ = SIG_DFL;
};

TEST_P(StandardOutput, AStalledReaderHoldsNothingUpAndLosesOnlyWholeLines) {
  const int flags = ::fcntl(writer_, F_GETFL);
  QueuedWriter out = QueuedWriter::standard(writer_, standard_bound);
  // Far more than the pipe and the queue hold together, with nobody reading:
  // a write that waited for the reader would never return.
  constexpr int lines = 20000;
  for (int k = 0; k < lines; ++k) out.send(line_number(k));
  EXPECT_GT(out.dropped(), 0u);
  EXPECT_FALSE(out.idle());
  EXPECT_EQ(::fcntl(writer_, F_GETFL), flags) << "the shared descriptor's flags changed";

  // The reader comes back: what was queued follows, whole lines in order.
  std::string got;
  for (int rounds = 0; rounds < 100000 && !out.idle(); ++rounds) {
    got += read_now(reader_);
    pollfd p{out.poll_fd(), POLLOUT, 0};
    ASSERT_GE(p.fd, 0);
    ASSERT_GE(::poll(&p, 1, 1000), 0);
    if (p.revents != 0) out.write_some();
  }
  got += read_now(reader_);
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
  EXPECT_EQ(read_now(reader_), "Q1AB\n");
}

// A reader that keeps up with the lines but never catches up with its
// backlog: the queue is never empty, yet its memory stays within its bound
// (what the reader has taken is let go), and once the reader catches up
// every line has arrived, in order.
// A pipe, whose room is exactly what its reader takes (a socket's grows
// by more than that).
TEST(StandardOutputPipe, AReaderThatNeverCatchesUpHoldsTheQueueWithinItsBound) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int reader = fds[0];
  QueuedWriter out = QueuedWriter::standard(fds[1], standard_bound);
  ::close(fds[1]);
  const std::size_t size = line_number(0).size();
  // A backlog of about half the bound beyond what the reader's buffer holds.
  int k = 0;
  while (out.idle()) out.send(line_number(k++));
  for (std::size_t queued = 0; queued < standard_bound / 2; queued += size) {
    out.send(line_number(k++));
  }
  ASSERT_TRUE(out.pending());
  std::string got;
  std::size_t most = 0;
  // Then 40 MB more, the reader taking one line's bytes for each line sent.
  for (int step = 0; step < 500000; ++step) {
    out.send(line_number(k++));
    char chunk[256];
    std::size_t taken = 0;
    while (taken < size) {
      const ssize_t n = ::read(reader, chunk, size - taken);
      ASSERT_GT(n, 0);
      got.append(chunk, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
    }
    out.write_some();
    ASSERT_TRUE(out.pending()) << "the reader caught up at step " << step;
    most = std::max(most, out.held());
  }
  EXPECT_LE(most, 2 * standard_bound);
  EXPECT_EQ(out.dropped(), 0u);
  // The reader catches up.
  for (int rounds = 0; rounds < 100000 && !out.idle(); ++rounds) {
    got += read_now(reader);
    pollfd p{out.poll_fd(), POLLOUT, 0};
    ASSERT_GE(::poll(&p, 1, 1000), 0);
    if (p.revents != 0) out.write_some();
  }
  got += read_now(reader);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(k) * size);
  for (int n = 0; n < k; ++n) {
    ASSERT_EQ(std::string_view(got).substr(static_cast<std::size_t>(n) * size, size),
              line_number(n))
        << n;
  }
  ::close(reader);
}

TEST_P(StandardOutput, AReaderThatHasGoneCostsNothing) {
  QueuedWriter out = QueuedWriter::standard(writer_, standard_bound);
  out.send("first\n");
  EXPECT_EQ(read_now(reader_), "first\n");
  ::close(reader_);
  reader_ = -1;
  for (int k = 0; k < 1000; ++k) out.send(line_number(k));
  EXPECT_TRUE(out.idle());
  EXPECT_EQ(out.poll_fd(), -1);
}

INSTANTIATE_TEST_SUITE_P(Readers, StandardOutput, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Socket" : "Pipe"; });

TEST(QueuedWriter, StandardOutputToARegularFileGetsEveryLine) {
  char path[] = "/tmp/queued-writer-XXXXXX";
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
