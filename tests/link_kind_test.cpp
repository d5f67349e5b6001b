// The wrong kind of link: KISS frames on a text link, only plain text on a
// KISS link, each said once, and never for what the right kind sends.
#include "link_kind.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zeq {
namespace {

// A KISS data frame as Dire Wolf sends it: FEND, command 0x00, an AX.25 UI
// frame (two shifted addresses, control, PID, text), FEND.
std::string kiss_frame(std::string text = "DX de K1ABC:     14025.0  DL1XYZ") {
  std::string frame = "\xC0";
  frame += '\0';
  for (char c : std::string("DX    K1ABC ")) frame += static_cast<char>(c << 1);
  frame.back() = static_cast<char>(frame.back() | 1);
  frame += "\x03\xF0";
  frame += text;
  frame += "\xC0";
  return frame;
}

const std::string text_line = "DX de K1ABC:     14025.0  DL1XYZ       cw                0912Z\r";

struct Case {
  const char* what;
  bool kiss_link;
  std::vector<std::string> reads;
  int said_at;  // the read that makes the case (from 0), or -1
};

TEST(LinkKindCheck, SaysOnceWhenTheOtherKindIsHeard) {
  // A frame of a cluster's spot line, 80 bytes: four of them one after
  // another are longer than a text line can be, three are not.
  const std::string f = kiss_frame(text_line);
  ASSERT_EQ(f.size(), 80u);
  const std::string four = f + f + f + f;
  const std::string spot_with_fends = "DX de Q9XYZ:     14025.0  Q4ABC   " + four + " 1200Z\r";
  const Case cases[] = {
      {"frames one after another on a text link", false, {f, f, f, f}, 3},
      {"frames split over reads",
       false,
       {f.substr(0, 5), f.substr(5), f.substr(0, 20), f.substr(20), f.substr(0, 1), f.substr(1),
        f.substr(0, 40), f.substr(40)},
       7},
      {"back-to-back frames in one read", false, {four}, 0},
      {"frames on another TNC port", false, {"\xC0\x10" + f.substr(2) + f + f + f}, 0},
      {"frames after a text line", false, {text_line, four}, 1},
      {"a long run of frames with text after it", false, {text_line + four + f + "cmd:\r"}, 0},
      {"frames with a text line between them", false, {f, f, f, text_line, f, f, f, text_line}, -1},
      {"one frame is not enough", false, {text_line, kiss_frame(), text_line}, -1},
      {"a text TNC's own lines", false, {text_line, text_line, text_line, text_line}, -1},
      // 0xC0 is a letter of the code page: text with it is no frame.
      {"a FEND in text", false, {"cmd:\xC0 x\r\xC0\r\xC0 abc\r", text_line}, -1},
      // A station sends a spot with KISS framing inside it: the text TNC
      // gives it as a line, FENDs and all, again and again.
      {"a spot line with frames inside it",
       false,
       {spot_with_fends, spot_with_fends, spot_with_fends + spot_with_fends},
       -1},
      {"a line that begins with frames and goes on as text",
       false,
       {f + f + f + "1200Z\r", f + f + f + "\r", f + f + f + " 1200Z\r" + f + f + f + "\r"},
       -1},
      // A FEND at a line's start and another far on: text, not a frame.
      {"text between two stray FENDs",
       false,
       {"\xC0" + std::string(400, 'x') + "\xC0" + four.substr(1)},
       -1},
      // Frames with a command other than data (a TNC's parameters) are not
      // what a receiving TNC sends.
      {"non-data commands",
       false,
       {"\xC0\x01" + f.substr(2) + "\xC0\x06" + f.substr(2) + "\xC0\x01" + f.substr(2) +
        "\xC0\x01" + f.substr(2)},
       -1},
      {"short frames",
       false,
       {"\xC0\x00"
        "abc\xC0\xC0\x00"
        "def\xC0" +
        std::string(300, 'x')},
       -1},
      {"three text lines on a KISS link", true, {text_line, text_line, text_line}, 2},
      {"lines in pieces, LF ends", true, {"cmd:\r", "TNC2 v1.1\n", "DX de K1A", "BC: 7003\n"}, 3},
      {"empty lines are no lines", true, {"\r\r\r\n\r\n", text_line, text_line}, -1},
      {"KISS frames on a KISS link", true, {kiss_frame(), text_line, text_line, text_line}, -1},
      {"a FEND after text lines", true, {text_line, text_line, "\xC0", text_line}, -1},
      {"binary noise", true, {"\x01\x02\x03\r", "\xff\xfe\r", "\x80\x81\r", text_line}, -1},
      {"a run too long for a line", true, {std::string(300, 'x') + "\r", text_line, text_line}, -1},
  };
  for (const Case& c : cases) {
    LinkKindCheck check(c.kiss_link);
    int said_at = -1;
    int times = 0;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      if (check.feed(c.reads[i])) {
        if (said_at < 0) said_at = static_cast<int>(i);
        ++times;
      }
    }
    EXPECT_EQ(said_at, c.said_at) << c.what;
    EXPECT_LE(times, 1) << c.what;
  }
}

// Once said, never again: a night of KISS frames on a text link says it once.
TEST(LinkKindCheck, OnceOnly) {
  LinkKindCheck check(false);
  int times = 0;
  for (int i = 0; i < 1000; ++i) times += check.feed(kiss_frame()) ? 1 : 0;
  EXPECT_EQ(times, 1);
}

TEST(LinkKindWords, NameTheRightForm) {
  struct WordsCase {
    Subject link;
    bool kiss_link;
    const char* words;
  };
  using Kind = Subject::Kind;
  const WordsCase cases[] = {
      {{Kind::link, "tcp:127.0.0.1:8001", 1},
       false,
       "tcp:127.0.0.1:8001 sends KISS frames: this looks like a KISS TNC (such as Dire Wolf's "
       "KISS port); for it set ZEQ_COM1=kiss-tcp:127.0.0.1:8001"},
      {{Kind::link, "/dev/ttyACM0", 2},
       false,
       "/dev/ttyACM0 sends KISS frames: this looks like a KISS TNC (such as Dire Wolf's KISS "
       "port); for it set ZEQ_COM2=kiss:/dev/ttyACM0"},
      {{Kind::link, "kiss-tcp:[::1]:4001", 1},
       true,
       "kiss-tcp:[::1]:4001 sends plain text lines and no KISS frames: this looks like a "
       "text-mode TNC; for it set ZEQ_COM1=tcp:[::1]:4001"},
      {{Kind::link, "kiss:/dev/ttyUSB0", 1},
       true,
       "kiss:/dev/ttyUSB0 sends plain text lines and no KISS frames: this looks like a "
       "text-mode TNC; for it set ZEQ_COM1=/dev/ttyUSB0"},
      {{Kind::link, "/dev/tty\x1b[2J", 1},
       false,
       "/dev/tty\\x1b[2J sends KISS frames: this looks like a KISS TNC (such as Dire Wolf's KISS "
       "port); for it set ZEQ_COM1=kiss:/dev/tty\\x1b[2J"},
  };
  for (const WordsCase& c : cases) EXPECT_EQ(link_kind_words(c.link, c.kiss_link), c.words);
}

}  // namespace
}  // namespace zeq
