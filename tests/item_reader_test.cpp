// Tests of the item reader: the serial and disk rules on whole byte streams,
// the byte left unconsumed after a closing quote, the length cap, line-end
// tails, what the end of the input hands back, and the same items when the
// bytes come in runs.
#include "item_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zeq {
namespace {

using ::testing::ElementsAreArray;
using Items = std::vector<std::string>;

// Feeds `bytes` through a reader as a channel would (a byte not consumed is
// fed again) and collects the items, then the one that finish() hands back.
Items read_all(ItemRules rules, const std::string& bytes) {
  ItemReader reader(rules);
  Items items;
  for (std::size_t i = 0; i < bytes.size();) {
    ItemReader::Step step = reader.feed(static_cast<unsigned char>(bytes[i]));
    if (step.consumed) {
      ++i;
    } else {
      EXPECT_TRUE(step.item) << "a byte refused without an item at offset " << i;
      if (!step.item) break;
    }
    if (step.item) items.push_back(*step.item);
  }
  if (auto last = reader.finish()) items.push_back("<end>" + *last);
  return items;
}

// The same through next(), the stream handed over in runs of `run` bytes
// (0: all at once), as a channel hands over what one read brought.
// With `into`, each item is handed over in one string kept from item to
// item, as the TNC link's reader is read.
Items read_runs(ItemRules rules, const std::string& bytes, std::size_t run, bool into = false) {
  ItemReader reader(rules);
  Items items;
  std::string kept = "left from before";
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = run == 0 ? bytes.size() : std::min(run, bytes.size() - at);
    std::string_view chunk(bytes.data() + at, n);
    at += n;
    if (into) {
      while (reader.next(chunk, kept)) items.push_back(kept);
    } else {
      while (auto item = reader.next(chunk)) items.push_back(*item);
    }
    EXPECT_TRUE(chunk.empty()) << "next() left bytes without an item";
  }
  if (auto last = reader.finish()) items.push_back("<end>" + *last);
  return items;
}

struct StreamCase {
  const char* name;
  std::string bytes;
  Items serial;
  Items disk;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class ItemStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ItemStreams, SerialRules) {
  EXPECT_THAT(read_all(ItemRules::serial, GetParam().bytes), ElementsAreArray(GetParam().serial));
}

TEST_P(ItemStreams, DiskRules) {
  EXPECT_THAT(read_all(ItemRules::disk, GetParam().bytes), ElementsAreArray(GetParam().disk));
}

TEST_P(ItemStreams, RunsGiveTheSameItemsAsBytes) {
  for (ItemRules rules : {ItemRules::serial, ItemRules::disk}) {
    const Items& want = rules == ItemRules::serial ? GetParam().serial : GetParam().disk;
    for (std::size_t run : {0, 1, 2, 3, 7, 254}) {
      EXPECT_THAT(read_runs(rules, GetParam().bytes, run), ElementsAreArray(want))
          << (rules == ItemRules::serial ? "serial" : "disk") << " rules, runs of " << run;
      EXPECT_THAT(read_runs(rules, GetParam().bytes, run, true), ElementsAreArray(want))
          << (rules == ItemRules::serial ? "serial" : "disk") << " rules, runs of " << run
          << ", into one string";
    }
  }
}

const std::string x255(255, 'x');

// "<end>" marks the item that finish() handed back.
INSTANTIATE_TEST_SUITE_P(
    Streams, ItemStreams,
    ::testing::Values(
        StreamCase{"CommasAndCrLf", "A,B\r\nC\r\n", {"A", "B", "", "C", ""}, {"A", "B", "C"}},
        StreamCase{"LeadingBlanksDropTrailingStay", "  A ,   B  \r", {"A ", "B  "}, {"A ", "B  "}},
        StreamCase{"TabsAreData", "\tA,\t\r", {"\tA", "\t"}, {"\tA", "\t"}},
        StreamCase{"EmptyItemsBetweenCommas", ",,x\r", {"", "", "x"}, {"", "", "x"}},
        StreamCase{"QuoteSpansCommasAndLineEnds",
                   "\"a,b\r\nc\",D\r",
                   {"a,b\r\nc", "D"},
                   {"a,b\r\nc", "D"}},
        StreamCase{"QuoteInsidePlainItemIsData", "ab\"c,d\r", {"ab\"c", "d"}, {"ab\"c", "d"}},
        StreamCase{"BlanksAndTabsAfterClosingQuote", "\"x\" \t ,y\r", {"x", "y"}, {"x", "y"}},
        StreamCase{"BlanksInsideQuoteStay", " \" x \"\r", {" x "}, {" x "}},
        StreamCase{"StrayByteAfterQuoteSerialLosesDiskKeeps", "\"x\"yz\r", {"x", "z"}, {"x", "yz"}},
        StreamCase{"QuoteAfterClosingQuote", "\"x\"\"y\"\r", {"x", "y\""}, {"x", "y"}},
        StreamCase{"QuotedItemThenCrLf", "\"x\"\r\nN\r\n", {"x", "", "N", ""}, {"x", "N"}},
        StreamCase{"EmptyQuotedItem", "\"\",x\r", {"", "x"}, {"", "x"}},
        StreamCase{"EachLineEndForm",
                   "A\rB\nC\r\nD\n\rE\n",
                   {"A", "B", "C", "", "D", "", "E"},
                   {"A", "B", "C", "D", "E"}},
        StreamCase{"BlankLineCrLf", "A\r\n\r\nB\r\n", {"A", "", "", "", "B", ""}, {"A", "", "B"}},
        StreamCase{"CrCrIsTwoLines", "A\r\rB\r", {"A", "", "B"}, {"A", "", "B"}},
        StreamCase{"CrEatsAllLfs", "A\r\n\n\nB\r", {"A", "", "", "", "B"}, {"A", "B"}},
        StreamCase{
            "LfEatsOneCrOrLf", "A\n\nB\n\r\rC\n", {"A", "", "B", "", "", "C"}, {"A", "B", "", "C"}},
        StreamCase{"LfCrThenAllLfs", "A\n\r\n\nB\n", {"A", "", "", "", "B"}, {"A", "B"}},
        StreamCase{"CapThenCr", x255 + "\r", {x255, ""}, {x255, ""}},
        StreamCase{"CapThenNextItem", x255 + "yz\r", {x255, "yz"}, {x255, "yz"}},
        StreamCase{"CapInsideQuote", "\"" + x255 + "\"\r", {x255, "<end>\r"}, {x255, "<end>\r"}},
        StreamCase{"UnterminatedLastItem", "A\r\nB", {"A", "", "<end>B"}, {"A", "<end>B"}},
        StreamCase{"UnclosedQuote", "\"ab,c", {"<end>ab,c"}, {"<end>ab,c"}},
        StreamCase{"LoneOpenQuote", "A\r\"", {"A", "<end>"}, {"A", "<end>"}},
        StreamCase{"ClosedQuoteAtEnd", "\"ab\"  ", {"<end>ab"}, {"<end>ab"}},
        StreamCase{"BlanksAloneBeginNoItem", "A\r   ", {"A"}, {"A"}},
        StreamCase{"EmptyInput", "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Items handed into a string the caller keeps trade memory with the
// reader: once both have grown, every item lands in one of the same two
// buffers, so an item no longer than those before it allocates nothing.
TEST(ItemReader, ItemsHandedIntoAKeptStringReuseTwoBuffers) {
  ItemReader reader(ItemRules::serial);
  std::string kept;
  std::vector<const char*> buffers;
  for (int n = 0; n < 12; ++n) {
    const std::string line =
        "DX de Q1ABC:     14025.0  Q9XYZ        up 2 " + std::to_string(10 + n) + "\r";
    std::string_view bytes = line;
    ASSERT_TRUE(reader.next(bytes, kept));
    EXPECT_EQ(kept, line.substr(0, line.size() - 1));
    if (n >= 2) buffers.push_back(kept.data());
  }
  std::sort(buffers.begin(), buffers.end());
  buffers.erase(std::unique(buffers.begin(), buffers.end()), buffers.end());
  EXPECT_EQ(buffers.size(), 2u);
}

TEST(ItemReader, CapEmitsTheItemOnTheLastByte) {
  for (ItemRules rules : {ItemRules::serial, ItemRules::disk}) {
    ItemReader reader(rules);
    for (std::size_t i = 1; i < max_item; ++i) {
      ASSERT_FALSE(reader.feed('x').item) << "item after only " << i << " bytes";
    }
    ItemReader::Step step = reader.feed('x');
    EXPECT_TRUE(step.consumed);
    ASSERT_TRUE(step.item);
    EXPECT_EQ(*step.item, std::string(max_item, 'x'));
    // Nothing is left over: the end right after the cap begins no item.
    EXPECT_FALSE(reader.finish());
  }
}

TEST(ItemReader, DiskRefusesTheStrayByteAfterAQuote) {
  ItemReader reader(ItemRules::disk);
  EXPECT_FALSE(reader.feed('"').item);
  EXPECT_FALSE(reader.feed('q').item);
  EXPECT_FALSE(reader.feed('"').item);
  ItemReader::Step step = reader.feed('z');
  EXPECT_FALSE(step.consumed);
  ASSERT_TRUE(step.item);
  EXPECT_EQ(*step.item, "q");
  // Fed again, the byte begins the next item.
  step = reader.feed('z');
  EXPECT_TRUE(step.consumed);
  EXPECT_FALSE(step.item);
  EXPECT_EQ(reader.finish(), std::optional<std::string>("z"));
}

struct AbsorbCase {
  const char* name;
  ItemRules rules;
  std::string fed;
  std::string absorbed;      // bytes that would be eaten next
  std::string not_absorbed;  // bytes that would not
};

void PrintTo(const AbsorbCase& c, std::ostream* os) {
  *os << c.name;
}

class Absorbs : public ::testing::TestWithParam<AbsorbCase> {};

TEST_P(Absorbs, OnlyLineEndTails) {
  const AbsorbCase& c = GetParam();
  ItemReader reader(c.rules);
  for (char byte : c.fed) reader.feed(static_cast<unsigned char>(byte));
  for (char byte : c.absorbed) {
    EXPECT_TRUE(reader.absorbs(static_cast<unsigned char>(byte))) << static_cast<int>(byte);
  }
  for (char byte : c.not_absorbed) {
    EXPECT_FALSE(reader.absorbs(static_cast<unsigned char>(byte))) << static_cast<int>(byte);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tails, Absorbs,
    ::testing::Values(AbsorbCase{"DiskAfterCr", ItemRules::disk, "A\r", "\n", "\r ,A\x1A"},
                      AbsorbCase{"DiskAfterCrLf", ItemRules::disk, "A\r\n", "\n", "\r A"},
                      AbsorbCase{"DiskAfterLf", ItemRules::disk, "A\n", "\r\n", " A,"},
                      AbsorbCase{"DiskAfterLfCr", ItemRules::disk, "A\n\r", "\n", "\r A"},
                      AbsorbCase{"DiskAfterComma", ItemRules::disk, "A,", "", "\r\n "},
                      AbsorbCase{"DiskInsideItem", ItemRules::disk, "A", "", "\r\n"},
                      AbsorbCase{"DiskAtStart", ItemRules::disk, "", "", "\r\n"},
                      AbsorbCase{"SerialAfterCr", ItemRules::serial, "A\r", "", "\n\r"},
                      AbsorbCase{"SerialAfterLf", ItemRules::serial, "A\n", "", "\n\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ItemReader, FinishAndResetStartAfresh) {
  for (ItemRules rules : {ItemRules::serial, ItemRules::disk}) {
    ItemReader reader(rules);
    reader.feed('"');
    reader.feed('a');
    EXPECT_EQ(reader.finish(), std::optional<std::string>("a"));
    EXPECT_FALSE(reader.finish());
    // The quote is gone with the finish: a comma now ends a plain item.
    reader.feed('b');
    ItemReader::Step step = reader.feed(',');
    ASSERT_TRUE(step.item);
    EXPECT_EQ(*step.item, "b");

    reader.feed('"');
    reader.feed('c');
    reader.reset();
    EXPECT_FALSE(reader.finish());
    reader.feed('d');
    step = reader.feed(',');
    ASSERT_TRUE(step.item);
    EXPECT_EQ(*step.item, "d");

    // A reset also forgets a pending line-end tail.
    reader.feed('e');
    reader.feed('\r');
    reader.reset();
    EXPECT_FALSE(reader.absorbs('\n'));
    step = reader.feed('\n');
    ASSERT_TRUE(step.item);
    EXPECT_EQ(*step.item, "");
  }
}

}  // namespace
}  // namespace zeq
