// Tests of the spot feed's sockets, the feed built directly on a loopback
// port and served by the test's own poll, with spots and notices published
// when the test says: a big sh/dx answer goes out whole to a client that
// reads, two in a row too; a spot shown while an answer is under way
// follows it once; a client that asks and stops reading is still dropped;
// notices reach the clients but not the backlog; and a client that sends no
// call is closed at the login time the feed was given.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/feed_peer.h"
#include "spot_feed.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;
using e2e::Client;

// A feed on a free port of 127.0.0.1.
struct Feed {
  explicit Feed(std::chrono::seconds login_time = feed_login_time) {
    for (int tries = 0; !feed && tries < 5; ++tries) {
      port = e2e::free_port();
      std::string why;
      feed = SpotFeed::listen(FeedAddress{"127.0.0.1", false, port}, why, login_time);
    }
    if (!feed) throw std::runtime_error("the feed does not listen");
  }

  // Serves the feed and reads `clients` in turn until done() or `timeout`;
  // false on time-out.
  bool serve(const std::vector<Client*>& clients, const std::function<bool()>& done,
             std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      pollfd fds[SpotFeed::max_fds];
      const std::size_t n = feed->poll_fds(fds);
      ::poll(fds, n, 2);
      feed->service(fds, n, Clock::now());
      for (Client* c : clients) c->read_some(0ms);
    }
    return true;
  }

  // Logs `client` in as `call`, serving the feed meanwhile.
  ::testing::AssertionResult login(Client& client, const std::string& call) {
    const std::string hello = e2e::greeting(call);
    if (!serve({&client}, [&] { return client.received().find("login: ") != std::string::npos; })) {
      return ::testing::AssertionFailure() << "no prompt";
    }
    client.send(call + "\r\n");
    if (!serve({&client}, [&] { return client.received().ends_with(hello); })) {
      return ::testing::AssertionFailure() << "no greeting: " << client.received();
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<SpotFeed> feed;
  int port = 0;
};

// Bytes waiting in a socket's receive queue.
int unread(const Client& client) {
  int n = 0;
  ::ioctl(client.fd(), FIONREAD, &n);
  return n;
}

// A spot with 900 bytes of notes, as anyone on the air can send.
std::string long_spot(int n) {
  return "DX de Q" + std::to_string(n % 10) + "LONG:  14025.0  Q9L" + std::to_string(n) + "  " +
         std::string(900, static_cast<char>('a' + n % 26));
}

// The last `count` of spots 0..shown-1, as the feed sends them.
std::string last_spots(int shown, int count) {
  std::string out;
  for (int n = shown - count; n < shown; ++n) out += feed_spot_text(long_spot(n));
  return out;
}

TEST(SpotFeedSockets, ABigAnswerGoesOutWholeToAClientThatReadsTwoInARowToo) {
  Feed f;
  for (int n = 0; n < 100; ++n) f.feed->publish(long_spot(n));
  Client client(f.port);
  ASSERT_TRUE(f.login(client, "Q1READ"));
  client.send("sh/dx 100\r\nsh/dx 100\r\n");
  const std::string expected = last_spots(100, 100) + last_spots(100, 100);
  ASSERT_GT(expected.size(), 2 * feed_queue_limit);
  ASSERT_TRUE(f.serve({&client}, [&] { return client.spots().size() >= expected.size(); }));
  EXPECT_TRUE(client.spots() == expected) << "the answers differ";
  EXPECT_FALSE(client.ended());
  EXPECT_EQ(f.feed->clients(), 1u);
}

TEST(SpotFeedSockets, ASpotShownWhileAnAnswerGoesOutFollowsItOnce) {
  Feed f;
  for (int n = 0; n < 100; ++n) f.feed->publish(long_spot(n));
  Client client(f.port, true);  // a small receive buffer: the answer cannot all fit
  ASSERT_TRUE(f.login(client, "Q1SLOW"));
  const std::size_t before = client.received().size();
  client.send("sh/dx 100\r\n");
  // Served, but not read: the answer has begun and waits for the client.
  ASSERT_TRUE(f.serve({}, [&] { return unread(client) > 0; }));
  f.feed->publish(long_spot(100));
  const std::string expected = last_spots(100, 100) + feed_spot_text(long_spot(100));
  ASSERT_TRUE(
      f.serve({&client}, [&] { return client.received().size() >= before + expected.size(); }));
  EXPECT_TRUE(client.received().substr(before) == expected) << "not the answer, then the spot";
  // Nothing more comes: the spot did not come twice.
  f.serve(
      {&client}, [] { return false; }, 200ms);
  EXPECT_EQ(client.received().size(), before + expected.size());
}

TEST(SpotFeedSockets, AClientThatAsksAndStopsReadingIsDroppedTheOthersGetEverySpot) {
  Feed f;
  for (int n = 0; n < 100; ++n) f.feed->publish(long_spot(n));
  Client reader(f.port), stopped(f.port, true);
  ASSERT_TRUE(f.login(reader, "Q1READ"));
  ASSERT_TRUE(f.login(stopped, "Q1STOP"));
  stopped.send("sh/dx 100\r\n");
  ASSERT_TRUE(f.serve({}, [&] { return unread(stopped) > 0; }));
  // The spots shown from now on wait behind its answer, up to the bound.
  std::string expected;
  int shown = 100;
  while (f.feed->clients() == 2 && shown < 300) {
    f.feed->publish(long_spot(shown));
    expected += feed_spot_text(long_spot(shown++));
    ASSERT_TRUE(f.serve({&reader}, [&] { return reader.spots().size() >= expected.size(); }));
  }
  EXPECT_EQ(f.feed->clients(), 1u);
  EXPECT_LE(shown - 100, static_cast<int>(feed_queue_limit / 900 + 2));
  EXPECT_TRUE(reader.spots() == expected);
  EXPECT_TRUE(stopped.read_until_closed());
}

TEST(SpotFeedSockets, NoticesReachTheClientsWholeButAreNotKept) {
  Feed f;
  Client early(f.port), at_login(f.port);
  ASSERT_TRUE(f.login(early, "Q1EARLY"));
  ASSERT_TRUE(f.serve({&at_login}, [&] { return at_login.received() == "login: "; }));
  const std::string wwv = "WWV de W0MU <18>:   SFI=70, A=5, K=1, No Storms -> No Storms";
  const std::string wcy = "WCY de DK0WCY-1 <20> : K=2 expK=0 A=6 R=0 SFI=70 SA=qui GMF=qui Au=no";
  const std::string all = "To ALL de Q2ANN: QRV on 6 m, \x1b[2J 73\a";
  f.feed->publish(long_spot(0));
  f.feed->publish_notice(wwv);
  f.feed->publish_notice(wcy);
  f.feed->publish_notice(all);
  f.feed->publish(long_spot(1));
  const std::string expected = feed_spot_text(long_spot(0)) + feed_spot_text(wwv) +
                               feed_spot_text(wcy) + "To ALL de Q2ANN: QRV on 6 m,  [2J 73\r\n" +
                               feed_spot_text(long_spot(1));
  ASSERT_TRUE(f.serve({&early}, [&] { return early.spots().size() >= expected.size(); }));
  EXPECT_EQ(early.spots(), expected);
  // Not kept: the backlog holds the two spots only; not for a client at its login.
  EXPECT_EQ(at_login.received(), "login: ");
  early.send("sh/dx\r\n");
  const std::string answer = feed_spot_text(long_spot(0)) + feed_spot_text(long_spot(1));
  ASSERT_TRUE(
      f.serve({&early}, [&] { return early.spots().size() >= expected.size() + answer.size(); }));
  EXPECT_EQ(early.spots(), expected + answer);
}

TEST(SpotFeedSockets, AClientThatSendsNoCallIsClosedAtTheLoginTimeGiven) {
  Feed f(1s);
  Client logged_in(f.port);
  ASSERT_TRUE(f.login(logged_in, "Q1IN"));
  const auto connected = Clock::now();
  Client silent(f.port);
  ASSERT_TRUE(f.serve({&silent}, [&] { return silent.ended(); }));
  const auto waited = Clock::now() - connected;
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(silent.received(), "login: No call sign within 1 second; bye.\r\n");
  ASSERT_TRUE(f.feed->deadline() == std::nullopt);
  EXPECT_EQ(f.feed->clients(), 1u);
}

}  // namespace
}  // namespace zeq
