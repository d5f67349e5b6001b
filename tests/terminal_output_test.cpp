// The terminal's output queue over a socket pair with a tiny send buffer,
// standing in for a terminal that reads slowly or not at all: sending never
// waits, what is not taken stays queued in order, and a terminal that fails
// drops everything.
#include "queued_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zeq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

  // Everything readable now, without waiting.
  std::string read_now() {
    std::string got;
    char chunk[65536];
    for (;;) {
      pollfd p{reader_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return got;
      const ssize_t n = ::read(reader_, chunk, sizeof chunk);
      if (n <= 0) return got;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }

  QueuedWriter output_;
  int reader_ = -1;
};

std::string numbered(std::size_t size) {
  std::string s;
  for (int k = 0; s.size() < size; ++k) s += std::to_string(k) + ',';
  return s;
}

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
    got += read_now();
    pollfd room{output_.fd(), POLLOUT, 0};
    if (::poll(&room, 1, 100) > 0) output_.write_some();
  }
  got += read_now();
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

}  // namespace
}  // namespace zeq
