// End-to-end tests of the band-map page (ZEQ_WEB): the monitor runs as the
// service runs it, fed spots by a TNC the test plays. What the server gives
// (the page's files with their headers, the backlog, the event stream with
// the link's state), and the page in a real browser, Debian's headless
// Chromium, read through the DevTools protocol: the spots in their band
// columns, a watched spot marked, markup from the air shown as text, a spot
// that comes after the load shown without a reload. The browser test keeps
// its screenshots in the build directory.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_value.h"
#include "web_station.h"

namespace zeq::e2e {
namespace {

using test::JsonReader;
using test::JsonValue;

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'";

// The first spots: one on each of six bands, one of them watched, two with
// markup in their comments.
std::vector<std::string> first_spots() {
  return {
      spot("Q4ABC", "14025.0", "Q9XYZ", "599 in FN20 up 1", "1412Z"),
      spot("N0CALL", "1824.5", "Q7AB", "QSX up 2", "1413Z"),
      spot("Q2DX", "7012.3", "Q3ZZ/P", "CW QRP 5W tnx", "1416Z"),
      spot("Q4ABC-2", "50313.0", "Q8EU", "FT8 -12dB", "1417Z"),
      spot("Q1XSS", "21030.0", "Q5IMG", "<img src=x onerror=top.pwn=1>", "1418Z"),
      spot("Q1XSS", "28074.0", "Q6SCR", "</script><script>top.pwn=2", "1419Z"),
      spot("Q2DX", "14074.0", "Q9ABC", "FT8", "1420Z"),
  };
}

// The events of an event stream's bytes: (name, data) in order.
std::vector<std::pair<std::string, std::string>> events_in(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> events;
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find("\n\n", at)) != std::string::npos; at = end + 2) {
    const std::string frame = bytes.substr(at, end - at);
    std::string name, data;
    std::size_t line_at = 0;
    while (line_at <= frame.size()) {
      std::size_t line_end = frame.find('\n', line_at);
      if (line_end == std::string::npos) line_end = frame.size();
      const std::string line = frame.substr(line_at, line_end - line_at);
      if (line.starts_with("event: ")) name = line.substr(7);
      if (line.starts_with("data: ")) data = line.substr(6);
      line_at = line_end + 1;
    }
    if (!name.empty()) events.emplace_back(name, data);
  }
  return events;
}

// An event stream read from the start of its body.
struct EventStream {
  explicit EventStream(int port) : client(port) {
    client.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    const std::string& got = client.received();
    const auto body = got.find("\r\n\r\n");
    return body == std::string::npos ? decltype(events()){} : events_in(got.substr(body + 4));
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [event, data] : events()) n += event == name;
    return n;
  }
  bool wait(std::string_view name, std::size_t n, Millis timeout = 20s) {
    return client.read_until([&](const std::string&) { return count(name) >= n; }, timeout);
  }
  Client client;
};

TEST(WebServer, ServesThePageItsFilesAndTheSpotsWithSafeHeaders) {
  WebStation station({{std::string(kDedCommands), spots_text(first_spots()), Ending::hold}},
                     {"Q9XYZ"});
  ASSERT_TRUE(station.shows("Q9ABC")) << station.mon->err();
  struct Case {
    const char* path;
    const char* type;
    const char* holds;
  };
  for (const Case& c : {Case{"/", "text/html; charset=utf-8", "<script src=\"/app.js\""},
                        Case{"/app.js", "text/javascript; charset=utf-8", "EventSource"},
                        Case{"/app.css", "text/css; charset=utf-8", ".band"},
                        Case{"/spots", "application/json", "\"call\":\"Q9XYZ\""}}) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = http_get(station.port(), c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), c.type);
    EXPECT_EQ(reply.header("Content-Security-Policy"), kPolicy);
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("Set-Cookie"), "");
    EXPECT_NE(reply.body.find(c.holds), std::string::npos) << reply.body.substr(0, 300);
    const HttpReply head = http_get(station.port(), c.path, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
  }
  // No script or style in the markup itself: the policy allows none.
  const std::string page = http_get(station.port(), "/").body;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("style="), std::string::npos);
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find("on"
                      "click"),
            std::string::npos);

  const std::optional<JsonValue> spots = JsonReader::read(http_get(station.port(), "/spots").body);
  ASSERT_TRUE(spots);
  ASSERT_EQ(spots->array.size(), first_spots().size());
  const JsonValue& first = spots->array[0];
  EXPECT_EQ(first["call"].string, "Q9XYZ");
  EXPECT_EQ(first["freq"].string, "14025.0");
  EXPECT_EQ(first["khz"].number, 14025.0);
  EXPECT_EQ(first["band"].string, "20m");
  EXPECT_EQ(first["spotter"].string, "Q4ABC");
  EXPECT_EQ(first["comment"].string, "599 in FN20 up 1");
  EXPECT_EQ(first["time"].string, "1412Z");
  EXPECT_TRUE(first["watched"].boolean);
  EXPECT_EQ(first["why"].string, "watch list");
  EXPECT_EQ(first["line"].string, first_spots()[0]);
  EXPECT_FALSE(spots->array[1]["watched"].boolean);
  EXPECT_EQ(spots->array[4]["comment"].string, "<img src=x onerror=top.pwn=1>");
}

TEST(WebServer, TheBacklogIsTheLastHundredSpotsOldestFirst) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 130; ++n) {
    lines.push_back(
        spot("Q4ABC", std::to_string(14000 + n) + ".0", "Q9S" + std::to_string(n), "CQ", "1412Z"));
  }
  WebStation station({{std::string(kDedCommands), spots_text(lines), Ending::hold}});
  ASSERT_TRUE(station.shows("Q9S130 ")) << station.mon->err();
  const std::optional<JsonValue> spots = JsonReader::read(http_get(station.port(), "/spots").body);
  ASSERT_TRUE(spots);
  ASSERT_EQ(spots->array.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(spots->array[i]["call"].string, "Q9S" + std::to_string(31 + i));
  }
}

TEST(WebServer, TheEventStreamSendsEachSpotAsShownAndTheLinksState) {
  WebStation station({{std::string(kDedCommands), spots_text({first_spots()[0]}), Ending::hold},
                      {std::string(kDedCommands), "", Ending::hold}});
  ASSERT_TRUE(station.shows("Q9XYZ")) << station.mon->err();
  EventStream stream(station.port());
  ASSERT_TRUE(stream.wait("status", 1)) << stream.client.received();
  EXPECT_TRUE(stream.client.received().starts_with("HTTP/1.1 200"));
  std::optional<JsonValue> status = JsonReader::read(stream.events()[0].second);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"].string, "up");
  EXPECT_EQ((*status)["words"].string, "TNC is on COM1:9600,n,8,1");
  EXPECT_EQ((*status)["bands"].array.size(), 14u);

  // A spot shown after the stream opened comes as one event; a repeat of it,
  // which the monitor does not show, does not.
  station.tnc.send(0, spots_text({first_spots()[1], first_spots()[1], first_spots()[2]}));
  ASSERT_TRUE(stream.wait("spot", 2)) << stream.client.received();
  const auto events = stream.events();
  std::vector<std::string> calls;
  for (const auto& [name, data] : events) {
    if (name == "spot") calls.push_back((*JsonReader::read(data))["call"].string);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"Q7AB", "Q3ZZ/P"}));

  // The link goes and comes back: lost, then back.
  station.tnc.end(0, Ending::close);
  ASSERT_TRUE(stream.wait("status", 3, 30s)) << stream.client.received();
  std::vector<std::string> states;
  for (const auto& [name, data] : stream.events()) {
    if (name == "status") states.push_back((*JsonReader::read(data))["state"].string);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"up", "lost", "back"}));
}

// A spot's place, from the country file of hamradio-files, and a need rule's
// reason, reach the page.
TEST(WebServer, ASpotCarriesItsCountryAndWhyItIsNeeded) {
  if (::access("/usr/share/hamradio-files/cty.dat", R_OK) != 0) {
    GTEST_SKIP() << "hamradio-files' cty.dat is not installed";
  }
  WebStation station({{std::string(kDedCommands),
                       spots_text({spot("Q4ABC", "14025.0", "PJ7/W1ABCD", "CW 599", "1412Z"),
                                   spot("Q4ABC", "7074.0", "DL1ABC", "FT8 -10", "1413Z")}),
                       Ending::hold}},
                     {"need entity"}, {"--country-file", "/usr/share/hamradio-files/cty.dat"});
  ASSERT_TRUE(station.shows("DL1ABC")) << station.mon->err();
  const std::optional<JsonValue> spots = JsonReader::read(http_get(station.port(), "/spots").body);
  ASSERT_TRUE(spots);
  ASSERT_EQ(spots->array.size(), 2u);
  const JsonValue& pj7 = spots->array[0];
  EXPECT_EQ(pj7["call"].string, "PJ7/W1ABCD");
  EXPECT_EQ(pj7["entity"].string, "Sint Maarten");
  EXPECT_EQ(pj7["prefix"].string, "PJ7");
  EXPECT_EQ(pj7["continent"].string, "NA");
  EXPECT_EQ(pj7["mode"].string, "CW");
  EXPECT_TRUE(pj7["watched"].boolean);
  EXPECT_EQ(pj7["why"].string, "new entity");
  EXPECT_EQ(spots->array[1]["entity"].string, "Fed. Rep. of Germany");
  EXPECT_EQ(spots->array[1]["mode"].string, "DATA");
}

// Unattended the page is an optional part: a port that another program
// holds is tried again while the monitor shows its spots, and the page comes
// with every spot kept once the port is free. A bad value still ends the
// start, as a setting only the operator can mend.
TEST(WebServer, UnattendedAPortInUseIsTriedAgainAndABadValueEndsTheStart) {
  ScriptedTnc tnc({{std::string(kDedCommands), spots_text({first_spots()[0], first_spots()[1]}),
                    Ending::hold}});
  auto holder = std::make_unique<LoopbackPort>();
  const int port = holder->port();
  MonitorRun run(MonitorRun::Setup()
                     .with_link("tcp:127.0.0.1:" + std::to_string(tnc.port()))
                     .with_args({"--no-sound"})
                     .with_env({"ZEQ_WEB=127.0.0.1:" + std::to_string(port)})
                     .without_terminal());
  Unattended& mon = *run.unattended;
  const std::string waiting = "zeq-mon: ZEQ_WEB=127.0.0.1:" + std::to_string(port) +
                              ": cannot listen on 127.0.0.1:" + std::to_string(port) +
                              ": Address already in use; the monitor goes on without the band "
                              "map, next try in 1 s\n";
  ASSERT_TRUE(mon.wait_for([&] {
    return mon.err().find(waiting) != std::string::npos &&
           mon.out().find("Q7AB") != std::string::npos;
  })) << mon.err();
  holder.reset();
  const std::string listens = "zeq-mon: ZEQ_WEB=127.0.0.1:" + std::to_string(port) +
                              ": the band map listens on 127.0.0.1:" + std::to_string(port) + "\n";
  ASSERT_TRUE(mon.wait_for([&] { return mon.err().find(listens) != std::string::npos; }, 40s))
      << mon.err();
  const std::optional<JsonValue> spots = JsonReader::read(http_get(port, "/spots").body);
  ASSERT_TRUE(spots);
  ASSERT_EQ(spots->array.size(), 2u);
  EXPECT_EQ(spots->array[1]["call"].string, "Q7AB");
  // Said once each, whatever the tries between.
  EXPECT_EQ(mon.err().find(waiting), mon.err().rfind(waiting));
  mon.signal(SIGTERM);
  EXPECT_EQ(mon.wait_exit(), 0);

  for (const char* bad : {"ZEQ_WEB=nonsense", "ZEQ_WEB=127.0.0.1:0", "ZEQ_WEB=[::1:80"}) {
    MonitorRun refused(MonitorRun::Setup()
                           .with_link("tcp:127.0.0.1:" + std::to_string(tnc.port()))
                           .with_args({"--no-sound"})
                           .with_env({bad})
                           .without_terminal());
    EXPECT_EQ(refused.unattended->wait_exit(), 2) << bad;
    EXPECT_TRUE(refused.unattended->err().starts_with("zeq-mon: " + std::string(bad) + ": "))
        << refused.unattended->err();
  }
}

// The page in Chromium, from the DOM it has built.
class WebPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Browser::available()) GTEST_SKIP() << "chromium is not installed";
  }
};

// The calls of each band column, in the page's order, as "band: call call".
constexpr const char* kColumns =
    "[...document.querySelectorAll('#map .band')].map(b => b.dataset.band + ':' + "
    "[...b.querySelectorAll('.spot .call')].map(e => ' ' + e.textContent).join('')).join('|')";

TEST_F(WebPage, ShowsTheSpotsInTheirBandsMarkupAsTextAndNewSpotsLive) {
  WebStation station({{std::string(kDedCommands), spots_text(first_spots()), Ending::hold}},
                     {"Q9XYZ"});
  ASSERT_TRUE(station.shows("Q9ABC")) << station.mon->err();
  Browser browser(1280, 800);
  const std::string url = "http://127.0.0.1:" + std::to_string(station.port()) + "/";
  ASSERT_TRUE(browser.open(url)) << browser.log();
  ASSERT_TRUE(browser.wait_for("document.querySelectorAll('.spot').length == 7"))
      << browser.evaluate("document.body.innerText").value_or("") << browser.log();

  // A column per band that has spots, in the band table's order, each
  // with its spots from the lowest frequency up.
  EXPECT_EQ(browser.evaluate(kColumns),
            "160m: Q7AB|40m: Q3ZZ/P|20m: Q9XYZ Q9ABC|15m: Q5IMG|10m: Q6SCR|6m: Q8EU");
  // Higher in its column for a higher frequency.
  EXPECT_EQ(browser.evaluate("(() => { const c = [...document.querySelectorAll("
                             "'.band[data-band=\"20m\"] .spot')]; return "
                             "c[1].getBoundingClientRect().top < c[0].getBoundingClientRect().top;"
                             " })()"),
            "true");
  // The watched spot stands out and says why.
  EXPECT_EQ(browser.evaluate("[...document.querySelectorAll('.spot.watched')].map(e => "
                             "e.textContent).join('|')"),
            "Q9XYZwatch list");
  EXPECT_EQ(browser.evaluate("document.querySelector('#list li.watched .call').textContent"),
            "Q9XYZ");

  // Markup from the air is text: no element was made of it, nothing ran.
  EXPECT_EQ(browser.evaluate("document.querySelectorAll('img').length"), "0");
  EXPECT_EQ(browser.evaluate("document.scripts.length"), "1");
  EXPECT_EQ(browser.evaluate("typeof window.pwn"), "undefined");
  EXPECT_EQ(browser.evaluate("[...document.querySelectorAll('#list .comment')].map(e => "
                             "e.textContent).filter(t => t.includes('<')).join('|')"),
            "</script><script>top.pwn=2|<img src=x onerror=top.pwn=1>");
  // Tapping it shows its whole line, still as text.
  ASSERT_TRUE(
      browser.evaluate("(document.querySelector('.band[data-band=\"15m\"] .spot').click(), true)"));
  EXPECT_EQ(browser.evaluate("document.getElementById('detail').hidden"), "false");
  EXPECT_EQ(browser.evaluate("document.getElementById('detail-line').textContent"),
            first_spots()[4]);
  EXPECT_EQ(browser.evaluate("document.getElementById('detail-line').children.length"), "0");
  EXPECT_EQ(browser.evaluate("document.querySelectorAll('img').length"), "0");
  EXPECT_TRUE(browser.screenshot(build_path("web_page_test-detail.png")));
  browser.evaluate("(document.getElementById('close').click(), true)");

  // The link's state is on top.
  EXPECT_EQ(browser.evaluate("document.getElementById('status').dataset.state"), "up");
  EXPECT_NE(browser.evaluate("document.getElementById('status').textContent")
                .value_or("")
                .find("TNC is on COM1:9600,n,8,1"),
            std::string::npos);

  // A spot after the load comes in without a reload, on a band of its own.
  ASSERT_TRUE(browser.evaluate("(window.loadedOnce = 'yes', true)"));
  station.tnc.send(0, spots_text({spot("Q3XYZ", "3525.0", "Q2NEW", "CQ CQ", "1421Z")}));
  ASSERT_TRUE(browser.wait_for("document.querySelectorAll('.spot').length == 8"))
      << browser.evaluate(kColumns).value_or("");
  EXPECT_EQ(browser.evaluate("window.loadedOnce"), "yes");
  EXPECT_EQ(browser.evaluate(kColumns),
            "160m: Q7AB|80m: Q2NEW|40m: Q3ZZ/P|20m: Q9XYZ Q9ABC|15m: Q5IMG|10m: Q6SCR|6m: Q8EU");
  EXPECT_EQ(browser.evaluate("document.querySelector('#list li .call').textContent"), "Q2NEW");
  EXPECT_TRUE(browser.screenshot(build_path("web_page_test.png")));
  // Spots fade over 30 minutes and leave the map after an hour, with their
  // bands: the page's clock moved on, as a page left open sees it.
  const auto opacity = [&] {
    return std::stod(browser.evaluate("getComputedStyle(document.querySelector('.spot')).opacity")
                         .value_or("0"));
  };
  EXPECT_GT(opacity(), 0.99);
  const auto later = [&](int minutes) {
    return browser.evaluate(
        "(() => { const real = Date.now.bind(Date); Date.now = () => real() + " +
        std::to_string(minutes) +
        " * 60000; window.dispatchEvent(new Event('resize')); "
        "Date.now = real; return true; })()");
  };
  ASSERT_TRUE(later(20));
  EXPECT_NEAR(opacity(), 0.5, 0.05);
  ASSERT_TRUE(later(61));
  EXPECT_EQ(browser.evaluate("document.querySelectorAll('#map .band').length"), "0");
  EXPECT_EQ(browser.evaluate("document.querySelector('#map').textContent"),
            "No spots in the last hour yet.");
  // It all ran under the page's policy without a fault: no script error, and
  // nothing the policy had to refuse (the browser's own look for an icon,
  // which the server does not have, aside).
  std::vector<std::string> faults = browser.page_errors();
  std::erase_if(faults, [](const std::string& f) { return f.ends_with("/favicon.ico)"); });
  EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST_F(WebPage, FitsAPhoneAndComesBackWhenTheMonitorRestarts) {
  auto station = std::make_unique<WebStation>(
      std::vector<Script>{{std::string(kDedCommands), spots_text(first_spots()), Ending::hold}},
      std::vector<std::string>{"Q9XYZ"});
  ASSERT_TRUE(station->shows("Q9ABC")) << station->mon->err();
  Browser browser(390, 844);
  const int port = station->port();
  ASSERT_TRUE(browser.open("http://127.0.0.1:" + std::to_string(port) + "/")) << browser.log();
  ASSERT_TRUE(browser.wait_for("document.querySelectorAll('.spot').length == 7"));
  // On a phone the list goes below the map, and nothing is wider than the screen
  // but the map, which scrolls sideways.
  EXPECT_EQ(browser.evaluate("document.getElementById('newest').getBoundingClientRect().top >= "
                             "document.getElementById('map').getBoundingClientRect().bottom - 1"),
            "true");
  EXPECT_EQ(browser.evaluate("document.documentElement.scrollWidth <= window.innerWidth"), "true");
  EXPECT_TRUE(browser.screenshot(build_path("web_page_test-phone.png")));

  // The monitor stops: the page says so. Another starts on the same port and
  // the page follows it by itself, keeping what it had.
  ASSERT_TRUE(browser.evaluate("(window.loadedOnce = 'yes', true)"));
  station->mon->signal(SIGTERM);
  ASSERT_EQ(station->mon->wait_exit(), 0);
  ASSERT_TRUE(browser.wait_for("document.getElementById('status').dataset.state == 'offline'"));
  MonitorRun& run = *station->run;
  ScriptedTnc tnc(
      {{std::string(kDedCommands), spots_text({spot("Q3XYZ", "3525.0", "Q2NEW", "CQ CQ", "1421Z")}),
        Ending::hold}});
  run.com1 = "tcp:127.0.0.1:" + std::to_string(tnc.port());
  run.setup.web = false;
  run.setup.env = {"ZEQ_WEB=127.0.0.1:" + std::to_string(port)};
  run.start();
  ASSERT_TRUE(run.unattended->wait_for([&] {
    return run.unattended->out().find("Q2NEW") != std::string::npos;
  })) << run.unattended->err();
  ASSERT_TRUE(browser.wait_for("document.querySelectorAll('.spot').length == 8", 30s))
      << browser.evaluate(kColumns).value_or("");
  EXPECT_EQ(browser.evaluate("document.getElementById('status').dataset.state"), "up");
  EXPECT_EQ(browser.evaluate("window.loadedOnce"), "yes");
}

}  // namespace
}  // namespace zeq::e2e
