// End-to-end tests of the band-map page's server against browsers and
// clients that misbehave: methods and paths it does not serve, requests too
// large, a crowd of connections that send nothing, more event streams than
// it takes, and a stream that is never read. Each is refused or dropped,
// and the monitor goes on showing its spots at the TNC's pace meanwhile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json_value.h"
#include "web_station.h"

namespace zeq::e2e {
namespace {

std::string numbered_spot(int n) {
  return spot("Q4ABC", std::to_string(14000 + n % 300) + ".0", "Q9S" + std::to_string(n),
              "CQ CQ test " + std::to_string(n), "1412Z");
}

std::string numbered_spots(int first, int last) {
  std::vector<std::string> lines;
  for (int n = first; n <= last; ++n) lines.push_back(numbered_spot(n));
  return spots_text(lines);
}

// Sends spots `first` to `last` one at a time, each only once the monitor
// has shown the one before; true when every one was shown within `each`.
bool shown_at_pace(WebStation& station, int first, int last, Millis each = 2s) {
  for (int n = first; n <= last; ++n) {
    station.tnc.send(0, numbered_spots(n, n));
    if (!station.shows("Q9S" + std::to_string(n) + " ", 1, each)) {
      ADD_FAILURE() << "spot " << n << " not shown within " << each.count() << " ms";
      return false;
    }
  }
  return true;
}

TEST(WebHostile, RequestsItDoesNotServeAreRefused) {
  WebStation station({{std::string(kDedCommands), numbered_spots(1, 3), Ending::hold}});
  ASSERT_TRUE(station.shows("Q9S3 ")) << station.mon->err();
  const std::string end = "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;  // 0: refused without an answer, or any 4xx
  };
  const std::vector<Case> cases = {
      {"POST", "POST / HTTP/1.1\r\nContent-Length: 5\r\n" + end + "hello", 405},
      {"PUT", "PUT /spots HTTP/1.1\r\nContent-Length: 2\r\n" + end + "[]", 405},
      {"DELETE", "DELETE /events HTTP/1.1\r\n" + end, 405},
      {"OPTIONS", "OPTIONS / HTTP/1.1\r\n" + end, 405},
      {"a path out", "GET /../etc/passwd HTTP/1.1\r\n" + end, 404},
      {"a path out, escaped", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + end, 404},
      {"a path out behind a file", "GET /app.js/../../../etc/passwd HTTP/1.1\r\n" + end, 404},
      {"a file that is not served", "GET /index.html HTTP/1.1\r\n" + end, 404},
      {"9 KiB of headers", "GET / HTTP/1.1\r\nX-Pad: " + std::string(9 * 1024, 'x') + "\r\n" + end,
       431},
      {"64 KiB of headers",
       "GET / HTTP/1.1\r\nX-Pad: " + std::string(64 * 1024, 'x') + "\r\n" + end, 0},
      {"a long request line", "GET /" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\n" + end, 0},
      {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = http_exchange(station.port(), c.request);
    if (c.status != 0) {
      EXPECT_EQ(reply.status, c.status) << reply.headers;
    } else {
      EXPECT_TRUE(reply.status == 0 || (reply.status >= 400 && reply.status < 500)) << reply.status;
    }
    EXPECT_EQ(reply.body.find("root:"), std::string::npos);
    if (c.status == 405) {
      EXPECT_EQ(reply.header("Allow"), "GET, HEAD");
    }
  }
  // A request just inside the bound is served.
  EXPECT_EQ(http_exchange(station.port(),
                          "GET / HTTP/1.1\r\nX-Pad: " + std::string(7 * 1024, 'x') + "\r\n" + end)
                .status,
            200);
  // Nothing of it changed what the monitor does: the next spots are shown
  // and served as ever.
  ASSERT_TRUE(shown_at_pace(station, 4, 10));
  const std::optional<test::JsonValue> spots =
      test::JsonReader::read(http_get(station.port(), "/spots").body);
  ASSERT_TRUE(spots);
  EXPECT_EQ(spots->array.size(), 10u);
}

TEST(WebHostile, AHundredSilentConnectionsAreRefusedOrTimedOut) {
  WebStation station({{std::string(kDedCommands), numbered_spots(1, 1), Ending::hold}});
  ASSERT_TRUE(station.shows("Q9S1 ")) << station.mon->err();
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<Client>(station.port()));
  // The spots go on at the TNC's pace meanwhile.
  ASSERT_TRUE(shown_at_pace(station, 2, 30));
  // All but the 16 it holds for others are turned away at once.
  const auto closed = [&] {
    std::size_t n = 0;
    for (auto& c : silent) n += !c->read_ready();
    return n;
  };
  ASSERT_TRUE(station.mon->wait_for([&] { return closed() >= 100 - 16; }, 5s))
      << closed() << " closed";
  // The rest are closed once they have been silent for the idle time.
  ASSERT_TRUE(station.mon->wait_for([&] { return closed() == 100; }, 20s)) << closed() << " closed";
  EXPECT_EQ(http_get(station.port(), "/").status, 200);
  ASSERT_TRUE(shown_at_pace(station, 31, 35));
}

TEST(WebHostile, AtMostThirtyTwoEventStreams) {
  WebStation station({{std::string(kDedCommands), numbered_spots(1, 1), Ending::hold}});
  ASSERT_TRUE(station.shows("Q9S1 ")) << station.mon->err();
  const std::string request =
      "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 32; ++i) {
    streams.push_back(std::make_unique<Client>(station.port()));
    streams.back()->send(request);
    ASSERT_TRUE(streams.back()->read_until_text("event: status")) << i;
  }
  const HttpReply full = http_exchange(station.port(), request);
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.header("Retry-After"), "30");
  // Every stream gets the next spot; once one has gone, another is taken.
  station.tnc.send(0, numbered_spots(2, 2));
  for (auto& s : streams) EXPECT_TRUE(s->read_until_text("Q9S2"));
  // A browser that goes away gives its place back, without waiting for
  // the next spot.
  streams.pop_back();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  HttpReply again;
  while ((again = http_exchange(station.port(), request, 500ms)).status != 200 &&
         std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(again.status, 503);
  }
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("event: status"), std::string::npos);
}

TEST(WebHostile, AStreamThatIsNeverReadIsDroppedAndTheOthersGetEverySpot) {
  WebStation station({{std::string(kDedCommands), numbered_spots(1, 1), Ending::hold}});
  ASSERT_TRUE(station.shows("Q9S1 ")) << station.mon->err();
  const std::string request =
      "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
  Client stalled(station.port(), true);  // a receive buffer as small as can be
  stalled.send(request);
  Client reader(station.port());
  reader.send(request);
  ASSERT_TRUE(reader.read_until_text("event: status"));
  // 600 spots make some 300 KB of events: more than the stalled stream's
  // bound and every buffer on its way.
  constexpr int last = 601;
  station.tnc.send(0, numbered_spots(2, last));
  const std::string last_call = "Q9S" + std::to_string(last) + " ";
  ASSERT_TRUE(station.mon->wait_for(
      [&] {
        reader.read_ready();
        return station.mon->out().find(last_call) != std::string::npos &&
               reader.received().find("\"call\":\"Q9S" + std::to_string(last) + "\"") !=
                   std::string::npos;
      },
      30s))
      << station.mon->err() << "; the reader has " << reader.received().size() << " bytes";
  for (int n = 2; n <= last; ++n) {
    ASSERT_NE(reader.received().find("\"call\":\"Q9S" + std::to_string(n) + "\""),
              std::string::npos)
        << n;
  }
  // The stalled one was dropped: reading it now finds its end before the
  // last spot.
  ASSERT_TRUE(stalled.read_until_closed(20s));
  EXPECT_EQ(stalled.received().find("\"call\":\"Q9S" + std::to_string(last) + "\""),
            std::string::npos);
  // The reader is still served.
  ASSERT_TRUE(shown_at_pace(station, last + 1, last + 3));
  EXPECT_TRUE(reader.read_until_text("\"call\":\"Q9S" + std::to_string(last + 3) + "\""));
}

}  // namespace
}  // namespace zeq::e2e
