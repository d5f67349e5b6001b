// The reception, fed reads and times as the link's reader feeds it, with no
// descriptor: the items and the lines of shown spots across reads, the
// gather's rule for when the loop reads, the 1 MiB limit's 69 and a line
// fault's 57, and what is handed out after the link's end.
#include "reception.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using test::error_of;

const Clock::time_point t0 = Clock::time_point() + 1h;

// Takes every whole item, marking those that begin "DX de" shown, as the
// monitor does, and the lines passed on after every try, as the platform
// does (one that completes no item may still end a shown line).
struct Taken {
  std::vector<std::string> items;
  std::vector<std::string> lines;
};
void take_all(Reception& reception, Taken& taken) {
  for (;;) {
    std::optional<std::string> item;
    try {
      item = reception.next_item();
    } catch (const Error&) {
      for (std::string& line : reception.take_lines()) taken.lines.push_back(std::move(line));
      throw;
    }
    if (item && item->starts_with("DX de")) reception.shown(*item);
    if (item) taken.items.push_back(*item);
    for (std::string& line : reception.take_lines()) taken.lines.push_back(std::move(line));
    if (!item) return;
  }
}

// One read of `text` from a text TNC: the bytes are the text.
void receive(Reception& reception, Clock::time_point now, std::string_view text) {
  reception.receive(now, text, text);
}

TEST(Reception, ItemsAndTheLinesOfShownSpotsRunAcrossReads) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> items;
    std::vector<std::string> lines;
  };
  const std::string spot = "DX de K1ABC:  14025.0  JA1XYZ  up 2, pse QRX";
  const Case cases[] = {
      {{"A,B\r\nC\r\n"}, {"A", "B", "", "C", ""}, {}},
      // A spot cut at a comma: its whole line goes on once the line end is in.
      {{spot.substr(0, 20), spot.substr(20), "\r\n"},
       {"DX de K1ABC:  14025.0  JA1XYZ  up 2", "pse QRX", ""},
       {spot}},
      {{"DX de A: 1, x\r", "\nDX de B: 2\r\n"},
       {"DX de A: 1", "x", "", "DX de B: 2", ""},
       {"DX de A: 1, x", "DX de B: 2"}},
      // An open quote runs across commas and reads; a quoted spot is taken
      // from inside the quote.
      {{"\"x,", "y\r\n\","}, {"x,y\r\n"}, {}},
      // A line end inside a quote that stays open still ends the spot's line.
      {{"DX de A: 1,\"q\rstill open"}, {"DX de A: 1"}, {"DX de A: 1,\"q"}},
      {{"\"DX de Q: 7000.0, in quotes\"", "x\r"},
       {"DX de Q: 7000.0, in quotes", ""},
       {"DX de Q: 7000.0, in quotes\"x"}},
      {{std::string(max_item - 1, 'x'), "yz,"}, {std::string(max_item - 1, 'x') + "y", "z"}, {}},
      {{std::string("\377\0\t", 3), ","}, {std::string("\377\0\t", 3)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads.front());
    Reception reception;
    reception.keep_lines(true);
    Taken taken;
    Clock::time_point now = t0;
    for (const std::string& read : c.reads) {
      receive(reception, now += 5ms, read);
      take_all(reception, taken);
    }
    EXPECT_EQ(taken.items, c.items);
    EXPECT_EQ(taken.lines, c.lines);
  }
}

TEST(Reception, WithoutKeptLinesAShownSpotPassesNothing) {
  Reception reception;
  Taken taken;
  receive(reception, t0, "DX de A: 1, x\r\n");
  take_all(reception, taken);
  EXPECT_EQ(taken.items.size(), 3u);
  EXPECT_THAT(taken.lines, ElementsAre());
}

// The gather: after which reads the loop leaves the descriptor out and reads
// again at the gather's end, and after which it waits on the descriptor.
TEST(Reception, GathersATrickleButNotAQuietSpellsFirstReadNorALinesEndNorAFlood) {
  struct Read {
    Clock::duration after;  // since the read before
    std::string bytes;
    bool gathers;
    std::optional<std::string> text = {};  // of a KISS read; a text TNC's is its bytes
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
  };
  const auto g = receive_gather;
  const std::string fend = "\xC0";
  const std::string nul(1, '\0');  // a KISS data frame's type byte
  const Case cases[] = {
      {"the first read of all waits for nothing", {{0ms, "DX de", false}}},
      {"a trickle is gathered, read after read",
       {{0ms, "DX de", false}, {5ms, " K1AB", true}, {g, "C: 14025.0 JA1XYZ 59", true}}},
      {"a quiet spell's first read waits for nothing",
       {{0ms, "DX de", false}, {5ms, " K1AB", true}, {3 * g, "C: 14", false}}},
      {"a read that ends its line is likely a burst's last",
       {{0ms, "DX de", false},
        {5ms, " K1AB", true},
        {g, "C\r\n", false},
        {5ms, "C\r", false},
        {5ms, "more", true}}},
      {"a flood is read on at once", {{0ms, "DX de", false}, {5ms, std::string(4096, 'x'), false}}},
      // The bytes as read count, not their text: a KISS frame's text always
      // ends with its line.
      {"a KISS frame's end is a line's, the next frame's start is not",
       {{0ms, fend + nul + "Q1A", false, ""},
        {5ms, "BC" + fend + fend + nul + "Q", true, "Q1ABC\r"},
        {g, "2AB" + fend, false, "Q2AB\r"}}},
      {"a read that finds nothing ends the gather",
       {{0ms, "DX de", false}, {5ms, " K1AB", true}, {g, "", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reception reception;
    Clock::time_point now = t0;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      const Read& read = c.reads[i];
      SCOPED_TRACE(i);
      now += read.after;
      reception.receive(now, read.bytes, read.text.value_or(read.bytes));
      if (read.gathers) {
        EXPECT_EQ(reception.gather_end(), now + g);
        EXPECT_FALSE(reception.wants_read());
      } else {
        EXPECT_EQ(reception.gather_end(), std::nullopt);
        EXPECT_TRUE(reception.wants_read());
      }
    }
  }
}

TEST(Reception, HoldsOneMebibyteThenPosts69OnceAndKeepsWhatItHolds) {
  Reception reception;
  std::string data;
  for (int i = 0; data.size() < receive_buffer_size + 4096; ++i) {
    data += "i" + std::to_string(1000000 + i) + ",";  // 9 bytes an item
  }
  Clock::time_point now = t0;
  for (std::size_t at = 0; at < data.size(); at += 4096) {
    receive(reception, now += 1ms, std::string_view(data).substr(at, 4096));
  }
  EXPECT_EQ(reception.room(), 0u);
  EXPECT_EQ(error_of([&] { reception.next_item(); }), err::buffer_overflow);
  std::string got;
  while (auto item = reception.next_item()) got += *item + ",";
  const std::size_t whole = receive_buffer_size / 9 * 9;
  EXPECT_EQ(got.size(), whole);
  EXPECT_TRUE(got == data.substr(0, whole));
  EXPECT_EQ(reception.room(), receive_buffer_size);
}

TEST(Reception, ALineFaultPosts57AheadOfItsBytesAndOneErrorIsPendingTheLatest) {
  Reception reception;
  receive(reception, t0, "before,");
  reception.receive(t0 + 5ms, "with,", "with,", true);
  EXPECT_EQ(error_of([&] { reception.next_item(); }), err::line_error);
  Taken taken;
  take_all(reception, taken);
  EXPECT_THAT(taken.items, ElementsAre("before", "with"));
  EXPECT_EQ(error_of([&] { reception.next_item(); }), -1);

  // A fault that brought no text is posted all the same; a later 69 replaces it.
  reception.receive(t0 + 10ms, "\xC0", "", true);
  receive(reception, t0 + 15ms, std::string(receive_buffer_size + 1, 'x'));
  EXPECT_EQ(error_of([&] { reception.next_item(); }), err::buffer_overflow);
  EXPECT_EQ(error_of([&] { reception.next_item(); }), -1);
}

// What the link delivered belongs to the channel: after its end every whole
// item received before it comes out in order, with the lines of its shown
// spots; then every read says the link is gone, and the cut item is taken
// apart, its line never passed on.
TEST(Reception, AfterTheLinksEndTheWholeItemsComeFirstThenTheLossThenTheCutItem) {
  Reception reception;
  reception.keep_lines(true);
  receive(reception, t0, "DX de A: 1, x\r\nB,DX de C: 3, cut");
  receive(reception, t0 + 30ms, "DX de C: 3");  // a gather begun
  reception.end();
  EXPECT_TRUE(reception.ended());
  EXPECT_FALSE(reception.wants_read());
  EXPECT_EQ(reception.gather_end(), std::nullopt);
  Taken taken;
  EXPECT_EQ(error_of([&] { take_all(reception, taken); }), err::link_gone);
  EXPECT_THAT(taken.items, ElementsAre("DX de A: 1", "x", "", "B", "DX de C: 3"));
  EXPECT_THAT(taken.lines, ElementsAre("DX de A: 1, x"));
  EXPECT_EQ(error_of([&] { reception.next_item(); }), err::link_gone);  // and on every read
  EXPECT_EQ(reception.take_cut_item(), "cutDX de C: 3");
  EXPECT_EQ(reception.take_cut_item(), std::nullopt);
  EXPECT_THAT(reception.take_lines(), ElementsAre());

  // A fresh link: nothing of the old one is joined to what it sends.
  reception.clear();
  EXPECT_FALSE(reception.ended());
  EXPECT_TRUE(reception.wants_read());
  taken = {};
  receive(reception, t0 + 1s, "DX de D: 4\r\n");
  take_all(reception, taken);
  EXPECT_THAT(taken.items, ElementsAre("DX de D: 4", ""));
  EXPECT_THAT(taken.lines, ElementsAre("DX de D: 4"));
}

TEST(Reception, APostedErrorBeforeTheEndIsRaisedBeforeTheItems) {
  Reception reception;
  reception.receive(t0, "A,", "A,", true);
  reception.end();
  EXPECT_EQ(error_of([&] { reception.next_item(); }), err::line_error);
  EXPECT_EQ(reception.next_item(), "A");
  EXPECT_EQ(error_of([&] { reception.next_item(); }), err::link_gone);
  EXPECT_EQ(reception.take_cut_item(), std::nullopt);
}

TEST(Reception, ClearForgetsTheBytesTheItemBegunThePostedErrorAndTheGather) {
  Reception reception;
  receive(reception, t0, "\"open");
  reception.receive(t0 + 5ms, ",quote", ",quote", true);
  ASSERT_TRUE(reception.gather_end());
  reception.clear();
  EXPECT_EQ(reception.gather_end(), std::nullopt);
  EXPECT_EQ(reception.room(), receive_buffer_size);
  // The next read is the first after a quiet spell: it waits for nothing.
  receive(reception, t0 + 10ms, "fresh,");
  EXPECT_EQ(reception.gather_end(), std::nullopt);
  EXPECT_EQ(reception.next_item(), "fresh");
}

}  // namespace
}  // namespace zeq
