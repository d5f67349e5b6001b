// The key decoder: every terminal form of the keys the programs use, UTF-8,
// sequences that must vanish whole, and the Esc time-out, each table case
// also fed split at every byte.
#include "keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_data.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<std::string>;
using test::shown;

std::string ext(unsigned char scan) {
  return std::string{'\0', static_cast<char>(scan)};
}
std::string f(int n) {
  return ext(scan::f1 + n - 1);
}
std::string shift_f(int n) {
  return ext(scan::shift_f1 + n - 1);
}
std::string ctrl_f(int n) {
  return ext(scan::ctrl_f1 + n - 1);
}
std::string alt_f(int n) {
  return ext(scan::alt_f1 + n - 1);
}
const std::string esc_key = "\x1b";

const Clock::time_point t0 = Clock::time_point{} + 1h;

Keys drain(KeyDecoder& decoder) {
  Keys keys;
  while (auto key = decoder.next()) keys.push_back(*key);
  return keys;
}

// Feeds the chunks 1 ms apart, then lets any pending Esc time out.
Keys decode(const std::vector<std::string>& chunks) {
  KeyDecoder decoder;
  Clock::time_point now = t0;
  for (const auto& chunk : chunks) {
    decoder.feed(chunk, now);
    now += 1ms;
  }
  decoder.expire(now + 1s);
  EXPECT_FALSE(decoder.deadline().has_value());
  return drain(decoder);
}

struct Case {
  std::string bytes;
  Keys keys;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Ordinary keys.
      {"a", {"a"}},
      {"\r", {"\r"}},
      {"\n", {"\n"}},  // Ctrl+J is a key of its own, not Enter
      {"\r\n", {"\r", "\n"}},
      {"\x7f", {"\x08"}},
      {"\x08", {"\x08"}},
      {"\t", {"\t"}},
      {"\x03", {"\x03"}},
      {std::string("\0x", 2), {"x"}},  // a lone 0 would pose as an extended key
      // F10 in every form and with every modifier.
      {"\x1b[21~", {f(10)}},
      {"\x1b[21;2~", {shift_f(10)}},
      {"\x1b[21;5~", {ctrl_f(10)}},
      {"\x1b[21;3~", {alt_f(10)}},
      {"\x1b[21;6~", {ctrl_f(10)}},  // Ctrl+Shift: Ctrl wins, as on the console
      {"\x1b[21;4~", {alt_f(10)}},
      {"\x1b[21;7~", {alt_f(10)}},
      {"\x1b[21;8~", {alt_f(10)}},
      {"\x1b[21;9~", {alt_f(10)}},  // Meta counts as Alt
      {"\x1b[21;1~", {f(10)}},
      {"\x1b[21$", {shift_f(10)}},
      {"\x1b[21^", {ctrl_f(10)}},
      {"\x1b[21@", {ctrl_f(10)}},
      {"\x1b[34~", {shift_f(10)}},
      {"\x1b[34^", {ctrl_f(10)}},
      {"\x1b[34$", {shift_f(10)}},
      // F1-F5 in the forms only some keys have.
      {"\x1bOP", {f(1)}},
      {"\x1bOQ", {f(2)}},
      {"\x1bOR", {f(3)}},
      {"\x1bOS", {f(4)}},
      {"\x1b[P", {f(1)}},
      {"\x1b[S", {f(4)}},
      {"\x1b[1;2P", {shift_f(1)}},
      {"\x1b[1;5Q", {ctrl_f(2)}},
      {"\x1b[1;3R", {alt_f(3)}},
      {"\x1b[1S", {f(4)}},
      {"\x1bO2S", {shift_f(4)}},
      {"\x1bO5P", {ctrl_f(1)}},
      {"\x1b[[A", {f(1)}},
      {"\x1b[[B", {f(2)}},
      {"\x1b[[C", {f(3)}},
      {"\x1b[[D", {f(4)}},
      {"\x1b[[E", {f(5)}},
      {"\x1b[23~", {shift_f(1)}},
      {"\x1b[25~", {shift_f(3)}},
      {"\x1b[28~", {shift_f(5)}},
      {"\x1b[31~", {shift_f(7)}},
      // Cursor and editing keys; their modifiers are not told apart.
      {"\x1b[A", {ext(scan::up)}},
      {"\x1b[B", {ext(scan::down)}},
      {"\x1b[C", {ext(scan::right)}},
      {"\x1b[D", {ext(scan::left)}},
      {"\x1bOA", {ext(scan::up)}},
      {"\x1bOB", {ext(scan::down)}},
      {"\x1bOC", {ext(scan::right)}},
      {"\x1bOD", {ext(scan::left)}},
      {"\x1b[1;5A", {ext(scan::up)}},
      {"\x1b[1;2D", {ext(scan::left)}},
      {"\x1b[H", {ext(scan::home)}},
      {"\x1b[1~", {ext(scan::home)}},
      {"\x1b[7~", {ext(scan::home)}},
      {"\x1bOH", {ext(scan::home)}},
      {"\x1b[7$", {ext(scan::home)}},
      {"\x1b[F", {ext(scan::end)}},
      {"\x1b[4~", {ext(scan::end)}},
      {"\x1b[8~", {ext(scan::end)}},
      {"\x1bOF", {ext(scan::end)}},
      {"\x1b[5~", {ext(scan::page_up)}},
      {"\x1b[5^", {ext(scan::page_up)}},
      {"\x1b[6~", {ext(scan::page_down)}},
      {"\x1b[2~", {ext(scan::insert)}},
      {"\x1b[3~", {ext(scan::del)}},
      {"\x1b[3;5~", {ext(scan::del)}},
      {"\x1b[Z", {ext(15)}},
      {"\x1bOM", {"\r"}},
      // UTF-8: the code page's byte, or nothing.
      {"\xc3\xa9", {"\x82"}},
      {"\xc2\xa3", {"\x9c"}},
      {"a\xc3\xa9z", {"a", "\x82", "z"}},
      {"\xe2\x82\xac", {}},             // euro sign: not in the code page
      {"\xe2\x98\xba", {}},             // the glyph of byte 1 must not type Ctrl+A
      {"\xf0\x9f\x98\x80", {}},         // outside the code page
      {"\xc3(", {"("}},                 // broken sequence
      {"\xe2\x82z", {"z"}},             // broken three-byte sequence
      {"\x80\xbfq", {"q"}},             // stray continuation bytes
      {"\xc0\xaf", {}},                 // overlong form of '/'
      {"\xed\xa0\x80", {}},             // a surrogate
      {"\xf8\x88\x80\x80\x80", {}},     // five-byte form
      {"\xc3\x1b[A", {ext(scan::up)}},  // Esc breaks the character and starts a sequence
      // Unknown, malformed and overlong sequences vanish whole.
      {"\x1b[99~x", {"x"}},
      {"\x1b[?1;2cx", {"x"}},
      {"\x1b[I\x1b[O", {}},
      {"\x1b[27;5;9~", {}},
      {"\x1b[1;2;3A", {}},
      {"\x1b[1:2A", {}},
      {"\x1b[1;99A", {}},
      {"\x1b[2P", {}},
      {"\x1b[ q", {}},
      {"\x1bOZ", {}},
      {"\x1b[[Z", {}},
      {"\x1b[>0;95;0c", {}},
      {"\x1b[" + std::string(40, '1') + "~z", {"z"}},
      {"\x1b[" + std::string(31, ';') + "A" + "\x1b[" + std::string(29, '1') + "~k", {"k"}},
      {"\x1b[21\r", {"\r"}},  // a control byte breaks the sequence and counts itself
      {"\x1b[200~hi\r\x1b[201~", {"h", "i", "\r"}},
      // Esc alone, doubled, as Alt's prefix, and before a sequence.
      {"\x1b", {esc_key}},
      {"\x1b\x1b", {esc_key, esc_key}},
      {"\x1bx", {esc_key, "x"}},
      {"\x1b\x1b[A", {esc_key, ext(scan::up)}},
      {"\x1b\x1b[21~", {esc_key, f(10)}},
      {"\x1b[A\x1b", {ext(scan::up), esc_key}},
      {"\x1b\xc3\xa9", {esc_key, "\x82"}},
  };
  return table;
}

TEST(KeyDecoder, DecodesEachFormWhole) {
  for (const Case& c : cases()) {
    EXPECT_EQ(decode({c.bytes}), c.keys) << shown(c.bytes);
  }
}

TEST(KeyDecoder, DecodesTheSameSplitAtEveryByte) {
  for (const Case& c : cases()) {
    for (std::size_t at = 1; at < c.bytes.size(); ++at) {
      EXPECT_EQ(decode({c.bytes.substr(0, at), c.bytes.substr(at)}), c.keys)
          << shown(c.bytes) << " split at " << at;
    }
    std::vector<std::string> bytes;
    for (char b : c.bytes) bytes.push_back(std::string(1, b));
    EXPECT_EQ(decode(bytes), c.keys) << shown(c.bytes) << " a byte at a time";
  }
}

// Every F-key in its "~" form with each modifier of xterm and rxvt.
TEST(KeyDecoder, MovesEveryFunctionKeyByItsModifier) {
  const char* codes[] = {"11", "12", "13", "14", "15", "17", "18", "19", "20", "21"};
  for (int n = 1; n <= 10; ++n) {
    const std::string code = codes[n - 1];
    const Case forms[] = {
        {"\x1b[" + code + "~", {f(n)}},        {"\x1b[" + code + ";2~", {shift_f(n)}},
        {"\x1b[" + code + ";5~", {ctrl_f(n)}}, {"\x1b[" + code + ";3~", {alt_f(n)}},
        {"\x1b[" + code + "$", {shift_f(n)}},  {"\x1b[" + code + "^", {ctrl_f(n)}},
        {"\x1b[" + code + ";6~", {ctrl_f(n)}},
    };
    for (const Case& c : forms) EXPECT_EQ(decode({c.bytes}), c.keys) << shown(c.bytes);
  }
}

TEST(KeyDecoder, IsF10TakesEveryModifierAndNothingElse) {
  EXPECT_TRUE(is_f10(f(10)));
  EXPECT_TRUE(is_f10(shift_f(10)));
  EXPECT_TRUE(is_f10(ctrl_f(10)));
  EXPECT_TRUE(is_f10(alt_f(10)));
  for (const std::string& other : {f(9), shift_f(9), alt_f(9), ext(scan::up), std::string("D"),
                                   std::string("\0D\0", 3), std::string(1, '\0'), std::string()})
    EXPECT_FALSE(is_f10(other)) << shown(other);
}

TEST(KeyDecoder, LoneEscWaitsForItsDeadline) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.deadline().has_value());
  decoder.feed("\x1b", t0);
  EXPECT_FALSE(decoder.next().has_value());
  ASSERT_TRUE(decoder.deadline().has_value());
  EXPECT_EQ(*decoder.deadline(), t0 + esc_timeout);
  decoder.expire(t0 + esc_timeout - 1ms);
  EXPECT_FALSE(decoder.next().has_value());
  decoder.expire(t0 + esc_timeout);
  EXPECT_EQ(drain(decoder), Keys{esc_key});
  EXPECT_FALSE(decoder.deadline().has_value());
}

TEST(KeyDecoder, SequenceFinishedInTimeIsOneKey) {
  KeyDecoder decoder;
  decoder.feed("\x1b[2", t0);
  decoder.feed("1", t0 + 30ms);
  // The deadline runs from the first byte of the sequence.
  EXPECT_EQ(decoder.deadline(), t0 + esc_timeout);
  decoder.feed("~", t0 + 40ms);
  EXPECT_EQ(drain(decoder), Keys{f(10)});
  EXPECT_FALSE(decoder.deadline().has_value());
}

// A prefix that outlives the time-out was a typed Esc: what followed it is
// typed text, whether expire() or the next feed notices first.
TEST(KeyDecoder, PrefixPastTheTimeOutIsEscThenTypedBytes) {
  {
    KeyDecoder decoder;
    decoder.feed("\x1b[", t0);
    decoder.expire(t0 + 60ms);
    EXPECT_EQ(drain(decoder), (Keys{esc_key, "["}));
    decoder.feed("A", t0 + 70ms);
    EXPECT_EQ(drain(decoder), Keys{"A"});
  }
  {
    KeyDecoder decoder;
    decoder.feed("\x1b", t0);
    decoder.feed("[A", t0 + 60ms);
    EXPECT_EQ(drain(decoder), (Keys{esc_key, "[", "A"}));
  }
  {
    KeyDecoder decoder;
    decoder.feed("\x1b", t0);
    decoder.feed("[A", t0 + 10ms);
    EXPECT_EQ(drain(decoder), Keys{ext(scan::up)});
  }
  {
    KeyDecoder decoder;  // a second Esc restarts the clock for itself
    decoder.feed("\x1b", t0);
    decoder.feed("\x1b", t0 + 40ms);
    EXPECT_EQ(drain(decoder), Keys{esc_key});
    EXPECT_EQ(decoder.deadline(), t0 + 40ms + esc_timeout);
    decoder.feed("OP", t0 + 60ms);
    EXPECT_EQ(drain(decoder), Keys{f(1)});
  }
}

TEST(KeyDecoder, UnfinishedCharacterIsDroppedAtTheDeadline) {
  KeyDecoder decoder;
  decoder.feed("\xe2\x82", t0);
  EXPECT_EQ(decoder.deadline(), t0 + esc_timeout);
  decoder.expire(t0 + esc_timeout);
  decoder.feed("z", t0 + 60ms);
  EXPECT_EQ(drain(decoder), Keys{"z"});
}

TEST(KeyDecoder, KeysWaitInOrderUntilTaken) {
  KeyDecoder decoder;
  decoder.feed("ab\x1b[A", t0);
  decoder.feed("c", t0 + 1ms);
  EXPECT_EQ(drain(decoder), (Keys{"a", "b", ext(scan::up), "c"}));
  EXPECT_FALSE(decoder.deadline().has_value());
}

}  // namespace
}  // namespace zeq

namespace zeq {
namespace {

// Typed characters that the code page lacks: counted for the bell, never a key.
TEST(KeyDecoder, CountsTypedCharactersTheCodePageLacks) {
  struct Case {
    std::string bytes;
    Keys keys;
    int unmapped;
  };
  const Case cases[] = {
      {"\xe2\x82\xac", {}, 1},  // euro sign
      {"a\xe2\x82\xac"
       "b\xe2\x82\xac",
       {"a", "b"},
       2},
      {"\xe2\x98\xba", {}, 1},      // the glyph of byte 1: no Ctrl+A
      {"\xf0\x9f\x98\x80", {}, 1},  // outside the code page
      {"\xc3\xa9", {"\x82"}, 0},    // é is in it
      {"\xc3(", {"("}, 0},          // a broken sequence is no character
      {"\xed\xa0\x80", {}, 0},      // nor is a surrogate
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    decoder.feed(c.bytes, t0);
    decoder.expire(t0 + 1s);
    EXPECT_EQ(drain(decoder), c.keys) << shown(c.bytes);
    EXPECT_EQ(decoder.take_unmapped(), c.unmapped) << shown(c.bytes);
    EXPECT_EQ(decoder.take_unmapped(), 0) << "counted once";
  }
}

// A terminal in an 8-bit set sends each character as one byte of that set.
TEST(KeyDecoder, DecodesTheBytesOfAnEightBitSet) {
  struct Case {
    const char* set;
    std::string bytes;
    Keys keys;
    int unmapped;
  };
  const Case cases[] = {
      {"ISO-8859-1", "caf\xe9", {"c", "a", "f", "\x82"}, 0},  // é
      {"ISO-8859-1", "\xc4\xd6\xdc\xdf", {"\x8e", "\x99", "\x9a", "\xe1"}, 0},
      {"ISO-8859-1", "\xa2\xa3", {"\x9b", "\x9c"}, 0},  // ¢ £
      {"ISO-8859-1", "\xa4\xbe", {}, 2},                // ¤ ¾: not in the code page
      {"ISO-8859-1",
       "\x9b"
       "A\x90x",
       {"A", "x"},
       0},                             // C1 bytes are no characters
      {"ISO-8859-1", "\xb6", {}, 1},   // ¶ is the glyph of byte 20: no control key
      {"ISO-8859-15", "\xa4", {}, 1},  // euro sign
      {"ISO-8859-15", "\xbd", {}, 1},  // œ
      {"ANSI_X3.4-1968", "\xe9z", {"z"}, 1},
      {"ANSI_X3.4-1968", "\x1b[A", {ext(scan::up)}, 0},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(*known_charset(c.set));
    decoder.feed(c.bytes, t0);
    decoder.expire(t0 + 1s);
    EXPECT_EQ(drain(decoder), c.keys) << c.set << " " << shown(c.bytes);
    EXPECT_EQ(decoder.take_unmapped(), c.unmapped) << c.set << " " << shown(c.bytes);
  }
}

}  // namespace
}  // namespace zeq
