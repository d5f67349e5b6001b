// Tests of the text operations: numeric values, printed numbers, upper-casing,
// cuts with their argument errors, comparison, the first item of a line and
// the escaped form of an echoed value.
#include "text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace zeq {
namespace {

struct ValueCase {
  std::string text;
  double value;
};

class NumericValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(NumericValueTest, ReadsTheNumberAtTheStart) {
  const ValueCase& c = GetParam();
  EXPECT_DOUBLE_EQ(numeric_value(c.text), c.value) << "text «" << c.text << "»";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumericValueTest,
    ::testing::Values(
        // Whole numbers and what stops them.
        ValueCase{"12", 12}, ValueCase{" 9600      ", 9600}, ValueCase{"1200 Baud rate", 1200},
        ValueCase{"\t\n 42", 42}, ValueCase{"4 2", 4}, ValueCase{"12abc", 12}, ValueCase{"007", 7},
        ValueCase{"1,5", 1},
        // No digits at all.
        ValueCase{"abc", 0}, ValueCase{"", 0}, ValueCase{"   ", 0}, ValueCase{"-", 0},
        ValueCase{".", 0}, ValueCase{"+.", 0}, ValueCase{"E5", 0}, ValueCase{"\r5", 0},
        ValueCase{"- 5", 0},
        // Signs, fractions and exponents with E or D.
        ValueCase{"-3.5e2", -350}, ValueCase{"+7", 7}, ValueCase{"1D3", 1000},
        ValueCase{"2.5d-1", 0.25}, ValueCase{"1E+2", 100}, ValueCase{".5", 0.5},
        ValueCase{"-.25", -0.25}, ValueCase{"5.", 5}, ValueCase{".005", 0.005},
        ValueCase{"0.000125", 0.000125}, ValueCase{"3.14159", 3.14159}, ValueCase{"1e", 1},
        ValueCase{"1e+", 1}, ValueCase{"2E 3", 2}, ValueCase{"1.5.5", 1.5}, ValueCase{"0e5", 0},
        ValueCase{"12345678901234567890", 12345678901234567890.0}, ValueCase{"1e-400", 0},
        // Hexadecimal, octal and binary.
        ValueCase{"&HFF", 255}, ValueCase{"&hff", 255}, ValueCase{"&H1aG", 26},
        ValueCase{"&17", 15}, ValueCase{"&O17", 15}, ValueCase{"&Q17", 15}, ValueCase{"&o777", 511},
        ValueCase{"&178", 15}, ValueCase{"&B101", 5}, ValueCase{"&b1102", 6},
        ValueCase{"  &H10", 16}, ValueCase{"&", 0}, ValueCase{"&H", 0}, ValueCase{"&X1", 0},
        ValueCase{"&8", 0}));

TEST(NumericValue, HugeNumbersStayFinite) {
  // An out-of-range number never raises and never gives a value that no
  // printed form can show.
  const double most = std::numeric_limits<double>::max();
  EXPECT_EQ(numeric_value("1e400"), most);
  EXPECT_EQ(numeric_value("-1D999999999999999999"), -most);
  EXPECT_EQ(numeric_value("&H" + std::string(400, 'F')), most);
  EXPECT_EQ(numeric_value(std::string(400, '9')), most);
  EXPECT_EQ(numeric_value("." + std::string(400, '0') + "1"), 0.0);
}

struct PrintCase {
  double value;
  std::string text;
};

class NumberTextTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(NumberTextTest, PrintsSignDigitsAndOneBlank) {
  const PrintCase& c = GetParam();
  EXPECT_EQ(number_text(c.value), c.text);
  // decimal_form is the same text without its trailing blank.
  EXPECT_EQ(decimal_form(c.value) + " ", c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTextTest,
    ::testing::Values(PrintCase{0, " 0 "}, PrintCase{-0.0, " 0 "}, PrintCase{2, " 2 "},
                      PrintCase{99, " 99 "}, PrintCase{-7, "-7 "}, PrintCase{9600, " 9600 "},
                      PrintCase{65535, " 65535 "}, PrintCase{1e15, " 1000000000000000 "},
                      PrintCase{1e20, " 100000000000000000000 "},
                      PrintCase{-1e20, "-100000000000000000000 "},
                      PrintCase{9007199254740993.0, " 9007199254740992 "}, PrintCase{0.5, " .5 "},
                      PrintCase{-0.25, "-.25 "}, PrintCase{1.5, " 1.5 "}, PrintCase{0.1, " .1 "},
                      PrintCase{0.1 + 0.2, " .30000000000000004 "},
                      PrintCase{1.0 / 3, " .3333333333333333 "}, PrintCase{123.456, " 123.456 "},
                      PrintCase{-1000.125, "-1000.125 "}, PrintCase{0.000125, " .000125 "},
                      PrintCase{1.5e-7, " 1.5E-07 "}, PrintCase{-2.5e-10, "-2.5E-10 "}));

TEST(NumberText, FormsTheErrorLineOfTheConsole) {
  EXPECT_EQ("Error number " + number_text(99) + " at program counter " + number_text(65),
            "Error number  99  at program counter  65 ");
  EXPECT_EQ("Port" + decimal_form(2) + " at" + decimal_form(9600), "Port 2 at 9600");
}

TEST(NumberText, ReadsBackAsTheSameNumber) {
  // The printed form is exact: reading it back gives the very same double,
  // for fractions and whole numbers over the whole range.
  std::mt19937_64 random(20240917);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> order(-12, 300);
  for (int i = 0; i < 5000; ++i) {
    double value = mantissa(random) * std::pow(10.0, order(random));
    std::string text = number_text(value);
    ASSERT_EQ(text.back(), ' ') << text;
    ASSERT_EQ(text.front(), value < 0 ? '-' : ' ') << text;
    ASSERT_EQ(numeric_value(text), value) << text;
    if (value == std::floor(value)) {
      ASSERT_EQ(text.find('E'), std::string::npos) << "whole number with exponent: " << text;
    }
  }
}

TEST(Upper, MapsLettersOfTheCodePageOnly) {
  EXPECT_EQ(upper("abc xyz ABC 123 @[`{"), "ABC XYZ ABC 123 @[`{");
  const std::vector<std::pair<unsigned, unsigned>> letters = {
      {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90},
      {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80}};
  std::string all;
  std::string expected;
  for (unsigned b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
    unsigned u = b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b;
    for (auto [from, to] : letters) {
      if (b == from) u = to;
    }
    expected += static_cast<char>(u);
  }
  EXPECT_EQ(upper(all), expected);
  EXPECT_EQ(upper(std::string_view("a\0b", 3)), std::string("A\0B", 3));
}

struct CutCase {
  std::string name;
  std::function<std::string()> cut;
  std::string expected;
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, GivesTheExpectedPart) {
  EXPECT_EQ(GetParam().cut(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutTest,
    ::testing::Values(CutCase{"LeftSome", [] { return left("Hello", 2); }, "He"},
                      CutCase{"LeftNone", [] { return left("Hello", 0); }, ""},
                      CutCase{"LeftAll", [] { return left("Hello", 5); }, "Hello"},
                      CutCase{"LeftBeyond", [] { return left("Hello", 99); }, "Hello"},
                      CutCase{"LeftEmpty", [] { return left("", 3); }, ""},
                      CutCase{"RightSome", [] { return right("Hello", 3); }, "llo"},
                      CutCase{"RightNone", [] { return right("Hello", 0); }, ""},
                      CutCase{"RightAll", [] { return right("Hello", 5); }, "Hello"},
                      CutCase{"RightBeyond", [] { return right("Hello", 6); }, "Hello"},
                      CutCase{"MiddleInside", [] { return middle("Hello", 2, 3); }, "ell"},
                      CutCase{"MiddleFromStart", [] { return middle("Hello", 1, 1); }, "H"},
                      CutCase{"MiddlePastEnd", [] { return middle("Hello", 4, 10); }, "lo"},
                      CutCase{"MiddleLastByte", [] { return middle("Hello", 5, 1); }, "o"},
                      CutCase{"MiddleJustBeyond", [] { return middle("Hello", 6, 1); }, ""},
                      CutCase{"MiddleFarBeyond", [] { return middle("Hello", 1000, 1); }, ""},
                      CutCase{"MiddleZeroLength", [] { return middle("Hello", 2, 0); }, ""},
                      CutCase{"Character0", [] { return character(0); }, std::string(1, '\0')},
                      CutCase{"Character65", [] { return character(65); }, "A"},
                      CutCase{"Character255", [] { return character(255); }, "\xFF"}),
    [](const auto& info) { return info.param.name; });

struct ReplaceCase {
  std::string text;
  long start;
  long length;
  std::string replacement;
  std::string expected;
};

class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, OverwritesWithoutChangingTheLength) {
  const ReplaceCase& c = GetParam();
  std::string text = c.text;
  replace_in_place(text, c.start, c.length, c.replacement);
  EXPECT_EQ(text, c.expected) << "start " << c.start << " length " << c.length << " with «"
                              << c.replacement << "»";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTest,
    ::testing::Values(
        ReplaceCase{"Hello", 1, 5, "J", "Jello"}, ReplaceCase{"Hello", 2, 2, "EYE", "HEYlo"},
        ReplaceCase{"Hello", 4, 10, "p!xyz", "Help!"}, ReplaceCase{"Hello", 5, 3, "OOO", "HellO"},
        ReplaceCase{"Hello", 6, 3, "xyz", "Hello"}, ReplaceCase{"Hello", 99, 3, "xyz", "Hello"},
        ReplaceCase{"Hello", 1, 0, "xyz", "Hello"}, ReplaceCase{"Hello", 1, 5, "", "Hello"},
        ReplaceCase{"", 1, 5, "abc", ""},
        ReplaceCase{"----------", 3, 4, "1234567", "--1234----"}));

// Each call and the line it sits on; a failing cut must report that line.
struct BadCall {
  std::string name;
  std::function<void()> call;
  unsigned line;
};

void PrintTo(const BadCall& c, std::ostream* out) {
  *out << c.name;
}

// Built outside any macro: inside a macro's arguments every call would carry
// the line where the macro starts.
// clang-format off
std::vector<BadCall> bad_calls() {
  return {
      {"LeftNegative", [] { left("abc", -1); }, __LINE__},
      {"RightNegative", [] { right("abc", -1); }, __LINE__},
      {"RightNegativeOnEmpty", [] { right("", -5); }, __LINE__},
      {"MiddleStartZero", [] { middle("abc", 0, 1); }, __LINE__},
      {"MiddleStartNegative", [] { middle("abc", -3, 1); }, __LINE__},
      {"MiddleLengthNegative", [] { middle("abc", 1, -1); }, __LINE__},
      {"MiddleLengthNegativeBeyondEnd", [] { middle("abc", 9, -1); }, __LINE__},
      {"ReplaceStartZero", [] { std::string s = "abc"; replace_in_place(s, 0, 1, "x"); }, __LINE__},
      {"ReplaceLengthNegative", [] { std::string s = "abc"; replace_in_place(s, 1, -1, "x"); }, __LINE__},
      {"ReplaceLengthNegativeBeyondEnd", [] { std::string s = "abc"; replace_in_place(s, 9, -1, "x"); }, __LINE__},
      {"CharacterNegative", [] { character(-1); }, __LINE__},
      {"CharacterTooBig", [] { character(256); }, __LINE__},
  };
}
// clang-format on

class BadArgumentTest : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadArgumentTest, RaisesFiveAtTheCallingLine) {
  const BadCall& c = GetParam();
  try {
    c.call();
    FAIL() << "no error raised";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), err::bad_argument);
    EXPECT_EQ(e.location(), c.line);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadArgumentTest, ::testing::ValuesIn(bad_calls()),
                         [](const auto& info) { return info.param.name; });

TEST(BadArgument, LeavesTheTextAlone) {
  std::string text = "Hello";
  EXPECT_THROW(replace_in_place(text, 0, 2, "xy"), Error);
  EXPECT_THROW(replace_in_place(text, 2, -1, "xy"), Error);
  EXPECT_EQ(text, "Hello");
}

struct CompareCase {
  std::string a;
  std::string b;
  int sign;
};

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, OrdersByteWise) {
  const CompareCase& c = GetParam();
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  EXPECT_EQ(sign(compare(c.a, c.b)), c.sign) << "«" << c.a << "» vs «" << c.b << "»";
  EXPECT_EQ(sign(compare(c.b, c.a)), -c.sign) << "«" << c.b << "» vs «" << c.a << "»";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareTest,
    ::testing::Values(CompareCase{"", "", 0}, CompareCase{"abc", "abc", 0},
                      CompareCase{"abc", "abd", -1}, CompareCase{"B", "a", -1},
                      CompareCase{"ab", "abc", -1}, CompareCase{"", "a", -1},
                      CompareCase{"abc ", "abc", 1}, CompareCase{"z", "\x80", -1},
                      CompareCase{"\x7F", "\xFF", -1}, CompareCase{std::string(1, '\0'), "", 1},
                      CompareCase{std::string("a\0b", 3), std::string("a\0c", 3), -1}));

struct ItemCase {
  std::string line;
  std::string item;
};

class FirstItemTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(FirstItemTest, CutsTheFirstItem) {
  const ItemCase& c = GetParam();
  EXPECT_EQ(first_item(c.line), c.item) << "line «" << c.line << "»";
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstItemTest,
                         ::testing::Values(ItemCase{"", ""}, ItemCase{"    ", ""},
                                           ItemCase{" \t\n ", ""}, ItemCase{"abc", "abc"},
                                           ItemCase{"  abc  ", "abc  "}, ItemCase{"\t\nabc", "abc"},
                                           ItemCase{"a b,c", "a b"}, ItemCase{"abc ,def", "abc "},
                                           ItemCase{",abc", ""}, ItemCase{"\"a,b\",c", "a,b"},
                                           ItemCase{"  \" x \" y", " x "},
                                           ItemCase{"\"open", "open"}, ItemCase{"\"\"", ""},
                                           ItemCase{"a\"b\",c", "a\"b\""},
                                           ItemCase{"\r abc", "\r abc"}, ItemCase{"COM1", "COM1"}));

struct ShownCase {
  std::string value;
  std::string shown;
};

class ShownValueTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownValueTest, EscapesWhatATerminalCouldActOn) {
  const ShownCase& c = GetParam();
  EXPECT_EQ(shown_value(c.value), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownValueTest,
    ::testing::Values(
        // Plain values stay as they are.
        ShownCase{"", ""}, ShownCase{"ALL.LOG", "ALL.LOG"},
        ShownCase{"tcp:127.0.0.1:8001", "tcp:127.0.0.1:8001"}, ShownCase{"a b'\"~", "a b'\"~"},
        // C0 and DEL, the line ends too.
        ShownCase{"\x1b]2;TITLE\x07", "\\x1b]2;TITLE\\x07"}, ShownCase{"A\n", "A\\x0a"},
        ShownCase{"\r", "\\x0d"}, ShownCase{"\t", "\\x09"},
        ShownCase{std::string("a\0b", 3), "a\\x00b"}, ShownCase{"\x7f", "\\x7f"},
        ShownCase{"\x1f", "\\x1f"}, ShownCase{" ", " "},
        // Raw C1 bytes, and C1 encoded in UTF-8.
        ShownCase{"tcp:\x9b"
                  "2J:99999",
                  "tcp:\\x9b2J:99999"},
        ShownCase{"\x80\x9f", "\\x80\\x9f"}, ShownCase{"\xc2\x9b", "\\xc2\\x9b"},
        ShownCase{"\xc2\x80", "\\xc2\\x80"}, ShownCase{"\xc2\x9f", "\\xc2\\x9f"},
        // Well-formed UTF-8 from U+00A0 up stays: the first after C1, two,
        // three and four bytes, the last code point.
        ShownCase{"\xc2\xa0", "\xc2\xa0"},
        ShownCase{"Gr\xc3\xbc\xc3\x9f"
                  "e",
                  "Gr\xc3\xbc\xc3\x9f"
                  "e"},
        ShownCase{"\xe2\x82\xac", "\xe2\x82\xac"},
        ShownCase{"\xf0\x9f\x93\xbb", "\xf0\x9f\x93\xbb"},
        ShownCase{"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        // Ill-formed UTF-8: every byte of it escaped, and what follows read afresh.
        ShownCase{"\xc3", "\\xc3"}, ShownCase{"\xc3x", "\\xc3x"},
        ShownCase{"\xe2\x82", "\\xe2\\x82"}, ShownCase{"\xbf", "\\xbf"},
        ShownCase{"\xc0\x9b", "\\xc0\\x9b"},                    // an overlong ESC
        ShownCase{"\xe0\x82\x9b", "\\xe0\\x82\\x9b"},           // an overlong CSI
        ShownCase{"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        ShownCase{"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
        ShownCase{"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"}, ShownCase{"\xff\xfe", "\\xff\\xfe"},
        ShownCase{"\xc3\xc3\xa9", "\\xc3\xc3\xa9"},
        // A backslash is doubled, so an escape in the value is told apart.
        ShownCase{"\\", "\\\\"}, ShownCase{"\\x1b", "\\\\x1b"},
        ShownCase{"C:\\\x1b", "C:\\\\\\x1b"}));

// The bytes an escaped value stands for: "\\" and "\xHH" read back.
std::string unescaped(std::string_view shown) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out += shown[i];
    } else if (shown.substr(i + 1, 1) == "\\") {
      out += '\\';
      ++i;
    } else if (shown.substr(i + 1, 1) == "x" && i + 3 < shown.size()) {
      out += static_cast<char>(std::stoi(std::string(shown.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      ADD_FAILURE() << "a lone backslash at " << i << " in " << shown;
    }
  }
  return out;
}

TEST(ShownValue, AnyBytesGiveTextWithoutControlsThatReadsBackToThem) {
  std::mt19937 random(1);
  // Bytes drawn mostly from the ranges where the cases are.
  static constexpr char bytes[] =
      "\x00\x07\x0a\x0d\x1b\x7f\x80\x9b\x9f\xa0\xbf\xc0\xc2\xc3\xe0\xe2\xed\xf0\xf4\xf5\xff"
      "\\x[;A ";
  const std::string pool(bytes, sizeof bytes - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string value(random() % 12, ' ');
    for (char& c : value) c = pool[random() % pool.size()];
    const std::string shown = shown_value(value);
    ASSERT_EQ(unescaped(shown), value) << shown;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const auto byte = static_cast<unsigned char>(shown[i]);
      ASSERT_FALSE(byte < 0x20 || byte == 0x7f) << shown;
      if (byte >= 0x80) {
        // Only well-formed UTF-8 of U+00A0 and above is left unescaped.
        ASSERT_TRUE(byte >= 0xc2) << shown;
        ASSERT_FALSE(byte == 0xc2 && static_cast<unsigned char>(shown[i + 1]) < 0xa0) << shown;
        const std::size_t n = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
        ASSERT_LE(i + n, shown.size()) << shown;
        for (std::size_t k = 1; k < n; ++k) {
          ASSERT_EQ(static_cast<unsigned char>(shown[i + k]) & 0xc0, 0x80) << shown;
        }
        i += n - 1;
      }
    }
  }
}

// On the screen a name is code-page text: its letters from 0x80 up (0x81 is
// ü, 0x9B ¢) are drawn as glyphs and stay; C0, DEL and the backslash are
// escaped as shown_value escapes them.
TEST(ShownCodePageValue, EscapesControlsAndKeepsTheCodePagesLetters) {
  EXPECT_EQ(shown_code_page_value("DX.TXT"), "DX.TXT");
  EXPECT_EQ(shown_code_page_value("a\x0c"
                                  "b\n\x1b[2J\x7f"),
            "a\\x0cb\\x0a\\x1b[2J\\x7f");
  EXPECT_EQ(shown_code_page_value("\x81\x9b\x82\xff"), "\x81\x9b\x82\xff");
  EXPECT_EQ(shown_code_page_value("C:\\LOG"), "C:\\\\LOG");
}

// The ASCII helpers of protocols and rules: only a-z are letters to them,
// and only blanks and tabs are trimmed (an LF or a code-page byte stays).
TEST(AsciiHelpers, TakeOnlyAsciiLettersDigitsBlanksAndTabs) {
  EXPECT_EQ(upper_ascii('a'), 'A');
  EXPECT_EQ(upper_ascii('z'), 'Z');
  EXPECT_EQ(upper_ascii('A'), 'A');
  EXPECT_EQ(upper_ascii('/'), '/');
  EXPECT_EQ(upper_ascii('\x84'), '\x84');  // upper() makes it 0x8E; this does not
  EXPECT_EQ(upper_ascii(std::string_view("dl1abc/p \x84")), "DL1ABC/P \x84");
  for (char c : std::string_view("0123456789")) EXPECT_TRUE(is_digit(c)) << c;
  for (char c : std::string_view("/:a \xb2")) EXPECT_FALSE(is_digit(c)) << c;
  EXPECT_EQ(trimmed(" \t DL1ABC \t"), "DL1ABC");
  EXPECT_EQ(trimmed("a b"), "a b");
  EXPECT_EQ(trimmed(" \t "), "");
  EXPECT_EQ(trimmed(""), "");
  EXPECT_EQ(trimmed("\nx\n"), "\nx\n");
}

}  // namespace
}  // namespace zeq
