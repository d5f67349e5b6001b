// The screen model's printing rules, checked as whole golden screens of 25
// text rows (the cells' bytes, and their intensities as H for high) and as
// tables of cursor positions.
#include "screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zeq {
namespace {

using Rows = std::vector<std::string>;

// The 25 rows of a frame, 80 bytes each.
Rows rows_of(const Frame& frame) {
  Rows rows;
  for (const auto& row : frame.cells) rows.emplace_back(row.begin(), row.end());
  return rows;
}

// The 25 rows of a frame's intensities: H for a high cell, a blank for a
// normal one.
Rows intensity_of(const Frame& frame) {
  Rows rows;
  for (const auto& row : frame.intensity) {
    std::string text;
    for (Intensity i : row) text += i == Intensity::high ? 'H' : ' ';
    rows.push_back(text);
  }
  return rows;
}

// A golden screen: the given top rows padded with blanks to 80 columns, then
// blank rows down to row 24, and `status` as row 25.
Rows golden(Rows top, const std::string& status = "") {
  top.resize(window_rows);
  top.push_back(status);
  for (auto& row : top) row.resize(screen_cols, ' ');
  return top;
}

std::string cursor_of(const Screen& s) {
  return std::to_string(s.frame().cursor_row) + "," + std::to_string(s.frame().cursor_col);
}

TEST(ScreenTest, StartsBlankWithTheCursorHome) {
  Screen s;
  EXPECT_EQ(rows_of(s.frame()), golden({}));
  EXPECT_EQ(cursor_of(s), "1,1");
  EXPECT_EQ(s.frame().scrolls, 0u);
}

TEST(ScreenTest, ErrorLineOfTextsAndNumbers) {
  Screen s;
  s.print("Error number ");
  s.print_number(99);
  s.print(" at program counter ");
  s.print_number(65);
  s.line_end();
  EXPECT_EQ(rows_of(s.frame()), golden({"Error number  99  at program counter  65 "}));
  EXPECT_EQ(cursor_of(s), "2,1");
}

TEST(ScreenTest, FullLineThenLineEndLeavesOneEmptyRow) {
  Screen s;
  const std::string line(80, '=');
  s.print(line);
  EXPECT_EQ(cursor_of(s), "1,80");  // the wrap is held back
  s.line_end();
  s.print("next");
  EXPECT_EQ(rows_of(s.frame()), golden({line, "", "next"}));
}

TEST(ScreenTest, ItemAfterAHeldWrapStartsOnTheNextRowOnly) {
  Screen s;
  const std::string line(80, '=');
  s.print(line);
  s.print("AB");
  EXPECT_EQ(rows_of(s.frame()), golden({line, "AB"}));
  EXPECT_EQ(cursor_of(s), "2,3");
}

TEST(ScreenTest, ItemThatDoesNotFitStartsANewRow) {
  struct Case {
    int col;
    std::size_t length;
    Rows expected;
    const char* cursor;
  };
  const std::string digits =
      "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345";
  const Case cases[] = {
      // Exactly the room that is left: stays on the row, wrap held.
      {73, 8, {"", "", std::string(72, '.') + "12345678"}, "3,80"},
      // One byte too many: a line end first.
      {74, 8, {"", "", std::string(73, '.'), "12345678"}, "4,9"},
      {80, 2, {"", "", std::string(79, '.'), "12"}, "4,3"},
      // Longer than a row: printed where it stands and wrapped.
      {75, 81, {"", "", std::string(74, '.') + digits.substr(0, 6), digits.substr(6, 75)}, "4,76"},
      // A row's worth from column 1 fits.
      {1, 80, {"", "", digits.substr(0, 80)}, "3,80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("col " + std::to_string(c.col) + " length " + std::to_string(c.length));
    Screen s;
    s.locate(3, 1);
    s.print(std::string(c.col - 1, '.'));
    s.print(digits.substr(0, c.length));
    EXPECT_EQ(rows_of(s.frame()), golden(c.expected));
    EXPECT_EQ(cursor_of(s), c.cursor);
  }
}

TEST(ScreenTest, NumberThatDoesNotFitStartsANewRow) {
  Screen s;
  s.locate(1, 78);
  s.print_number(1234);  // " 1234 " needs six columns
  EXPECT_EQ(rows_of(s.frame()), golden({"", " 1234 "}));
}

TEST(ScreenTest, StatusLineOnRow25WrapsIntoTheWindow) {
  Screen s;
  s.print("top row");
  s.locate(24, 1);
  s.print("bottom row");
  std::string status;
  for (int i = 0; i < 100; ++i) status += static_cast<char>('A' + i % 26);
  s.locate(25, 1);
  s.print(status);
  Rows expected(22);
  expected.push_back("bottom row");
  expected.push_back(status.substr(80));
  EXPECT_EQ(rows_of(s.frame()), golden(expected, status.substr(0, 80)));
  EXPECT_EQ(cursor_of(s), "24,21");
  EXPECT_EQ(s.frame().scrolls, 1u);
}

TEST(ScreenTest, LineEndOnRow25ScrollsTheWindowAndKeepsRow25) {
  Screen s;
  s.locate(24, 1);
  s.print("last window row");
  s.locate(25, 1);
  s.print("status");
  s.line_end();
  Rows expected(22);
  expected.push_back("last window row");
  EXPECT_EQ(rows_of(s.frame()), golden(expected, "status"));
  EXPECT_EQ(cursor_of(s), "24,1");
  EXPECT_EQ(s.frame().scrolls, 1u);
}

TEST(ScreenTest, ThirtyLinesScrollTheWindowAndLeaveRow25) {
  Screen s;
  s.locate(25, 1);
  s.print("STATUS LINE");
  s.locate(1, 1);
  for (int i = 1; i <= 30; ++i) {
    s.print("LINE " + std::to_string(i));
    s.line_end();
  }
  Rows expected;
  for (int i = 8; i <= 30; ++i) expected.push_back("LINE " + std::to_string(i));
  EXPECT_EQ(rows_of(s.frame()), golden(expected, "STATUS LINE"));
  EXPECT_EQ(cursor_of(s), "24,1");
  EXPECT_EQ(s.frame().scrolls, 7u);
}

TEST(ScreenTest, WrapOnRow24ScrollsInsideAnItem) {
  Screen s;
  s.print("first");
  s.locate(24, 1);
  const std::string text = std::string(80, 'a') + "bbb";
  s.print(text);
  Rows expected(22);
  expected.push_back(std::string(80, 'a'));
  expected.push_back("bbb");
  EXPECT_EQ(rows_of(s.frame()), golden(expected));
  EXPECT_EQ(s.frame().scrolls, 1u);
}

TEST(ScreenTest, TabsWriteBlanksToTheNextStop) {
  struct Case {
    int col;
    int stop;  // where the cursor stands after the tab
  };
  const Case cases[] = {{1, 9}, {2, 9}, {8, 9}, {9, 17}, {16, 17}, {65, 73}, {72, 73}};
  for (const auto& c : cases) {
    SCOPED_TRACE("from column " + std::to_string(c.col));
    Screen s;
    s.print(std::string(80, 'x'));
    s.locate(1, c.col);
    s.print("\t");
    const std::string expected = std::string(c.col - 1, 'x') + std::string(c.stop - c.col, ' ') +
                                 std::string(80 - c.stop + 1, 'x');
    EXPECT_EQ(rows_of(s.frame()), golden({expected}));
    EXPECT_EQ(cursor_of(s), "1," + std::to_string(c.stop));
  }
}

TEST(ScreenTest, TabFromColumn73OnFillsTheRowAndHoldsTheWrap) {
  for (int col : {73, 74, 79, 80}) {
    SCOPED_TRACE("from column " + std::to_string(col));
    Screen s;
    s.print(std::string(80, 'x'));
    s.locate(1, col);
    s.print("\t");
    EXPECT_EQ(cursor_of(s), "1,80");
    s.print("\tY");  // the held wrap, then a tab from column 1
    EXPECT_EQ(rows_of(s.frame()),
              golden({std::string(col - 1, 'x') + std::string(81 - col, ' '), "        Y"}));
  }
}

TEST(ScreenTest, TabsInsideAText) {
  Screen s;
  s.print("A\tB\tC");
  s.line_end();
  s.print("1234567890\tX");
  EXPECT_EQ(rows_of(s.frame()), golden({"A       B       C", "1234567890      X"}));
}

TEST(ScreenTest, CursorControlBytes) {
  struct Case {
    const char* name;
    std::string text;
    Rows expected;
    const char* cursor;
  };
  const Case cases[] = {
      {"left twice",
       "AB\x1d\x1d"
       "C",
       {"CB"},
       "1,2"},
      {"right",
       "A\x1c\x1c"
       "B",
       {"A  B"},
       "1,5"},
      {"down twice",
       "A\x1f\x1f"
       "B",
       {"A", "", " B"},
       "3,3"},
      {"up", "\x1f\x1f\x1eX", {"", "X"}, "2,2"},
      {"home keeps the text", "ABC\x1f\x0bZ", {"ZBC"}, "1,2"},
      {"clear",
       "ABC\x1f\x0c"
       "D",
       {"D"},
       "1,2"},
      {"up and left stop at the edge", "\x1e\x1d\x1e\x1dQ", {"Q"}, "1,2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.print(c.text);
    EXPECT_EQ(rows_of(s.frame()), golden(c.expected));
    EXPECT_EQ(cursor_of(s), c.cursor);
  }
}

TEST(ScreenTest, CursorMovesStopAtTheScreenEdges) {
  Screen s;
  s.locate(25, 80);
  // One byte at a time: a two-byte item would not fit in column 80.
  s.print("\x1c");
  s.print("\x1f");
  EXPECT_EQ(cursor_of(s), "25,80");
  s.locate(24, 1);
  s.print("\x1f");  // down from the window onto row 25
  EXPECT_EQ(cursor_of(s), "25,1");
}

TEST(ScreenTest, BellIsCountedAndNotShown) {
  Screen s;
  s.print("A\aB\a\a");
  EXPECT_EQ(rows_of(s.frame()), golden({"AB"}));
  EXPECT_EQ(cursor_of(s), "1,3");
  EXPECT_EQ(s.take_bells(), 3);
  EXPECT_EQ(s.take_bells(), 0);
}

TEST(ScreenTest, CrAndLfAreEachALineEnd) {
  Screen s;
  s.print("A\r\nB\nC\rD");
  EXPECT_EQ(rows_of(s.frame()), golden({"A", "", "B", "C", "D"}));
}

TEST(ScreenTest, OtherControlBytesAreStoredAsGlyphs) {
  std::string glyphs;
  for (int b : {0, 1, 2, 3, 4, 5, 6, 8, 14, 15, 16, 20, 26, 27, 127, 128, 255}) {
    glyphs += static_cast<char>(b);
  }
  Screen s;
  s.print(glyphs);
  EXPECT_EQ(rows_of(s.frame()), golden({glyphs}));
  EXPECT_EQ(cursor_of(s), "1," + std::to_string(glyphs.size() + 1));
}

// Received text shows the bytes that would move the cursor or clear the
// screen as glyphs, so it can neither erase the screen nor reach row 25;
// bells, tabs and line ends still act.
TEST(ScreenTest, ReceivedTextCannotMoveTheCursorOrClear) {
  Screen s;
  s.locate(25, 1);
  s.print("STATUS");
  s.locate(24, 1);
  const std::string moves = "\x0b\x0c\x1c\x1d\x1e\x1f\x1f";
  s.print_received("A" + moves + "B\aC\tD");
  Rows expected(window_rows, "");
  expected[23] = "A" + moves + "B" + "C" + std::string(6, ' ') + "D";
  EXPECT_EQ(rows_of(s.frame()), golden(expected, "STATUS"));
  EXPECT_EQ(s.take_bells(), 1);
  EXPECT_EQ(cursor_of(s), "24,18");
  // The same bytes printed as the program's own text do act.
  s.print("\x0c");
  EXPECT_EQ(rows_of(s.frame()), golden({}));
}

TEST(ScreenTest, LocateOffTheScreenFailsWith5AtTheCall) {
  const std::pair<int, int> bad[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-3, 40}, {12, -1}};
  for (auto [row, col] : bad) {
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
    Screen s;
    s.locate(3, 4);
    unsigned line = 0;
    try {
      line = __LINE__ + 1;
      s.locate(row, col);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 5);
      EXPECT_EQ(e.location(), line);
    }
    EXPECT_EQ(cursor_of(s), "3,4");
  }
}

TEST(ScreenTest, LocateReachesEveryCornerAndCancelsAHeldWrap) {
  Screen s;
  s.print(std::string(80, '-'));
  s.locate(5, 1);
  s.print("X");
  s.locate(25, 80);
  s.print("Z");
  EXPECT_EQ(cursor_of(s), "25,80");
  s.locate(1, 80);
  s.print("E");
  Rows expected = {std::string(79, '-') + "E", "", "", "", "X"};
  EXPECT_EQ(rows_of(s.frame()), golden(expected, std::string(79, ' ') + "Z"));
  EXPECT_EQ(s.frame().scrolls, 0u);
}

TEST(ScreenTest, ClearBlanksEverythingAndKeepsTheScrollCount) {
  Screen s;
  for (int i = 0; i < 30; ++i) s.line_end();
  s.locate(25, 1);
  s.print("status");
  s.clear();
  EXPECT_EQ(rows_of(s.frame()), golden({}));
  EXPECT_EQ(cursor_of(s), "1,1");
  EXPECT_EQ(s.frame().scrolls, 7u);
}

// Line entry's echo as the platform does it: each key is printed as typed
// text after a mark, and erasing a key goes back to its mark.
struct Echo {
  Screen& screen;
  std::vector<Screen::Mark> marks;
  void type(const std::string& keys) {
    for (const char key : keys) {
      marks.push_back(screen.mark());
      screen.print_received(std::string(1, key));
    }
  }
  void erase(std::size_t count) {
    for (; count > 0; --count) {
      screen.erase_since(marks.back());
      marks.pop_back();
    }
  }
};

std::string letters(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

void expect_same_screen(const Screen& got, const Screen& want, const std::string& label) {
  EXPECT_EQ(rows_of(got.frame()), rows_of(want.frame())) << label;
  EXPECT_EQ(cursor_of(got), cursor_of(want)) << label;
}

// Typing, erasing some keys and typing on leaves the screen exactly as typing
// only the kept keys would, whether the erase crosses a row end, a held wrap
// or stays on one row: the next key lands where it would have.
TEST(ScreenEchoTest, ErasingAcrossRowEndsLeavesTheScreenOfTheKeptText) {
  struct Case {
    const char* label;
    std::string prompt;
    std::size_t typed;
    std::size_t erased;
  };
  const Case cases[] = {
      {"back across one row end", "Name:", 90, 20},
      {"the first key of the next row", "Name:", 76, 1},
      {"the key held at column 80", "Name:", 75, 1},
      {"back to column 80 from the next row", "Name:", 77, 2},
      {"over two row ends", "File to log DX spots to:", 255, 200},
      {"everything", "File to log DX spots to:", 255, 255},
      {"within one row", "Name:", 30, 5},
      {"a line end", "Name:", 3, 0},
  };
  for (const Case& c : cases) {
    const std::string keys = letters(c.typed);
    const std::string kept = keys.substr(0, c.typed - c.erased);
    Screen got;
    got.print(c.prompt);
    Echo echo{got, {}};
    echo.type(keys);
    echo.erase(c.erased);
    Screen want;
    want.print(c.prompt);
    Echo{want, {}}.type(kept);
    expect_same_screen(got, want, c.label);
    // Both go on the same way, so a held wrap was put back too.
    echo.type("XY");
    Echo{want, {}}.type("XY");
    expect_same_screen(got, want, std::string(c.label) + ", typed on");
  }
}

// Erasing cannot scroll the window back: the text goes back up with the
// window, the row it had scrolled onto is left blank, and the next key lands
// right after the kept text.
TEST(ScreenEchoTest, ErasingAcrossTheScrollGoesBackUpWithTheWindow) {
  Screen s;
  s.print("above");
  s.locate(24, 1);
  s.print("File:");
  Echo echo{s, {}};
  const std::string keys = letters(80);  // 75 on row 24, then a wrap that scrolls
  echo.type(keys);
  EXPECT_EQ(rows_of(s.frame()), golden({"",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "File:" + keys.substr(0, 75),
                                        keys.substr(75)}));
  echo.erase(10);
  Rows want = golden({});
  want[22] = "File:" + keys.substr(0, 70);
  want[22].resize(screen_cols, ' ');
  EXPECT_EQ(rows_of(s.frame()), want);
  EXPECT_EQ(cursor_of(s), "23,76");
  EXPECT_EQ(s.frame().scrolls, 1u);
  echo.type("0123456");  // fills row 23 to column 80, then one more on row 24
  want[22] = "File:" + keys.substr(0, 70) + "01234";
  want[23] = "56";
  want[23].resize(screen_cols, ' ');
  EXPECT_EQ(rows_of(s.frame()), want);
  EXPECT_EQ(cursor_of(s), "24,3");
  EXPECT_EQ(s.frame().scrolls, 1u);
}

// LF typed in an entry is a line end on the screen; erasing it puts the
// cursor back after the text before it, on the row it has moved to.
TEST(ScreenEchoTest, ErasingALineFeedGoesBackToTheEndOfTheRowBefore) {
  Screen s;
  s.locate(24, 1);
  s.print("Name:");
  Echo echo{s, {}};
  echo.type("ab\ncd\ne");
  Rows want = golden({});
  want[21] = "Name:ab";
  want[22] = "cd";
  want[23] = "e";
  for (auto& row : want) row.resize(screen_cols, ' ');
  EXPECT_EQ(rows_of(s.frame()), want);
  echo.erase(5);  // e, LF, d, c, LF
  want[22] = std::string(screen_cols, ' ');
  want[23] = std::string(screen_cols, ' ');
  EXPECT_EQ(rows_of(s.frame()), want);
  EXPECT_EQ(cursor_of(s), "22,8");
  echo.type("!");
  EXPECT_EQ(s.frame().cells[21][7], '!');
  EXPECT_EQ(cursor_of(s), "22,9");
}

// An entry on row 25 wraps into the window, which scrolls; erasing comes
// back onto row 25.
TEST(ScreenEchoTest, ErasingFromTheWindowBackOntoRow25) {
  Screen s;
  s.locate(25, 70);
  s.print("Name:");
  Echo echo{s, {}};
  echo.type("0123456789");  // 6 on row 25, 4 on row 24 after a scroll
  EXPECT_EQ(s.frame().scrolls, 1u);
  EXPECT_EQ(cursor_of(s), "24,5");
  echo.erase(4);
  EXPECT_EQ(rows_of(s.frame()), golden({}, std::string(69, ' ') + "Name:012345"));
  EXPECT_EQ(cursor_of(s), "25,80");
  echo.type("x");  // the wrap held after the 5 is back: x starts row 24
  EXPECT_EQ(s.frame().cells[23][0], 'x');
  EXPECT_EQ(cursor_of(s), "24,2");
  echo.erase(2);
  EXPECT_EQ(rows_of(s.frame()), golden({}, std::string(69, ' ') + "Name:01234"));
  EXPECT_EQ(cursor_of(s), "25,80");
}

// Keys that would home, clear or move the cursor are echoed as glyphs, and
// a tab's blanks are taken back with it.
TEST(ScreenEchoTest, ControlKeysEchoAsGlyphsAndTabsEraseWhole) {
  Screen s;
  s.print("Name:");
  Echo echo{s, {}};
  echo.type("a\x0c\x0b\x1d\tb");
  EXPECT_EQ(rows_of(s.frame()), golden({"Name:a\x0c\x0b\x1d       b"}));
  EXPECT_EQ(cursor_of(s), "1,18");
  echo.erase(2);
  EXPECT_EQ(rows_of(s.frame()), golden({"Name:a\x0c\x0b\x1d"}));
  EXPECT_EQ(cursor_of(s), "1,10");
}

// Each cell keeps the intensity of the text that wrote it last: TAB blanks
// are the text's own, cells an item only passes over are not, scrolling
// moves intensities with their cells, and clearing or erasing an echo
// leaves normal blanks.
TEST(ScreenIntensityTest, CellsTakeTheIntensityOfTheTextThatWroteThem) {
  const auto high = Intensity::high;
  const std::string full(80, 'H');
  struct Case {
    const char* label;
    std::function<void(Screen&)> steps;
    Rows cells;
    Rows intensity;
  };
  const Case cases[] = {
      {"a high item between normal ones",
       [&](Screen& s) {
         s.print("DX ");
         s.print_received("VP8XX", high);
         s.print(" ok");
       },
       golden({"DX VP8XX ok"}), golden({"   HHHHH"})},
      {"a line end does not extend it",
       [&](Screen& s) {
         s.print_received("VP8XX", high);
         s.line_end();
         s.print("next");
       },
       golden({"VP8XX", "next"}), golden({"HHHHH"})},
      {"the blanks of its tabs are its own", [&](Screen& s) { s.print("a	b", high); },
       golden({"a       b"}), golden({"HHHHHHHHH"})},
      {"a tab from column 73 fills the row",
       [&](Screen& s) {
         s.locate(1, 75);
         s.print_received("	", high);
       },
       golden({}),
       golden(
           {"                                                                          HHHHHH"})},
      {"an item that does not fit leaves the row's end as it was",
       [&](Screen& s) {
         s.print(std::string(74, '.'));
         s.print_received("12345678", high);
       },
       golden({std::string(74, '.'), "12345678"}), golden({"", "HHHHHHHH"})},
      {"a long item wraps in its intensity",
       [&](Screen& s) {
         s.locate(2, 71);
         s.print_received(std::string(100, 'w'), high);
       },
       golden({"", std::string(70, ' ') + std::string(10, 'w'), std::string(80, 'w'),
               std::string(10, 'w')}),
       golden({"", std::string(70, ' ') + "HHHHHHHHHH", full, "HHHHHHHHHH"})},
      {"received control bytes are high glyphs", [&](Screen& s) { s.print_received("", high); },
       golden({""}), golden({"HHH"})},
      {"the same glyph printed normal over a high cell",
       [&](Screen& s) {
         s.print("abcdef", high);
         s.locate(1, 3);
         s.print("cd");
       },
       golden({"abcdef"}), golden({"HH  HH"})},
      {"scrolling moves it with the cells, row 25 stays",
       [&](Screen& s) {
         s.locate(25, 1);
         s.print("status", high);
         s.locate(24, 1);
         s.print_received("watched", high);
         s.line_end();
         s.line_end();
       },
       [] {
         Rows top(21);
         top.push_back("watched");
         return golden(top, "status");
       }(),
       [] {
         Rows top(21);
         top.push_back("HHHHHHH");
         return golden(top, "HHHHHH");
       }()},
      {"a clear in the item blanks what came before",
       [&](Screen& s) {
         s.print("before", high);
         s.locate(25, 1);
         s.print("status", high);
         s.print("oldnew", high);
       },
       golden({"new"}), golden({"HHH"})},
      {"clear leaves normal blanks",
       [&](Screen& s) {
         s.print(std::string(200, 'x'), high);
         s.clear();
       },
       golden({}), golden({})},
      {"an erased echo leaves normal blanks",
       [&](Screen& s) {
         s.print("Name:");
         const Screen::Mark mark = s.mark();
         s.print_received(std::string(90, 'e') + "	", high);
         s.erase_since(mark);
       },
       golden({"Name:"}), golden({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Screen s;
    c.steps(s);
    EXPECT_EQ(rows_of(s.frame()), c.cells);
    EXPECT_EQ(intensity_of(s.frame()), c.intensity);
  }
}

}  // namespace
}  // namespace zeq
