// The band-map page's data: the spot and status objects, the escaping of
// every byte from the air, the event frames, the backlog's order and bound,
// a stream's bounded queue, the routes, and the page's spot as the monitor
// fills it.
#include "web_data.h"

#include <gtest/gtest.h>

#include <string>

#include "cp437.h"
#include "json_value.h"
#include "page_spot.h"
#include "spot_report.h"
#include "test_data.h"
#include "watch_list.h"

namespace zeq {
namespace {

using test::JsonReader;
using test::JsonValue;
using test::valid_utf8;

// The spot most tests start from. It leaves entity, prefix, continent and mode_class unset, and
// the first test relies on that to see them sent as null.
WebSpot sample_spot() {
  WebSpot spot;
  spot.time = "1412Z";
  spot.dx_call = "PJ7/W1ABCD";
  spot.frequency = "14025.0";
  spot.band = "20m";
  spot.spotter = "Q4ABC";
  spot.comment = "599 up 1";
  spot.watched = true;
  spot.why = "watch list";
  spot.line = "DX de Q4ABC:     14025.0  PJ7/W1ABCD   599 up 1                       1412Z";
  return spot;
}

// A read that fails is reported with the JSON text, and the test goes on with an empty value
// instead of touching an empty optional. EXPECT is used because ASSERT can't return from a
// function that gives back a value.
JsonValue parsed(const std::string& json) {
  const std::optional<JsonValue> value = JsonReader::read(json);
  EXPECT_TRUE(value.has_value()) << json;
  return value.value_or(JsonValue{});
}

TEST(SpotJson, CarriesEveryFieldAndNullForWhatIsNotKnown) {
  // The second and third arguments are joined by a dash to make the id, here "1700000000000-7";
  // the last one becomes "received".
  const std::string json = spot_json(sample_spot(), 1700000000000, 7, 1700000012345);
  const JsonValue v = parsed(json);
  EXPECT_EQ(v["id"].string, "1700000000000-7");
  // A double holds whole numbers exactly up to 2^53, so this comparison needs no tolerance.
  EXPECT_EQ(v["received"].number, 1700000012345.0);
  EXPECT_EQ(v["time"].string, "1412Z");
  EXPECT_EQ(v["call"].string, "PJ7/W1ABCD");
  EXPECT_EQ(v["freq"].string, "14025.0");
  EXPECT_EQ(v["khz"].number, 14025.0);
  EXPECT_EQ(v["band"].string, "20m");
  EXPECT_EQ(v["spotter"].string, "Q4ABC");
  EXPECT_EQ(v["comment"].string, "599 up 1");
  EXPECT_EQ(v["watched"].kind, JsonValue::Kind::boolean);
  EXPECT_TRUE(v["watched"].boolean);
  EXPECT_EQ(v["why"].string, "watch list");
  EXPECT_EQ(v["line"].string, sample_spot().line);
  // count() shows that the key was sent, so the null below is a value in the object and not a
  // missing key.
  for (const char* unknown : {"entity", "prefix", "continent", "mode"}) {
    EXPECT_TRUE(v.object.count(unknown)) << unknown;
    EXPECT_TRUE(v[unknown].is_null()) << unknown;
  }
  // This pins the order of the keys as well as the set of them, so a field added to spot_json has
  // to be added here at the same place.
  const std::vector<std::string> keys = {
      "id",      "received", "time",   "call",      "freq", "khz",     "band", "spotter",
      "comment", "entity",   "prefix", "continent", "mode", "watched", "why",  "line"};
  EXPECT_EQ(v.keys, keys);
}

TEST(SpotJson, KnownPlaceAndModeAreTexts) {
  WebSpot spot = sample_spot();
  spot.entity = "Sint Maarten";
  spot.prefix = "PJ7";
  spot.continent = "NA";
  spot.mode_class = "CW";
  const JsonValue v = parsed(spot_json(spot, 1, 0, 2));
  EXPECT_EQ(v["entity"].string, "Sint Maarten");
  EXPECT_EQ(v["prefix"].string, "PJ7");
  EXPECT_EQ(v["continent"].string, "NA");
  EXPECT_EQ(v["mode"].string, "CW");
}

TEST(SpotJson, AFrequencyThatIsNoNumberIsNullAndOffEveryBandHasNoBand) {
  WebSpot spot = sample_spot();
  // The third character is the letter O, not a zero. A conversion that stopped at the first bad
  // character would give 14, but khz has to be null unless the whole text is a number.
  spot.frequency = "14O25.0";
  spot.band.clear();
  spot.watched = false;
  spot.why.clear();
  const JsonValue v = parsed(spot_json(spot, 1, 0, 2));
  EXPECT_TRUE(v["khz"].is_null());
  // An empty band or reason goes out as null, not as an empty string, while watched stays a
  // boolean in either state.
  EXPECT_TRUE(v["band"].is_null());
  EXPECT_FALSE(v["watched"].boolean);
  EXPECT_TRUE(v["why"].is_null());
}

// What each byte from the air becomes once the JSON is read back: the
// ASCII byte itself, and from 0x80 up the glyph the screen draws for it.
std::string read_back(unsigned char byte) {
  // The string is built with a length of one, so byte 0 is passed on as a character and doesn't
  // end the text.
  const JsonValue v = parsed(json_string(std::string(1, static_cast<char>(byte))));
  return v.string;
}

TEST(JsonString, EveryByteFromTheAirIsEscapedOrValid) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const std::string json = json_string(std::string(1, static_cast<char>(byte)));
    SCOPED_TRACE("byte " + std::to_string(b) + ": " + json);
    EXPECT_TRUE(valid_utf8(json));
    // Reading the bytes as unsigned keeps those from 0x80 up above 0x20; as signed chars they
    // would be negative and fail the first check.
    for (unsigned char c : json) {
      EXPECT_GE(c, 0x20) << "a raw control byte";
      EXPECT_NE(c, 0x7F) << "a raw DEL";
    }
    // Nothing that could close or open markup, even where the JSON were
    // put into a page as it stands.
    EXPECT_EQ(json.find_first_of("<>&'", 1), std::string::npos);
    if (byte < 0x20 || byte == 0x7F || byte == '<' || byte == '>' || byte == '&' || byte == '\'') {
      // The escape takes six characters and the closing zero, so seven of the eight bytes are
      // used.
      char expected[8];
      std::snprintf(expected, sizeof expected, "\\u%04x", b);
      EXPECT_EQ(json, "\"" + std::string(expected) + "\"");
    }
    // A single byte from 0x80 up is never well-formed UTF-8 by itself, so it comes back as its
    // glyph.
    if (byte < 0x80) {
      EXPECT_EQ(read_back(byte), std::string(1, static_cast<char>(byte)));
    } else {
      EXPECT_EQ(read_back(byte), cp437::utf8(byte));
    }
  }
  // The quote and the backslash take the two-character escapes; the loop above checks only that
  // they read back.
  EXPECT_EQ(json_string("\""), "\"\\\"\"");
  EXPECT_EQ(json_string("\\"), "\"\\\\\"");
}

TEST(JsonString, AllBytesTogetherReadBackInOrder) {
  std::string all;
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
    expected += b < 0x80 ? std::string(1, static_cast<char>(b))
                         : cp437::utf8(static_cast<unsigned char>(b));
  }
  // 0x80 to 0xFF in a row hold no well-formed sequence (a lead byte is
  // followed by another lead byte or runs out), so each is a glyph.
  const std::string json = json_string(all);
  EXPECT_TRUE(valid_utf8(json));
  EXPECT_EQ(parsed(json).string, expected);
}

TEST(JsonString, WellFormedUtf8IsKeptAndMalformedSequencesAreGlyphs) {
  // Here `json` is the exact text expected, quotes included. Reading the result back would hide
  // whether a character was escaped or sent as it stands.
  struct Case {
    std::string bytes;
    std::string json;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x9b2J" in
  // one piece would be read as \x9b2. The bytes ED A0 80 would encode the surrogate U+D800, which
  // UTF-8 forbids, so they become three glyphs.
  const std::vector<Case> cases = {
      {"J\xc3\xbcrgen", "\"J\xc3\xbcrgen\""},        // UTF-8 kept
      {"\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""},      // a euro sign
      {"\xf0\x9f\x93\xbb", "\"\xf0\x9f\x93\xbb\""},  // four bytes
      {"\xc2\x85", "\"\\u0085\""},                   // a C1 control
      {"\xc2\x9b"
       "31m",
       "\"\\u009b31m\""},                                                 // CSI as UTF-8
      {"\xe2\x80\xa8", "\"\\u2028\""},                                    // line separator
      {"\xe2\x80\xa9", "\"\\u2029\""},                                    // paragraph separator
      {"\xc0\xaf", "\"" + cp437::utf8(0xc0) + cp437::utf8(0xaf) + "\""},  // overlong
      {"\xed\xa0\x80", "\"" + cp437::utf8(0xed) + cp437::utf8(0xa0) + cp437::utf8(0x80) + "\""},
      {"\xe2\x82", "\"" + cp437::utf8(0xe2) + cp437::utf8(0x82) + "\""},  // cut short
      {"\xf4\x90\x80\x80", "\"" + cp437::utf8(0xf4) + cp437::utf8(0x90) + cp437::utf8(0x80) +
                               cp437::utf8(0x80) + "\""},  // past U+10FFFF
      {"\x9b"
       "2J",
       "\"" + cp437::utf8(0x9b) + "2J\""},  // a raw C1 byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_string(c.bytes), c.json) << test::shown(c.bytes);
    EXPECT_TRUE(valid_utf8(json_string(c.bytes))) << test::shown(c.bytes);
  }
}

TEST(JsonString, MarkupFromTheAirStaysText) {
  const std::string comment = "<img src=x onerror=alert(1)></script>";
  const std::string json = json_string(comment);
  EXPECT_EQ(json.find('<'), std::string::npos);
  EXPECT_EQ(json.find('>'), std::string::npos);
  // The escapes last only until the JSON is read; the reader gets the brackets back, so the code
  // that draws the comment must still put it in as text.
  EXPECT_EQ(parsed(json).string, comment);
}

TEST(StatusJson, GivesTheStateItsWordsTheTimesAndTheBands) {
  // The two times differ so that swapping "since" and "now" would fail.
  const JsonValue v = parsed(status_json(PageLinkState::lost, "TNC link lost", 100, 250));
  EXPECT_EQ(v["state"].string, "lost");
  EXPECT_EQ(v["words"].string, "TNC link lost");
  EXPECT_EQ(v["since"].number, 100.0);
  EXPECT_EQ(v["now"].number, 250.0);
  // ASSERT stops the test here, because the lines below index the array and would run past the end
  // of a shorter one.
  ASSERT_EQ(v["bands"].array.size(), bands.size());
  // Each band is itself an array: name, lower edge, upper edge, with the edges in kHz as numbers.
  EXPECT_EQ(v["bands"].array[0].array[0].string, "160m");
  EXPECT_EQ(v["bands"].array[0].array[1].number, 1800.0);
  EXPECT_EQ(v["bands"].array[0].array[2].number, 2000.0);
  // Index 13 is the fourteenth entry, so a band put into the table ahead of 70cm moves it and this
  // line must follow.
  EXPECT_EQ(v["bands"].array[13].array[0].string, "70cm");
  for (PageLinkState s :
       {PageLinkState::waiting, PageLinkState::up, PageLinkState::lost, PageLinkState::back}) {
    // This only shows that the JSON and page_state_name agree. The literals below fix the names
    // themselves, and "lost" is fixed at the top of the test.
    EXPECT_EQ(parsed(status_json(s, "", 0, 0))["state"].string, page_state_name(s));
  }
  EXPECT_EQ(page_state_name(PageLinkState::waiting), "waiting");
  EXPECT_EQ(page_state_name(PageLinkState::up), "up");
  EXPECT_EQ(page_state_name(PageLinkState::back), "back");
}

TEST(EventFrame, IsOneEventOfOneDataLineWhateverTheSpotHolds) {
  WebSpot spot = sample_spot();
  // In an event stream a CR or LF ends a line, so sent raw this comment would start an event named
  // "status" of its own. Escaped in the JSON, both leave the frame with a single data line.
  spot.comment = "line one\r\nevent: status\ndata: {}\r";
  spot.line = spot.comment;
  const std::string json = spot_json(spot, 1, 0, 2);
  const std::string frame = event_frame("spot", json);
  // The empty line at the end is what makes the browser deliver the event.
  EXPECT_EQ(frame, "event: spot\ndata: " + json + "\n\n");
  EXPECT_EQ(json.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(parsed(json)["comment"].string, spot.comment);
  // The retry field sets how long the browser waits before it reconnects, in milliseconds.
  EXPECT_EQ(event_stream_start, "retry: 3000\n\n");
  // A line that starts with a colon is a comment in an event stream, so the heartbeat puts bytes
  // on the connection without raising an event.
  EXPECT_TRUE(event_heartbeat.starts_with(":"));
  EXPECT_TRUE(event_heartbeat.ends_with("\n\n"));
}

std::vector<std::string> ids_of(const WebBacklog& backlog) {
  std::vector<std::string> ids;
  // Naming the member directly keeps the temporary JsonValue alive for the whole loop; going
  // through a function that returns a reference to the array might not.
  for (const JsonValue& spot : parsed(backlog.json_array()).array) ids.push_back(spot["id"].string);
  return ids;
}

// Both ends are included, and "5-" matches the second argument the backlog test gives spot_json.
std::vector<std::string> ids_from(int first, int last) {
  std::vector<std::string> ids;
  for (int n = first; n <= last; ++n) ids.push_back("5-" + std::to_string(n));
  return ids;
}

TEST(WebBacklog, KeepsTheLastHundredOldestFirst) {
  WebBacklog backlog;
  EXPECT_EQ(backlog.json_array(), "[]");
  // With 250 spots added, 100 remain, numbered 150 to 249, so first_kept is 150.
  struct Case {
    int added;
    int first_kept;
  };
  // The count lives outside the loop because one backlog is filled further from case to case; the
  // cases must therefore be in rising order.
  int added = 0;
  for (const Case c : {Case{1, 0}, Case{99, 0}, Case{100, 0}, Case{101, 1}, Case{250, 150}}) {
    for (; added < c.added; ++added) {
      backlog.add(spot_json(sample_spot(), 5, static_cast<std::uint64_t>(added), added));
    }
    SCOPED_TRACE(std::to_string(c.added) + " spots added");
    EXPECT_EQ(backlog.size(), static_cast<std::size_t>(std::min(c.added, 100)));
    EXPECT_EQ(ids_of(backlog), ids_from(c.first_kept, c.added - 1));
  }
}

TEST(WebStreamQueue, HandsOutInOrderAndDropsAClientThatStopsReading) {
  WebStreamQueue queue;
  ASSERT_TRUE(queue.push("abc"));
  ASSERT_TRUE(queue.push("def"));
  char out[4];
  // Four bytes cross the border between the two frames: take() hands out a plain run of bytes, and
  // the two left over wait for the next call.
  EXPECT_EQ(queue.take(out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "abcd");
  EXPECT_EQ(queue.queued(), 2u);
  EXPECT_EQ(queue.take(out, 4), 2u);
  EXPECT_EQ(std::string(out, 2), "ef");
  EXPECT_EQ(queue.take(out, 4), 0u);

  // A client that takes nothing: frames pile up to the bound, and the next
  // one that does not fit drops it and frees what waited.
  const std::string frame(1000, 'x');
  // Frames are accepted only while they fit whole, so the count is the limit divided by the frame
  // size, rounded down.
  std::size_t pushed = 0;
  while (queue.push(frame)) ++pushed;
  EXPECT_EQ(pushed, web_stream_limit / frame.size());
  EXPECT_TRUE(queue.dropped());
  EXPECT_EQ(queue.queued(), 0u);
  // Dropping is final: a few bytes are refused although the queue is empty again.
  EXPECT_FALSE(queue.push("more"));
}

TEST(WebStreamQueue, AClientThatKeepsUpIsNeverDropped) {
  WebStreamQueue queue;
  // Over the test 3,000,000 bytes pass through, but never more than 3000 wait at once, since the
  // inner loop empties the queue after each push.
  const std::string frame(3000, 'y');
  std::vector<char> out(4096);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(queue.push(frame)) << i;
    while (queue.take(out.data(), out.size()) > 0) {
    }
  }
  EXPECT_FALSE(queue.dropped());
}

TEST(WebRoute, OnlyTheFivePathsAndOnlyGetAndHead) {
  struct Case {
    const char* method;
    const char* path;
    WebRoute route;
  };
  // The path is judged before the method: POST to "/" is bad_method, but POST to "/nothing" is
  // not_found. Paths must match whole, so "/spots/" fails, and methods are case-sensitive.
  for (const Case& c : {
           Case{"GET", "/", WebRoute::page},
           Case{"HEAD", "/", WebRoute::page},
           Case{"GET", "/app.js", WebRoute::script},
           Case{"GET", "/app.css", WebRoute::style},
           Case{"GET", "/spots", WebRoute::spots},
           Case{"HEAD", "/spots", WebRoute::spots},
           Case{"GET", "/events", WebRoute::events},
           Case{"POST", "/", WebRoute::bad_method},
           Case{"PUT", "/spots", WebRoute::bad_method},
           Case{"DELETE", "/events", WebRoute::bad_method},
           Case{"OPTIONS", "/app.js", WebRoute::bad_method},
           Case{"get", "/", WebRoute::bad_method},
           Case{"GET", "/../etc/passwd", WebRoute::not_found},
           Case{"GET", "/index.html", WebRoute::not_found},
           Case{"GET", "/spots/", WebRoute::not_found},
           Case{"GET", "//", WebRoute::not_found},
           Case{"GET", "", WebRoute::not_found},
           Case{"POST", "/nothing", WebRoute::not_found},
       }) {
    EXPECT_EQ(web_route(c.method, c.path), c.route) << c.method << " " << c.path;
  }
}

TEST(PageSpot, IsFilledFromTheWholeLineAndItsPlace) {
  // This is the record as cut for the screen, with a shortened call and a padded frequency. The
  // report read from the whole line has to win over it.
  monitor::SpotRecord cut;
  cut.spotter = "Q4ABC";
  cut.frequency = "  7012.3";
  cut.dx_call = "PJ7/W1AB";
  cut.notes = "CW QRP 5W tnx";
  const std::string line =
      "DX de Q4ABC:      7012.3  PJ7/W1ABCD   CW QRP 5W tnx, pse QRX        1416Z";
  const std::optional<SpotReport> report = read_spot_report(line);
  ASSERT_TRUE(report);
  Entity entity;
  entity.name = "Sint Maarten";
  entity.prefix = "PJ7";
  monitor::SpotPlace place;
  // The place holds only a pointer, so the entity has to outlive it.
  place.entity = &entity;
  place.placement.continent = "NA";
  place.mode = ModeClass::cw;
  place.need = Need::band;
  const WebSpot spot = monitor::page_spot(cut, &*report, place, true, line);
  // The whole call and the comment past its comma, where the screen cut them.
  EXPECT_EQ(spot.dx_call, "PJ7/W1ABCD");
  EXPECT_EQ(spot.comment, "CW QRP 5W tnx, pse QRX");
  EXPECT_EQ(spot.frequency, "7012.3");
  EXPECT_EQ(spot.band, "40m");
  EXPECT_EQ(spot.spotter, "Q4ABC");
  EXPECT_EQ(spot.time, "1416Z");
  EXPECT_EQ(spot.entity, "Sint Maarten");
  EXPECT_EQ(spot.prefix, "PJ7");
  EXPECT_EQ(spot.continent, "NA");
  EXPECT_EQ(spot.mode_class, "CW");
  EXPECT_TRUE(spot.watched);
  // A need gives the reason ahead of the watch list, although the spot is flagged as watched as
  // well.
  EXPECT_EQ(spot.why, "new band");
  EXPECT_EQ(spot.line, line);

  // Without a need the reason falls back to the watch list, and for a spot that isn't watched it
  // is empty.
  place.need.reset();
  EXPECT_EQ(monitor::page_spot(cut, &*report, place, true, line).why, "watch list");
  const WebSpot plain = monitor::page_spot(cut, &*report, place, false, line);
  EXPECT_FALSE(plain.watched);
  EXPECT_EQ(plain.why, "");
}

TEST(PageSpot, ALineThatCannotBeReadIsShownAsTheScreenCutIt) {
  monitor::SpotRecord cut;
  cut.spotter = "Q4ABC";
  cut.frequency = "  9999.0";
  cut.dx_call = "Q3ZZ/P  ";
  cut.notes = "CQ                           ";
  cut.time = " 1416Z";
  // With no report, the fields come from the cut record with the blanks at both ends removed. No
  // band contains 9999.0, so the band stays empty.
  const WebSpot spot = monitor::page_spot(cut, nullptr, {}, false, "DX de Q4ABC: junk");
  EXPECT_EQ(spot.dx_call, "Q3ZZ/P");
  EXPECT_EQ(spot.frequency, "9999.0");
  EXPECT_EQ(spot.band, "");
  EXPECT_EQ(spot.comment, "CQ");
  EXPECT_EQ(spot.time, "1416Z");
  EXPECT_EQ(spot.entity, "");
  EXPECT_EQ(spot.mode_class, "");
  EXPECT_EQ(spot.line, "DX de Q4ABC: junk");
}

}  // namespace
}  // namespace zeq
