// Tests of the spot feed's pure pieces: a client's login, commands, telnet
// bytes, time-out and queue bound with time fed in; the backlog and the
// sh/dx requests it answers, each whole, taken as the client takes it, the
// stream waiting behind; how a spot line is made
// safe; the address setting; and the raw line tracker that finds the whole
// received line behind an item cut at a comma.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "feed_client.h"
#include "raw_lines.h"
#include "reception.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using State = FeedClient::State;

const Clock::time_point t0 = Clock::time_point() + 1000s;
// The backlog of a feed that has sent no spot yet.
const FeedBacklog no_spots;

// What the client has been sent so far, taken out of its queue.
std::string drain(FeedClient& client) {
  std::string out;
  while (!client.output().empty()) {
    const std::string_view part = client.output();
    out += part;
    client.sent(part.size());
  }
  return out;
}

std::string greeting(std::string_view call) {
  return std::string(feed_text::greeting_head) + std::string(call) +
         std::string(feed_text::greeting_tail);
}

TEST(FeedClient, PromptsThenGreetsTheCallThenPassesSpots) {
  FeedClient client(t0, no_spots);
  EXPECT_EQ(drain(client), "login: ");
  client.send_line("DX de early\r\n");  // before the login: not for this client
  client.receive("n0call\r\n");
  EXPECT_EQ(client.state(), State::feeding);
  EXPECT_EQ(client.call(), "N0CALL");
  EXPECT_EQ(drain(client), greeting("N0CALL"));
  client.send_line("DX de one\r\n");
  client.send_line("DX de two\r\n");
  EXPECT_EQ(drain(client), "DX de one\r\nDX de two\r\n");
}

struct LoginCase {
  const char* name;
  std::string bytes;
  State state;
  std::string sent;  // after the first prompt
};

class FeedLoginTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(FeedLoginTest, Answers) {
  const LoginCase& c = GetParam();
  FeedClient client(t0, no_spots);
  drain(client);
  client.receive(c.bytes);
  EXPECT_EQ(client.state(), c.state);
  EXPECT_EQ(drain(client), c.sent);
}

const std::string iac_will_echo = "\xff\xfb\x01";
const std::string iac_sb = "\xff\xfa\x18\x01xterm\xff\xf0";

INSTANTIATE_TEST_SUITE_P(
    Lines, FeedLoginTest,
    ::testing::Values(
        LoginCase{"Lf", "DL1ABC\n", State::feeding, greeting("DL1ABC")},
        LoginCase{"Cr", "DL1ABC\r", State::feeding, greeting("DL1ABC")},
        LoginCase{"CrNul", std::string("DL1ABC\r\0", 8), State::feeding, greeting("DL1ABC")},
        LoginCase{"Blanks", "  ve3/dl1abc/p \t\r\n", State::feeding, greeting("VE3/DL1ABC/P")},
        LoginCase{"Ssid", "N0CALL-2\r\n", State::feeding, greeting("N0CALL-2")},
        LoginCase{"SplitAcrossReads", "N0", State::login, ""},
        LoginCase{"EmptyLinePromptsAgain", "\r\n", State::login, "login: "},
        LoginCase{"TwoEmptyLines", "\r\n\n", State::login, "login: login: "},
        LoginCase{"TelnetNegotiationSkipped", iac_will_echo + "N0" + iac_sb + "CALL\r\n",
                  State::feeding, greeting("N0CALL")},
        LoginCase{"NotACall", "hello world\r\n", State::leaving,
                  std::string(feed_text::not_a_call)},
        LoginCase{"Escape", "N0\x1b[2JCALL\r\n", State::leaving,
                  std::string(feed_text::not_a_call)},
        LoginCase{"EightBit", "N0CALL\xe9\r\n", State::leaving, std::string(feed_text::not_a_call)},
        LoginCase{"TooLong", "ABCDEFGHIJKLMNOP\r\n", State::leaving,
                  std::string(feed_text::not_a_call)},
        LoginCase{"Overlong", std::string(5000, 'A') + "\r\n", State::leaving,
                  std::string(feed_text::not_a_call)},
        LoginCase{"ByeAtTheLogin", "BYE\r\n", State::leaving, std::string(feed_text::farewell)}),
    [](const auto& info) { return std::string(info.param.name); });

// A backlog of `count` spots "DX de <n>", numbered from 0.
FeedBacklog backlog_of(int count) {
  FeedBacklog backlog;
  for (int n = 0; n < count; ++n) backlog.add(feed_spot_text("DX de " + std::to_string(n)));
  return backlog;
}

// The spots "DX de <from>" up to before <to>, as sent.
std::string spots(int from, int to) {
  std::string out;
  for (int n = from; n < to; ++n) out += feed_spot_text("DX de " + std::to_string(n));
  return out;
}

TEST(FeedClient, ByeAndQuitInAnyCaseEndTheSessionOtherLinesAreAnsweredOnce) {
  const FeedBacklog backlog = backlog_of(30);
  for (const char* word : {"bye", "BYE", "Bye", " quit ", "QUIT", "qUiT\t"}) {
    FeedClient client(t0, backlog);
    client.receive("N0CALL\r\n");
    drain(client);
    // Six lines that are no command get one line each; an empty line and a
    // query that nothing matches get nothing.
    client.receive(
        "sh/wwv\r\nset/page 0\r\nbyebye\r\nb\r\nsh/dx dl1abc\r\nsh/dx5\r\nsh/d\r\n\r\n"
        "sh/dx on 11m\r\n");
    EXPECT_EQ(client.state(), State::feeding) << word;
    std::string unknown;
    for (int i = 0; i < 7; ++i) unknown += feed_text::unknown;
    EXPECT_EQ(drain(client), unknown) << word;
    client.receive(std::string(word) + "\r\n");
    EXPECT_EQ(client.state(), State::leaving) << word;
    EXPECT_EQ(drain(client), feed_text::farewell) << word;
    client.receive("more\r\n");
    client.send_line("DX de after\r\n");
    EXPECT_EQ(drain(client), "") << word;
  }
}

TEST(FeedClient, AnOverlongLineIsNoCommand) {
  FeedClient client(t0, no_spots);
  client.receive("N0CALL\r\n");
  drain(client);
  client.receive(std::string(feed_line_limit, ' ') + "bye\r\n");
  EXPECT_EQ(client.state(), State::feeding);
  EXPECT_EQ(drain(client), "");
  client.receive("bye\r\n");
  EXPECT_EQ(client.state(), State::leaving);
}

struct RequestCase {
  const char* line;
  std::optional<std::size_t> count;
};

class FeedRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(FeedRequestTest, Counts) {
  EXPECT_EQ(feed_backlog_request(GetParam().line), GetParam().count) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FeedRequestTest,
    ::testing::Values(
        RequestCase{"sh/dx", 10}, RequestCase{"SH/DX", 10}, RequestCase{"Sh/Dx", 10},
        RequestCase{"show/dx", 10}, RequestCase{"SHOW/DX", 10}, RequestCase{"  sh/dx \t", 10},
        RequestCase{"sh/dx 5", 5}, RequestCase{"show/dx 25", 25}, RequestCase{"SH/DX\t3 ", 3},
        RequestCase{"sh/dx    7", 7}, RequestCase{"sh/dx 007", 7}, RequestCase{"sh/dx 100", 100},
        RequestCase{"sh/dx 101", 100}, RequestCase{"sh/dx 99999999999999999999999999999999", 100},
        RequestCase{"sh/dx 0", 0}, RequestCase{"sh/dx5", std::nullopt},
        RequestCase{"sh/dx dl1abc", std::nullopt}, RequestCase{"sh/dx 5 x", std::nullopt},
        RequestCase{"sh/dx 5,", std::nullopt}, RequestCase{"sh/dx 5 6", std::nullopt},
        RequestCase{"sh/dx -5", std::nullopt}, RequestCase{"sh/dx +5", std::nullopt},
        RequestCase{"sh/dx/5", std::nullopt}, RequestCase{"sh/d", std::nullopt},
        RequestCase{"sh/dxx", std::nullopt}, RequestCase{"ssh/dx", std::nullopt},
        RequestCase{"sh dx", std::nullopt}, RequestCase{"sh/wwv", std::nullopt},
        RequestCase{"dx", std::nullopt}, RequestCase{"", std::nullopt}));

TEST(FeedBacklog, KeepsTheLastHundredSpotsNumberedInOrder) {
  FeedBacklog backlog;
  EXPECT_EQ(backlog.first(), 0u);
  EXPECT_EQ(backlog.next(), 0u);
  for (int n = 0; n < 250; ++n) {
    const std::string text = feed_spot_text("DX de " + std::to_string(n));
    EXPECT_EQ(backlog.add(text), text);
    EXPECT_EQ(backlog.next(), static_cast<std::uint64_t>(n + 1));
    EXPECT_EQ(backlog.next() - backlog.first(), std::min<std::uint64_t>(n + 1, feed_backlog_size));
  }
  EXPECT_EQ(backlog.first(), 150u);
  for (std::uint64_t n = backlog.first(); n < backlog.next(); ++n) {
    EXPECT_EQ(backlog.at(n), feed_spot_text("DX de " + std::to_string(n)));
  }
}

struct BacklogCase {
  const char* name;
  int kept;             // spots sent before the client logged in
  std::string request;  // what it sends after its call
  int from;             // it gets the spots from..kept-1
};

class FeedBacklogTest : public ::testing::TestWithParam<BacklogCase> {};

TEST_P(FeedBacklogTest, SendsTheLastSpotsOldestFirstThenTheStream) {
  const BacklogCase& c = GetParam();
  FeedBacklog backlog = backlog_of(c.kept);
  FeedClient client(t0, backlog);
  client.receive("N0CALL\r\n");
  EXPECT_EQ(drain(client), "login: " + greeting("N0CALL"));
  client.receive(c.request);
  EXPECT_EQ(client.state(), State::feeding);
  EXPECT_EQ(drain(client), spots(c.from, c.kept));
  client.send_line(backlog.add(feed_spot_text("DX de new")));
  EXPECT_EQ(drain(client), "DX de new\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FeedBacklogTest,
    ::testing::Values(BacklogCase{"LastTen", 40, "sh/dx\r\n", 30},
                      BacklogCase{"LongForm", 40, "SHOW/DX\n", 30},
                      BacklogCase{"LastN", 40, "sh/dx 3\r\n", 37},
                      BacklogCase{"AllOfAHundred", 250, "sh/dx 100\r\n", 150},
                      BacklogCase{"MoreThanAHundred", 250, "sh/dx 1000\r\n", 150},
                      BacklogCase{"MoreThanKept", 4, "sh/dx 50\r\n", 0},
                      BacklogCase{"FewerThanTenKept", 4, "sh/dx\r\n", 0},
                      BacklogCase{"NoneKept", 0, "sh/dx\r\n", 0},
                      BacklogCase{"Zero", 40, "sh/dx 0\r\n", 40},
                      BacklogCase{"TelnetBytesInside", 40, "sh/" + iac_will_echo + "dx 2\r", 38}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedClient, TheCallAndTheRequestInOneReadGetTheBacklogBeforeTheStream) {
  FeedBacklog backlog = backlog_of(12);
  FeedClient client(t0, backlog);
  client.receive("N0CALL\r\nsh/dx 5\r\nbye\r\n");
  EXPECT_EQ(drain(client),
            "login: " + greeting("N0CALL") + spots(7, 12) + std::string(feed_text::farewell));
  EXPECT_EQ(client.state(), State::leaving);
}

TEST(FeedClient, EachRequestIsAnsweredWholeWhatTheStreamSentIncluded) {
  FeedBacklog backlog = backlog_of(20);
  FeedClient client(t0, backlog);
  client.receive("N0CALL\r\n");
  drain(client);
  for (int n = 20; n < 24; ++n) {
    client.send_line(backlog.add(feed_spot_text("DX de " + std::to_string(n))));
  }
  EXPECT_EQ(drain(client), spots(20, 24));
  // A query is a query: the last ten, those the stream sent included, each time.
  client.receive("sh/dx\r\n");
  EXPECT_EQ(drain(client), spots(14, 24));
  client.receive("sh/dx\r\n");
  EXPECT_EQ(drain(client), spots(14, 24));
  client.receive("sh/dx 3\r\nsh/dx 16\r\n");
  EXPECT_EQ(drain(client), spots(21, 24) + spots(8, 24));
  client.send_line(backlog.add(feed_spot_text("DX de 24")));
  client.receive("sh/dx 100\r\n");
  EXPECT_EQ(drain(client), spots(24, 25) + spots(0, 25));
}

// A spot shown while an answer goes out is not in it and follows it, once;
// one shown before the request, still waiting, goes ahead of it.
TEST(FeedClient, TheStreamWaitsBehindAnAnswerInProgress) {
  FeedBacklog backlog;
  for (int n = 0; n < 100; ++n) backlog.add(feed_spot_text("DX de " + std::to_string(n)));
  FeedClient client(t0, backlog);
  client.receive("N0CALL\r\n");
  drain(client);
  client.send_line(backlog.add(feed_spot_text("DX de 100")));  // waiting, not yet sent
  client.receive("sh/dx 50\r\n");                              // 51..100
  std::string got;
  const auto take = [&](std::size_t bytes) {
    const std::string_view out = client.output().substr(0, bytes);
    got += out;
    client.sent(out.size());
  };
  take(5);
  for (int n = 101; n < 104; ++n) {
    client.send_line(backlog.add(feed_spot_text("DX de " + std::to_string(n))));
    take(100);
  }
  EXPECT_FALSE(client.wants_input());
  got += drain(client);
  EXPECT_TRUE(client.wants_input());
  EXPECT_EQ(got, spots(100, 101) + spots(51, 101) + spots(101, 104));
}

// What a client sends after a request is read once the answer has gone out:
// a second request and bye come after it, in order.
TEST(FeedClient, LinesAfterARequestAreReadOnceItsAnswerHasGoneOut) {
  FeedBacklog backlog;
  for (int n = 0; n < 100; ++n) backlog.add(feed_spot_text(std::string(900, 'a' + n % 26)));
  FeedClient client(t0, backlog);
  client.receive("N0CALL\r\nsh/dx 100\r\nsh/dx 100\r\n");
  drain(client);
  client.receive("sh/dx 100\r\n");
  client.receive("sh/dx 2\r\nbye\r\n");
  EXPECT_FALSE(client.wants_input());
  EXPECT_EQ(client.state(), State::feeding);
  std::string got = drain(client);
  EXPECT_EQ(client.state(), State::leaving);
  std::string expected;
  for (std::uint64_t n = 0; n < 100; ++n) expected += backlog.at(n);
  EXPECT_EQ(got, expected + backlog.at(98) + backlog.at(99) + std::string(feed_text::farewell));
}

// An answer's spots that leave the backlog (a hundred newer ones shown
// before the client took them) are left out; those newer ones follow.
TEST(FeedClient, SpotsThatLeaveTheBacklogBeforeTheirTurnAreLeftOutOfTheAnswer) {
  const auto long_spot = [](int n) {
    return feed_spot_text("DX de " + std::to_string(n) + " " + std::string(400, 'x'));
  };
  FeedBacklog backlog;
  for (int n = 0; n < 100; ++n) backlog.add(long_spot(n));
  FeedClient client(t0, backlog);
  client.receive("N0CALL\r\n");
  drain(client);
  client.receive("sh/dx 100\r\n");
  std::string got(client.output().substr(0, 3));  // part of spot 0
  client.sent(got.size());
  for (int n = 100; n < 250; ++n) {
    client.send_line(backlog.add(feed_spot_text("DX de " + std::to_string(n))));
  }
  got += drain(client);
  // The first chunk's spots were taken out before the others came: they go out whole.
  std::string expected;
  for (int n = 0; expected.size() < feed_reply_chunk; ++n) expected += long_spot(n);
  EXPECT_EQ(got, expected + spots(100, 250));
}

TEST(FeedClient, ABacklogRequestBeforeTheLoginIsNotAnswered) {
  FeedBacklog backlog = backlog_of(20);
  FeedClient client(t0, backlog);
  drain(client);
  client.receive("\r\nsh/dx 5 now\r\n");
  EXPECT_EQ(client.state(), State::leaving);
  EXPECT_EQ(drain(client), "login: " + std::string(feed_text::not_a_call));
}

TEST(FeedClient, AnAnswerGoesOutWholeAsTheClientTakesItOnlyAStoppedReaderIsDropped) {
  // Long lines from the air: a hundred of them are more than the queue's bound.
  FeedBacklog backlog;
  for (int n = 0; n < 100; ++n) backlog.add(feed_spot_text(std::string(900, 'a' + n % 26)));
  FeedClient reader(t0, backlog);
  reader.receive("N0CALL\r\n");
  drain(reader);
  reader.receive("sh/dx 100\r\n");
  // Held as a place in the backlog: only a few KiB are taken out at a time.
  EXPECT_LE(reader.output().size(), feed_reply_chunk + 902);
  EXPECT_EQ(reader.queued(), 0u);
  std::string expected;
  for (std::uint64_t n = 0; n < 100; ++n) expected += backlog.at(n);
  EXPECT_EQ(drain(reader), expected);
  EXPECT_EQ(reader.state(), State::feeding);

  // One that asks and stops reading: the spots shown meanwhile wait behind
  // the answer, and it is dropped once they pass the bound.
  FeedClient stopped(t0, backlog);
  stopped.receive("N0CALL\r\n");
  drain(stopped);
  stopped.receive("sh/dx 100\r\n");
  const std::string spot = feed_spot_text(std::string(75, 'x'));
  std::size_t shown = 0;
  while (stopped.state() == State::feeding) {
    stopped.send_line(spot);
    shown += spot.size();
    ASSERT_LE(stopped.queued(), feed_queue_limit);
  }
  EXPECT_EQ(stopped.state(), State::dropped);
  EXPECT_GT(shown, feed_queue_limit);
  EXPECT_LE(shown, feed_queue_limit + spot.size());
  EXPECT_TRUE(stopped.output().empty());
}

// Clients logging in, asking, being sent spots and taking their output in
// any order: each gets, after its login, every spot shown, in order, and
// each request's answer whole at its place: the last N spots at the
// request, oldest first, after the stream up to the request and before the
// stream after it.
TEST(FeedClient, ManyClientsInAnyOrderGetTheStreamAndEachAnswerWhole) {
  std::uint32_t seed = 12345;
  const auto random = [&](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  FeedBacklog backlog;
  struct Seen {
    explicit Seen(const FeedBacklog& backlog) : client(t0, backlog) {}
    FeedClient client;
    std::string got;
    std::string expected;  // the model's, once logged in
  };
  std::vector<std::unique_ptr<Seen>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<Seen>(backlog));
  int shown = 0;
  for (int step = 0; step < 5000; ++step) {
    Seen& s = *clients[random(clients.size())];
    switch (random(4)) {
      case 0:
        if (s.client.state() == State::login) {
          s.client.receive("Q" + std::to_string(random(100)) + "AB\r\n");
          s.got.clear();  // the prompt and greeting are not the model's
          drain(s.client);
        } else if (s.client.wants_input()) {
          const int count = random(2) ? 10 : static_cast<int>(random(130));
          s.client.receive("sh/dx " + std::to_string(count) + "\r\n");
          const int from = std::max({shown - std::min(count, 100), 0});
          s.expected += spots(from, shown);
        }
        break;
      case 1: {
        // The kernel takes an odd number of bytes.
        const std::string_view out = s.client.output().substr(0, random(3000));
        s.got += out;
        s.client.sent(out.size());
        break;
      }
      default: {
        const std::string& text = backlog.add(feed_spot_text("DX de " + std::to_string(shown++)));
        for (auto& each : clients) {
          each->client.send_line(text);
          if (each->client.state() == State::feeding) each->expected += text;
        }
        break;
      }
    }
  }
  for (auto& s : clients) {
    s->got += drain(s->client);
    ASSERT_EQ(s->client.state(), State::feeding);
    EXPECT_GT(s->got.size(), 1000u);
    EXPECT_TRUE(s->got == s->expected) << "a client's lines differ from the model's";
  }
}

TEST(FeedClient, LoginTimesOutAtSixtySecondsFromTheConnect) {
  FeedClient client(t0, no_spots);
  EXPECT_EQ(client.deadline(), t0 + 60s);
  client.receive("\r\n");  // an empty line does not buy time
  client.expire(t0 + 59s);
  EXPECT_EQ(client.state(), State::login);
  client.expire(t0 + 60s);
  EXPECT_EQ(client.state(), State::leaving);
  EXPECT_EQ(client.deadline(), std::nullopt);
  EXPECT_THAT(drain(client), ::testing::EndsWith("No call sign within 60 seconds; bye.\r\n"));
}

TEST(FeedClient, TheLoginTimeIsTheFeedsToGive) {
  FeedClient client(t0, no_spots, 2s);
  EXPECT_EQ(client.deadline(), t0 + 2s);
  client.expire(t0 + 1999ms);
  EXPECT_EQ(client.state(), State::login);
  client.expire(t0 + 2s);
  EXPECT_EQ(client.state(), State::leaving);
  EXPECT_EQ(drain(client), "login: No call sign within 2 seconds; bye.\r\n");
  EXPECT_EQ(feed_timed_out_text(1s), "No call sign within 1 second; bye.\r\n");
}

TEST(FeedClient, TheLoginTimeSettingIsWholeSecondsFromOneToAnHour) {
  EXPECT_EQ(feed_login_time_setting(nullptr), 60s);
  EXPECT_EQ(feed_login_time_setting(""), 60s);
  EXPECT_EQ(feed_login_time_setting("2"), 2s);
  EXPECT_EQ(feed_login_time_setting("1"), 1s);
  EXPECT_EQ(feed_login_time_setting("3600"), 3600s);
  for (const char* bad : {"0", "3601", "99999999999999999999", "-5", "+5", " 5", "5 ", "5s", "x"}) {
    EXPECT_EQ(feed_login_time_setting(bad), 60s) << bad;
  }
}

TEST(FeedClient, ALoggedInClientHasNoDeadline) {
  FeedClient client(t0, no_spots);
  client.receive("N0CALL\n");
  EXPECT_EQ(client.deadline(), std::nullopt);
  client.expire(t0 + 3600s);
  EXPECT_EQ(client.state(), State::feeding);
}

TEST(FeedClient, AClientThatStopsReadingIsDroppedAtTheQueueBound) {
  FeedClient client(t0, no_spots);
  client.receive("N0CALL\n");
  drain(client);
  const std::string spot = feed_spot_text(std::string(75, 'x'));
  std::size_t queued = 0;
  while (client.state() == State::feeding) {
    client.send_line(spot);
    queued += spot.size();
    ASSERT_LE(client.output().size(), feed_queue_limit);
  }
  EXPECT_EQ(client.state(), State::dropped);
  EXPECT_GT(queued, feed_queue_limit);
  EXPECT_LE(queued, feed_queue_limit + spot.size());
  EXPECT_TRUE(client.output().empty());
}

TEST(FeedClient, PartlySentOutputKeepsItsOrder) {
  FeedClient client(t0, no_spots);
  client.receive("N0CALL\n");
  drain(client);
  std::string expected;
  std::string got;
  for (int i = 0; i < 3000; ++i) {
    const std::string spot = "DX de " + std::to_string(i) + "\r\n";
    expected += spot;
    client.send_line(spot);
    // The kernel takes an odd number of bytes each time.
    const std::string_view out = client.output().substr(0, 7);
    got += out;
    client.sent(out.size());
  }
  got += drain(client);
  EXPECT_EQ(got, expected);
}

TEST(FeedSpotText, NeutralisesControlAndEightBitBytes) {
  EXPECT_EQ(feed_spot_text("DX de N0CALL:     1800.0  Q9XYZ        QSX up 2, pse QRX"),
            "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2, pse QRX\r\n");
  EXPECT_EQ(feed_spot_text(std::string("a\ab\tc\x1b[2Jd\x00\x1f", 12)), "ab\tc [2Jd  \r\n");
  EXPECT_EQ(feed_spot_text("\x7f\x80\x9b\xff\xe9"), "?????\r\n");
  EXPECT_EQ(feed_spot_text(""), "\r\n");
}

struct AddressCase {
  const char* text;
  std::string host;
  bool ipv6;
  int port;  // 0: an error
};

class FeedAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(FeedAddressTest, Parses) {
  const AddressCase& c = GetParam();
  const auto parsed = parse_feed_address(c.text);
  if (c.port == 0) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
    return;
  }
  ASSERT_TRUE(std::holds_alternative<FeedAddress>(parsed))
      << c.text << ": " << std::get<std::string>(parsed);
  EXPECT_EQ(std::get<FeedAddress>(parsed), (FeedAddress{c.host, c.ipv6, c.port})) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FeedAddressTest,
    ::testing::Values(AddressCase{"7300", "127.0.0.1", false, 7300},
                      AddressCase{"127.0.0.1:7300", "127.0.0.1", false, 7300},
                      AddressCase{"0.0.0.0:1", "0.0.0.0", false, 1},
                      AddressCase{"[::1]:65535", "::1", true, 65535},
                      AddressCase{"[::]:8000", "::", true, 8000}, AddressCase{"", "", false, 0},
                      AddressCase{"0", "", false, 0}, AddressCase{"65536", "", false, 0},
                      AddressCase{"-1", "", false, 0}, AddressCase{"73a", "", false, 0},
                      AddressCase{"127.0.0.1:", "", false, 0}, AddressCase{":7300", "", false, 0},
                      AddressCase{"::1:7300", "", false, 0}, AddressCase{"[::1]7300", "", false, 0},
                      AddressCase{"[::1:7300", "", false, 0}, AddressCase{"[]:7300", "", false, 0},
                      AddressCase{"123456", "", false, 0}));

// "localhost" in any case is both loopback addresses; a name of another
// host is not looked up.
TEST(FeedAddress, LocalhostIsBothLoopbackAddresses) {
  for (const char* text : {"localhost:7300", "LocalHost:7300"}) {
    const auto parsed = parse_feed_address(text);
    ASSERT_TRUE(std::holds_alternative<FeedAddress>(parsed)) << text;
    EXPECT_EQ(std::get<FeedAddress>(parsed), (FeedAddress{"127.0.0.1", false, 7300, true}));
  }
  EXPECT_FALSE(std::get<FeedAddress>(parse_feed_address("127.0.0.1:7300")).loopback);
  EXPECT_TRUE(std::holds_alternative<std::string>(parse_feed_address("localhost:")));
}

// Received bytes on the serial port's path: the reception, its lines kept,
// with shown() called for every item that begins "DX de". Keeps its state
// from one receive() to the next, as the port does.
struct SerialPath {
  Reception reception;
  SerialPath() { reception.keep_lines(true); }

  // The lines passed on while it takes `bytes` in one read, in order.
  std::vector<std::string> receive(const std::string& bytes) {
    std::vector<std::string> passed;
    reception.receive(Reception::Clock::now(), bytes, bytes);
    for (;;) {
      std::optional<std::string> item = reception.next_item();
      if (item && item->starts_with("DX de")) reception.shown(*item);
      // Taken after every try: one that completes no item may end a line.
      for (std::string& line : reception.take_lines()) passed.push_back(std::move(line));
      if (!item) return passed;
    }
  }
};

// The lines passed on for `stream` on a fresh serial path.
std::vector<std::string> shown_lines(const std::string& stream) {
  return SerialPath{}.receive(stream);
}

TEST(RawLines, ASpotCutAtACommaIsPassedOnWholeOnceItsLineEnds) {
  const std::string spot = "DX de N0CALL:     1800.0  Q9XYZ        QSX up 2, pse QRX, tnx";
  EXPECT_THAT(shown_lines(spot), ElementsAre());  // no line end yet
  EXPECT_THAT(shown_lines(spot + "\r\n"), ElementsAre(spot));
  EXPECT_THAT(shown_lines(spot + "\r"), ElementsAre(spot));
  EXPECT_THAT(shown_lines(spot + "\n"), ElementsAre(spot));
}

TEST(RawLines, LinesAreTakenFromTheSpotOnInOrder) {
  EXPECT_THAT(shown_lines("   DX de A: 1\r\nchat, DX de B: 2, x\r\nDX de C: 3\nfm X to Y\r\n"
                          "DX de D: 4,5\rnoise,DX de E: 5, DX de F: 6\r\n"),
              ElementsAre("DX de A: 1", "DX de B: 2, x", "DX de C: 3", "DX de D: 4,5",
                          "DX de E: 5, DX de F: 6", "DX de F: 6"));
}

TEST(RawLines, AQuotedSpotIsTakenFromInsideTheQuote) {
  EXPECT_THAT(shown_lines("\"DX de Q: 14100.0  Q7Q  in quotes, kept whole\"x\r\n"),
              ElementsAre("DX de Q: 14100.0  Q7Q  in quotes, kept whole\"x"));
  // A quoted item that runs across lines: only the item itself is known.
  EXPECT_THAT(shown_lines("\"DX de Q: 1\r\nmore\"x\r\n"), ElementsAre("DX de Q: 1\r\nmore"));
}

// The whole path of a received line to a client, as the monitor runs it: a
// spot shown before its line end has arrived is passed on (kept in the
// backlog and streamed) only at the line end, so a client that logs in and
// asks in between gets it once, with the stream.
TEST(RawLines, ASpotWhoseLineEndsAfterALoginReachesTheNewClientOnce) {
  SerialPath port;
  FeedBacklog backlog;
  FeedClient client(t0, backlog);
  const auto receive = [&](const std::string& bytes) {
    for (const std::string& line : port.receive(bytes)) {
      client.send_line(backlog.add(feed_spot_text(line)));
    }
  };
  receive("DX de A: 1, cw\r\nDX de B: 2, up 2");  // B shown, its line end still to come
  EXPECT_EQ(backlog.next(), 1u);
  client.receive("N0CALL\r\nsh/dx\r\n");
  EXPECT_EQ(drain(client), "login: " + greeting("N0CALL") + "DX de A: 1, cw\r\n");
  receive(", tnx\r\nDX de C: 3\r\n");
  EXPECT_EQ(drain(client), "DX de B: 2, up 2, tnx\r\nDX de C: 3\r\n");
  client.receive("sh/dx\r\n");
  EXPECT_EQ(drain(client), "DX de A: 1, cw\r\nDX de B: 2, up 2, tnx\r\nDX de C: 3\r\n");
}

TEST(RawLines, ALineOverTheBoundIsPassedOnCutWithoutWaitingForItsEnd) {
  const std::string spot = "DX de LONG: 21295.0  Q9LONG, " + std::string(3000, 'x');
  const std::vector<std::string> passed = shown_lines(spot);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0], spot.substr(0, RawLines::limit));
  // An item cut at 255 bytes with its spot start past the bound is passed as it is.
  const std::string late = std::string(1100, 'y') + ",DX de LATE: 7000.0\r\n";
  EXPECT_THAT(shown_lines(late), ElementsAre("DX de LATE: 7000.0"));
  // Blanks before the spot fill the bound: only the item itself is known.
  EXPECT_THAT(shown_lines(std::string(1030, ' ') + "DX de BLANKS: 7000.0, x\r\n"),
              ElementsAre("DX de BLANKS: 7000.0"));
}

// The queries a node answers, read from a client's line.
struct QueryCase {
  const char* line;
  std::optional<FeedQuery> query;
};

class FeedQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(FeedQueryTest, Reads) {
  EXPECT_EQ(feed_query(GetParam().line), GetParam().query) << GetParam().line;
}

FeedQuery query(std::size_t count, std::string pattern, int band, std::string dxcc = "") {
  return FeedQuery{count, std::move(pattern), band, std::move(dxcc)};
}

// Bands by their index in the table: 5 is 20 m, 10 is 6 m.
INSTANTIATE_TEST_SUITE_P(
    Lines, FeedQueryTest,
    ::testing::Values(QueryCase{"sh/dx", query(10, "", -1)},
                      QueryCase{"sh/dx pj7/w1abcd", query(10, "PJ7/W1ABCD", -1)},
                      QueryCase{"SH/DX */MM", query(10, "*/MM", -1)},
                      QueryCase{"sh/dx on 20m", query(10, "", 5)},
                      QueryCase{"sh/dx on 6M 3", query(3, "", 10)},
                      QueryCase{"show/dx 5 on 20m vp8*", query(5, "VP8*", 5)},
                      QueryCase{"sh/dx vp8* 500 on 20m", query(100, "VP8*", 5)},
                      QueryCase{"sh/dxcc VP8", query(10, "", -1, "VP8")},
                      QueryCase{"show/dxcc kh6/w1abc 3 on 20m", query(3, "", 5, "KH6/W1ABC")},
                      QueryCase{"sh/dx on", std::nullopt}, QueryCase{"sh/dx on 11m", std::nullopt},
                      QueryCase{"sh/dx on 20m on 40m", std::nullopt},
                      QueryCase{"sh/dx a b", std::nullopt}, QueryCase{"sh/dx 5 6", std::nullopt},
                      QueryCase{"sh/dx $(id)", std::nullopt}, QueryCase{"sh/dxcc", std::nullopt},
                      QueryCase{"sh/dxcc VP8*", std::nullopt}, QueryCase{"sh/dxx", std::nullopt},
                      QueryCase{"sh/wwv", std::nullopt}, QueryCase{"", std::nullopt}));

// A backlog of spots with what the feed knows of each, asked as a node is.
TEST(FeedClient, AnswersQueriesFromTheBacklogWithTheMatchingSpotsOldestFirst) {
  FeedBacklog backlog;
  const std::vector<std::pair<std::string, FeedSpotFacts>> kept = {
      {"DX de A: 14025.0 PJ7/W1ABCD", {"PJ7/W1ABCD", 5, 1}},  // 0
      {"DX de B: 50110.0 VP8PJ", {"VP8PJ", 10, 2}},           // 1
      {"DX de C: 14260.0 DL1ABC/MM", {"DL1ABC/MM", 5, std::nullopt}},
      {"DX de D: 14010.0 VP8XX", {"VP8XX", 5, 2}},  // 3
      {"DX de E junk", {}},                         // 4: no readable spot
      {"DX de F: 7010.0 PJ7/W1ABCD", {"PJ7/W1ABCD", 3, 1}},
  };
  for (const auto& [text, facts] : kept) backlog.add(feed_spot_text(text), facts);
  const auto lines = [&](std::initializer_list<int> numbers) {
    std::string out;
    for (int n : numbers) out += feed_spot_text(kept[static_cast<std::size_t>(n)].first);
    return out;
  };
  const FeedEntityFinder find = [](std::string_view what) -> std::optional<std::size_t> {
    if (what == "VP8" || what == "VP8ABC") return 2;
    if (what == "PJ7") return 1;
    if (what == "3Y") return 7;
    return std::nullopt;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"sh/dx PJ7/W1ABCD", lines({0, 5})},
      {"sh/dx pj7/w1ab", ""},  // the whole call, not the screen's cut
      {"sh/dx */MM", lines({2})},
      {"sh/dx on 20m", lines({0, 2, 3})},
      {"sh/dx 2 on 20m", lines({2, 3})},
      {"sh/dx vp8* on 20m", lines({3})},
      {"sh/dx 1", lines({5})},
      {"sh/dxcc VP8", lines({1, 3})},
      {"sh/dxcc vp8abc 1", lines({3})},
      {"sh/dxcc VP8 on 6m", lines({1})},
      {"sh/dxcc 3Y", ""},
      {"sh/dxcc XX9", std::string(feed_text::no_entity)},
      {"sh/dx on 2m", ""},
  };
  for (const auto& [request, want] : cases) {
    FeedClient client(t0, backlog, feed_login_time, find);
    client.receive("N0CALL\r\n");
    drain(client);
    client.receive(std::string(request) + "\r\n");
    EXPECT_EQ(drain(client), want) << request;
    client.send_line(backlog.at(backlog.next() - 1));  // the stream follows
    EXPECT_EQ(drain(client), feed_spot_text(kept.back().first)) << request;
  }
  // Without a country file, sh/dxcc says so.
  FeedClient client(t0, backlog);
  client.receive("N0CALL\r\n");
  drain(client);
  client.receive("sh/dxcc VP8\r\n");
  EXPECT_EQ(drain(client), feed_text::no_country_file);
}

}  // namespace
}  // namespace zeq
