// The receive buffer, fed as the program's loop feeds it, with no thread and
// no descriptor: items across feeds, the 1 MiB limit and its 69, a line
// fault's 57, one error pending at a time, and the end of the link.
#include "receive_buffer.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_data.h"

namespace zeq {
namespace {

using test::numbered_items;

// The code next_item() raises, -1 for none; the item, if any, in `item`.
int read_one(ReceiveBuffer& buffer, std::optional<std::string>& item) {
  try {
    item = buffer.next_item();
  } catch (const Error& e) {
    item.reset();
    return e.code();
  }
  return -1;
}

std::vector<std::string> drain(ReceiveBuffer& buffer) {
  std::vector<std::string> items;
  while (auto item = buffer.next_item()) items.push_back(*item);
  return items;
}

TEST(ReceiveBuffer, ItemsRunAcrossFeedsBySerialRules) {
  struct Case {
    std::vector<std::string> feeds;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {{"A,B\r\nC\r\n"}, {"A", "B", "", "C", ""}},
      {{"DX de K1A", "BC:  14025.0 ", " JA1XYZ\r"}, {"DX de K1ABC:  14025.0  JA1XYZ"}},
      {{"\"x,", "y\r\n\",", "z"}, {"x,y\r\n"}},  // an open quote runs across commas and feeds
      {{"\"a,b\"", " \tz"}, {"a,b"}},            // done only by the byte after the quote
      {{std::string(max_item - 1, 'x'), "yz,"}, {std::string(max_item - 1, 'x') + "y", "z"}},
      {{std::string("\377\0\t", 3), ","}, {std::string("\377\0\t", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feeds.front());
    ReceiveBuffer buffer;
    std::vector<std::string> got;
    for (const std::string& feed : c.feeds) {
      buffer.store(feed, false);
      for (const std::string& item : drain(buffer)) got.push_back(item);
    }
    EXPECT_EQ(got, c.items);
  }
}

TEST(ReceiveBuffer, HoldsOneMebibyteThenDropsWith69AndKeepsWhatItHolds) {
  ReceiveBuffer buffer;
  const std::string data = numbered_items(receive_buffer_size + 300000);
  // Fed in reads of 4096 bytes, as the loop reads, and nothing taken out.
  for (std::size_t at = 0; at < data.size(); at += 4096) {
    buffer.store(std::string_view(data).substr(at, 4096), false);
  }
  EXPECT_EQ(buffer.size(), receive_buffer_size);
  EXPECT_EQ(buffer.room(), 0u);
  std::optional<std::string> item;
  EXPECT_EQ(read_one(buffer, item), err::buffer_overflow);
  // Raised once; then the items wholly inside the first MiB come out intact.
  std::string got;
  while (auto next = buffer.next_item()) got += *next + ",";
  const std::size_t whole = receive_buffer_size / 9 * 9;
  EXPECT_EQ(got.size(), whole);
  EXPECT_TRUE(got == data.substr(0, whole));
  // The kept start of the item the limit cut is the start of the next one.
  buffer.store(",again,", false);
  EXPECT_EQ(buffer.next_item(), data.substr(whole, receive_buffer_size - whole));
  EXPECT_EQ(buffer.next_item(), "again");
}

TEST(ReceiveBuffer, ANearlyFullBufferStoresWhatFitsOnly) {
  ReceiveBuffer buffer;
  buffer.store(std::string(receive_buffer_size - 3, ','), false);
  EXPECT_EQ(buffer.room(), 3u);
  buffer.store("abcdef", false);
  EXPECT_EQ(buffer.room(), 0u);
  std::optional<std::string> item;
  EXPECT_EQ(read_one(buffer, item), err::buffer_overflow);
  std::size_t empties = 0;
  while (auto next = buffer.next_item()) {
    if (!next->empty()) {
      EXPECT_EQ(*next, "abc");  // cut by nothing but what did not fit
      break;
    }
    ++empties;
  }
  EXPECT_EQ(empties, receive_buffer_size - 3);
}

TEST(ReceiveBuffer, ALineFaultPosts57AheadOfTheBytesItCameWith) {
  ReceiveBuffer buffer;
  buffer.store("before,", false);
  buffer.store("with,", true);
  std::optional<std::string> item;
  EXPECT_EQ(read_one(buffer, item), err::line_error);
  // Posted once; the bytes stay and come out in order.
  EXPECT_EQ(drain(buffer), (std::vector<std::string>{"before", "with"}));
  EXPECT_EQ(read_one(buffer, item), -1);
  EXPECT_FALSE(item);
}

TEST(ReceiveBuffer, OneErrorIsPendingAtATimeTheLatest) {
  ReceiveBuffer buffer;
  buffer.store(std::string(receive_buffer_size, 'x'), false);
  buffer.store("lost", true);  // dropped (69), and a fault (57) after it
  std::optional<std::string> item;
  EXPECT_EQ(read_one(buffer, item), err::line_error);
  EXPECT_EQ(read_one(buffer, item), -1);  // nothing else is pending
  EXPECT_TRUE(item);
}

TEST(ReceiveBuffer, AfterTheEndTheStoredItemsComeFirstThenEveryReadSaysTheLinkIsGone) {
  ReceiveBuffer buffer;
  buffer.store("A,B,cut", false);
  buffer.end();
  EXPECT_TRUE(buffer.ended());
  std::optional<std::string> item;
  EXPECT_EQ(read_one(buffer, item), -1);
  EXPECT_EQ(item, "A");
  EXPECT_EQ(read_one(buffer, item), -1);
  EXPECT_EQ(item, "B");
  // Told apart from a line fault (57): the TNC is gone, not the line faulty.
  EXPECT_EQ(read_one(buffer, item), err::link_gone);
  EXPECT_EQ(read_one(buffer, item), err::link_gone);  // and so every later read
  // The cut item is handed over apart, once, as it stands.
  EXPECT_EQ(buffer.take_cut_item(), "cut");
  EXPECT_EQ(buffer.take_cut_item(), std::nullopt);
}

TEST(ReceiveBuffer, AFaultBeforeTheEndIsStillALineError) {
  ReceiveBuffer buffer;
  buffer.store("A,", true);
  buffer.end();
  std::optional<std::string> item;
  EXPECT_EQ(read_one(buffer, item), err::line_error);
  EXPECT_EQ(read_one(buffer, item), -1);
  EXPECT_EQ(item, "A");
  EXPECT_EQ(read_one(buffer, item), err::link_gone);
}

TEST(ReceiveBuffer, ClearForgetsBytesTheItemBegunAndThePostedError) {
  ReceiveBuffer buffer;
  buffer.store("\"open,quote", true);
  buffer.clear();
  EXPECT_EQ(buffer.size(), 0u);
  buffer.store("fresh,", false);
  EXPECT_EQ(buffer.next_item(), "fresh");
}

TEST(ReceiveBuffer, FeedsTheBytesItTakesToTheLinesItIsGiven) {
  ReceiveBuffer buffer;
  RawLines lines;
  buffer.store("DX de K1ABC: 14025.0 JA1XYZ, cut\r", false);
  auto item = buffer.next_item(&lines);
  ASSERT_TRUE(item);
  lines.item_out();
  lines.shown(*item);
  while (buffer.next_item(&lines)) {
  }
  EXPECT_THAT(lines.take(), ::testing::ElementsAre("DX de K1ABC: 14025.0 JA1XYZ, cut"));
}

// The lines passed on come from the tracker's own strings, which keep their
// memory: line after line of one length lands in the same buffer, and the
// item handed into the caller's string trades memory with the reader's.
TEST(ReceiveBuffer, ItemsAndTheirLinesAreHandedOverInMemoryThatIsKept) {
  ReceiveBuffer buffer;
  RawLines lines;
  std::string item;
  std::vector<const void*> line_buffers;
  std::vector<std::string> passed;
  for (int n = 10; n < 20; ++n) {
    const std::string line = "DX de K1ABC: 14025.0 JA1XYZ, spot " + std::to_string(n);
    buffer.store(line + "\r", false);
    ASSERT_TRUE(buffer.next_item(&lines, item));
    lines.item_out();
    lines.shown(item);
    while (buffer.next_item(&lines, item)) lines.item_out();
    lines.pass([&](const std::string& whole) {
      passed.push_back(whole);
      if (n >= 12) line_buffers.push_back(whole.data());
    });
    ASSERT_EQ(passed.size(), static_cast<std::size_t>(n - 9));
    EXPECT_EQ(passed.back(), line);
  }
  std::sort(line_buffers.begin(), line_buffers.end());
  line_buffers.erase(std::unique(line_buffers.begin(), line_buffers.end()), line_buffers.end());
  EXPECT_EQ(line_buffers.size(), 1u);
  EXPECT_TRUE(lines.take().empty());
}

}  // namespace
}  // namespace zeq
