// The KISS decoder and the AX.25 monitor text: header rules (SSIDs,
// digipeaters and their repeated bits, ports), escapes, frames that show
// nothing, malformed and oversized frames; every stream case is also fed
// split at every byte and one byte at a time.
#include "kiss.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_data.h"

namespace zeq {
namespace {

using test::ax25_address;
using test::kiss_frame;
using test::shown;

struct Digi {
  std::string call;
  int ssid = 0;
  bool repeated = false;
};

// An AX.25 frame: addresses, then `control`, then (when `pid` >= 0) the PID
// and the info field.
std::string frame(const std::string& src, int src_ssid, const std::string& dest, int dest_ssid,
                  const std::vector<Digi>& digis, int control, int pid, const std::string& info) {
  std::string out = ax25_address(dest, dest_ssid, false, true);
  out += ax25_address(src, src_ssid, digis.empty(), false);
  for (std::size_t i = 0; i < digis.size(); ++i) {
    out += ax25_address(digis[i].call, digis[i].ssid, i + 1 == digis.size(), digis[i].repeated);
  }
  out += static_cast<char>(control);
  if (pid >= 0) {
    out += static_cast<char>(pid);
    out += info;
  }
  return out;
}

std::string ui(const std::string& info, const std::vector<Digi>& digis = {}) {
  return frame("Q1DXC", 1, "DX", 0, digis, 0x03, 0xF0, info);
}

std::string decode(const std::string& stream) {
  KissDecoder decoder;
  std::string text;
  decoder.feed(stream, text);
  return text;
}

// The stream decoded whole, split in two at every byte, and byte by byte
// must all give the same text; returns it.
std::string decode_every_split(const std::string& stream) {
  const std::string whole = decode(stream);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    KissDecoder decoder;
    std::string text;
    decoder.feed(std::string_view(stream).substr(0, cut), text);
    decoder.feed(std::string_view(stream).substr(cut), text);
    EXPECT_EQ(shown(text), shown(whole)) << "split at " << cut;
  }
  KissDecoder decoder;
  std::string text;
  for (char c : stream) decoder.feed(std::string_view(&c, 1), text);
  EXPECT_EQ(shown(text), shown(whole)) << "byte by byte";
  return whole;
}

struct HeaderCase {
  const char* name;
  std::string ax25;
  std::string text;
};

TEST(Ax25MonitorText, HeaderRules) {
  const std::vector<HeaderCase> cases = {
      {"plain", ui("DX de X"), "Q1DXC-1>DX:\rDX de X\r"},
      {"no ssids", frame("N0CALL", 0, "CQ", 0, {}, 0x03, 0xF0, "hi"), "N0CALL>CQ:\rhi\r"},
      {"ssid 9 and 10", frame("AB1CD", 9, "APRS", 10, {}, 0x03, 0xF0, "x"),
       "AB1CD-9>APRS-10:\rx\r"},
      {"ssid 15", frame("AB1CD", 15, "APRS", 15, {}, 0x03, 0xF0, "x"), "AB1CD-15>APRS-15:\rx\r"},
      {"six-letter calls", frame("DL1ABC", 0, "ABCDEF", 0, {}, 0x03, 0xF0, "x"),
       "DL1ABC>ABCDEF:\rx\r"},
      {"digi not repeated", ui("x", {{"RELAY", 0, false}}), "Q1DXC-1>DX,RELAY:\rx\r"},
      {"digi repeated", ui("x", {{"RELAY", 0, true}}), "Q1DXC-1>DX,RELAY*:\rx\r"},
      {"first of two repeated", ui("x", {{"WIDE1", 1, true}, {"WIDE2", 2, false}}),
       "Q1DXC-1>DX,WIDE1-1*,WIDE2-2:\rx\r"},
      {"both repeated", ui("x", {{"WIDE1", 1, true}, {"WIDE2", 2, true}}),
       "Q1DXC-1>DX,WIDE1-1,WIDE2-2*:\rx\r"},
      {"second repeated only", ui("x", {{"A", 0, false}, {"B", 0, true}, {"C", 0, false}}),
       "Q1DXC-1>DX,A,B*,C:\rx\r"},
      {"eight digis, last repeated",
       ui("x", {{"D1", 1},
                {"D2", 2},
                {"D3", 3},
                {"D4", 4},
                {"D5", 5},
                {"D6", 6},
                {"D7", 7},
                {"D8", 8, true}}),
       "Q1DXC-1>DX,D1-1,D2-2,D3-3,D4-4,D5-5,D6-6,D7-7,D8-8*:\rx\r"},
      {"UI with P/F bit", frame("Q1DXC", 1, "DX", 0, {}, 0x13, 0xF0, "x"), "Q1DXC-1>DX:\rx\r"},
      {"I frame", frame("Q1DXC", 1, "DX", 0, {}, 0x00, 0xF0, "x"), "Q1DXC-1>DX:\rx\r"},
      {"I frame with N(S), N(R), P", frame("Q1DXC", 1, "DX", 0, {}, 0xFE, 0xF0, "x"),
       "Q1DXC-1>DX:\rx\r"},
      {"NET/ROM PID shown", frame("Q1DXC", 1, "DX", 0, {}, 0x03, 0xCF, "\xFFNODE"),
       "Q1DXC-1>DX:\r\xFFNODE\r"},
      {"two lines", ui("DX de A\rDX de B\r"), "Q1DXC-1>DX:\rDX de A\rDX de B\r"},
      {"info ends in CR", ui("x\r"), "Q1DXC-1>DX:\rx\r"},
      {"LF stays LF", ui("a\nb"), "Q1DXC-1>DX:\ra\nb\r"},
      {"empty info", ui(""), "Q1DXC-1>DX:\r"},
      {"commas and control bytes pass", ui("a,b\x1b[2J\x07"), "Q1DXC-1>DX:\ra,b\x1b[2J\x07\r"},
      {"blank inside a call kept", frame("A B", 0, "DX", 0, {}, 0x03, 0xF0, "x"), "A B>DX:\rx\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(ax25_monitor_text(c.ax25)), shown(c.text)) << c.name;
  }
}

TEST(Ax25MonitorText, EverySsidOnEveryAddress) {
  for (int ssid = 0; ssid <= 15; ++ssid) {
    const std::string n = ssid == 0 ? "" : "-" + std::to_string(ssid);
    EXPECT_EQ(
        ax25_monitor_text(frame("SRC", ssid, "DST", ssid, {{"DIGI", ssid, true}}, 0x03, 0xF0, "x")),
        "SRC" + n + ">DST" + n + ",DIGI" + n + "*:\rx\r")
        << ssid;
  }
  // The reserved bits (5 and 6) and the command bit of the SSID byte never show.
  std::string ax25 = ui("x");
  ax25[6] = static_cast<char>(0x00);   // destination: no reserved bits, no command bit
  ax25[13] = static_cast<char>(0x81);  // source: response bit, last address
  EXPECT_EQ(ax25_monitor_text(ax25), "Q1DXC>DX:\rx\r");
}

TEST(Ax25MonitorText, FramesThatShowNothing) {
  const std::vector<std::pair<const char*, int>> controls = {
      {"RR", 0x01},   {"RR P/F", 0x11}, {"RNR", 0x05},   {"REJ", 0x09}, {"SREJ", 0x0D},
      {"SABM", 0x2F}, {"SABM P", 0x3F}, {"SABME", 0x6F}, {"UA", 0x63},  {"UA F", 0x73},
      {"DISC", 0x43}, {"DM", 0x0F},     {"FRMR", 0x87},  {"XID", 0xAF}, {"TEST", 0xE3},
  };
  for (const auto& [name, control] : controls) {
    // With and without a byte after the control byte: S and U frames carry no PID.
    EXPECT_EQ(ax25_monitor_text(frame("Q1DXC", 1, "DX", 0, {}, control, -1, "")), "") << name;
    EXPECT_EQ(ax25_monitor_text(frame("Q1DXC", 1, "DX", 0, {}, control, 0xF0, "text")), "") << name;
  }
}

TEST(Ax25MonitorText, MalformedFramesAreDropped) {
  const std::string dest = ax25_address("DX", 0, false, true);
  const std::string src_last = ax25_address("Q1DXC", 1, true, false);
  const std::string src_more = ax25_address("Q1DXC", 1, false, false);
  std::string eleven = dest + src_more;
  for (int i = 0; i < 8; ++i) eleven += ax25_address("D", i, false, false);
  eleven += ax25_address("D", 9, true, false);
  std::string ten = dest + src_more;
  for (int i = 0; i < 7; ++i) ten += ax25_address("D", i, false, false);
  ten += ax25_address("D", 8, true, false);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"one address", ax25_address("DX", 0, true, true) + "\x03\xF0x"},
      {"no end of the address field", dest + src_more + "\x03\xF0x"},
      {"address cut off", dest + src_last.substr(0, 5)},
      {"eleven addresses", eleven + "\x03\xF0x"},
      {"no control byte", dest + src_last},
      {"UI without PID", dest + src_last + "\x03"},
      {"I without PID", dest + src_last + std::string(1, '\0')},
  };
  for (const auto& [name, ax25] : cases) {
    EXPECT_EQ(shown(ax25_monitor_text(ax25)), "") << name;
  }
  // Ten addresses are the most there can be.
  EXPECT_EQ(ax25_monitor_text(ten + "\x03\xF0x"), "Q1DXC-1>DX,D,D-1,D-2,D-3,D-4,D-5,D-6,D-8:\rx\r");
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::string text;
};

TEST(KissDecoder, Streams) {
  const std::string a = ui("DX de A");
  const std::string b = ui("DX de B", {{"RELAY", 0, true}});
  const std::string ta = "Q1DXC-1>DX:\rDX de A\r";
  const std::string tb = "Q1DXC-1>DX,RELAY*:\rDX de B\r";
  // Info bytes that need escaping, and a call whose shifted bytes do (0x60 << 1 = 0xC0).
  const std::string escapes = ui("\xC0\xDB\xC0x");
  const std::string escaped_call = frame("`Q1", 0, "DX", 0, {}, 0x03, 0xF0, "x");
  ASSERT_NE(kiss_frame(escaped_call).find("\xDB\xDC"), std::string::npos);
  const std::vector<StreamCase> cases = {
      {"one frame", kiss_frame(a), ta},
      {"two frames", kiss_frame(a) + kiss_frame(b), ta + tb},
      {"shared FEND", kiss_frame(a) + kiss_frame(b).substr(1), ta + tb},
      {"many FENDs between", kiss_frame(a) + "\xC0\xC0\xC0" + kiss_frame(b), ta + tb},
      {"escapes in info", kiss_frame(escapes), "Q1DXC-1>DX:\r\xC0\xDB\xC0x\r"},
      {"escape in a call", kiss_frame(escaped_call), "`Q1>DX:\rx\r"},
      {"ports 1 and 15 shown", kiss_frame(a, 1) + kiss_frame(b, 15), ta + tb},
      {"port 12: an escaped command byte", "\xC0\xDB\xDC" + a + "\xC0", ta},
      {"an escaped 0xDB is command 11 on port 13", "\xC0\xDB\xDD" + a + "\xC0", ""},
      {"a bad escape in the command byte", "\xC0\xDB\x00" + a + "\xC0" + kiss_frame(b), tb},
      {"bytes before the first FEND", "garbage\x03\xF0" + kiss_frame(a), ta},
      {"a frame without its start", a + kiss_frame(b), tb},
      {"unfinished frame", kiss_frame(a) + kiss_frame(b).substr(0, 20), ta},
      {"TXDELAY, P, SLOTTIME, TXTAIL, FULLDUPLEX, SETHARDWARE",
       "\xC0\x01\x32\xC0\xC0\x02\x3F\xC0\xC0\x03\x0A\xC0\xC0\x04\x01\xC0\xC0\x05\x00\xC0"
       "\xC0\x06" +
           a + "\xC0" + kiss_frame(b),
       tb},
      {"command 1 on port 2", "\xC0\x21" + a + "\xC0", ""},
      {"return command", "\xC0\xFF" + a + "\xC0" + kiss_frame(b), tb},
      {"FESC then another byte drops the frame",
       "\xC0" + std::string(1, '\0') + a.substr(0, 16) + "\xDB" + "A" + a.substr(16) + "\xC0" +
           kiss_frame(b),
       tb},
      {"FESC then FEND drops the frame",
       "\xC0" + std::string(1, '\0') + a + "\xDB\xC0" + kiss_frame(b), tb},
      {"TFEND outside an escape is data", kiss_frame(ui("\xDC\xDD")), "Q1DXC-1>DX:\r\xDC\xDD\r"},
      {"S frame between",
       kiss_frame(a) + kiss_frame(frame("Q1DXC", 1, "DX", 0, {}, 0x01, -1, "")) + kiss_frame(b),
       ta + tb},
      {"malformed frame between",
       kiss_frame(a) + kiss_frame(ax25_address("DX", 0, true, true) + "\x03\xF0x") + kiss_frame(b),
       ta + tb},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(decode_every_split(c.stream)), shown(c.text)) << c.name;
  }
}

TEST(KissDecoder, EveryPortAndOnlyDataFrames) {
  const std::string a = ui("DX de A");
  for (int port = 0; port < 16; ++port) {
    for (int command = 0; command < 16; ++command) {
      // The command byte is escaped like the rest: 0xC0 and 0xDB are on ports 12 and 13.
      const std::string stream = kiss_frame(a, port, command);
      EXPECT_EQ(decode_every_split(stream), command == 0 ? "Q1DXC-1>DX:\rDX de A\r" : "")
          << "port " << port << " command " << command;
    }
  }
}

TEST(KissDecoder, LongFrames) {
  // The longest frame kept is shown whole; one byte more drops it, and the
  // next frame is decoded as if nothing had happened.
  const std::size_t overhead = ui("").size();
  const std::string longest_info(max_kiss_frame - overhead, 'x');
  EXPECT_EQ(decode(kiss_frame(ui(longest_info))), "Q1DXC-1>DX:\r" + longest_info + "\r");
  const std::string next = kiss_frame(ui("DX de B"));
  EXPECT_EQ(decode(kiss_frame(ui(longest_info + "x")) + next), "Q1DXC-1>DX:\rDX de B\r");
  // Escaped bytes count as the byte they stand for.
  const std::string escaped_info(max_kiss_frame - overhead, '\xC0');
  EXPECT_EQ(decode(kiss_frame(ui(escaped_info))).size(), 12 + escaped_info.size() + 1);
  EXPECT_EQ(decode(kiss_frame(ui(escaped_info + "\xC0")) + next), "Q1DXC-1>DX:\rDX de B\r");
  // A stream without FENDs, however long, gives nothing and then recovers.
  EXPECT_EQ(decode("\xC0" + std::string(1, '\0') + std::string(100000, 'y') + "\xC0" + next),
            "Q1DXC-1>DX:\rDX de B\r");
}

TEST(KissDecoder, ResetForgetsThePartlyReceivedFrame) {
  KissDecoder decoder;
  std::string text;
  const std::string a = kiss_frame(ui("DX de A"));
  decoder.feed(a.substr(0, a.size() - 1), text);
  decoder.reset();
  // The rest of a frame after a reset is a frame without its start.
  decoder.feed(std::string("DX de A") + "\xC0", text);
  EXPECT_EQ(text, "");
  decoder.feed(kiss_frame(ui("DX de B")), text);
  EXPECT_EQ(text, "Q1DXC-1>DX:\rDX de B\r");
}

}  // namespace
}  // namespace zeq
