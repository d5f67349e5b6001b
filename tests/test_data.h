// Test data that the unit, fuzz and end-to-end tests build alike, written
// once here and independently of the production code: bytes shown with
// escapes for failure messages, AX.25 addresses and KISS frames as a TNC
// sends them, and ZEQ-MON.CFG as the configurator writes it. Pure: no OS
// headers, no test framework, so every kind of test can include it.
//
//   kiss_ui("DX de ...\r")                     // one UI frame from Q1DXC-1 to DX
//   kiss_frame(frame, 1, 12)                  // port 1, command 12
//   EXPECT_EQ(got, want) << shown(got);        // "\xc0\x00..." in the message
//   write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "B"));
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zeq::test {

// `bytes` with every byte outside printable ASCII, and the backslash, as
// \xNN, for messages.
inline std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// One address as AX.25 sends it: the call padded to six blanks, each byte
// shifted left; the SSID byte with its reserved bits set, `flag` as its bit 7
// (the repeated bit of a digipeater, the command bit of the others) and
// `last` as its extension bit (the last address of the frame).
inline std::string ax25_address(std::string call, int ssid, bool last, bool flag = false) {
  call.resize(6, ' ');
  std::string out;
  for (char c : call) out += static_cast<char>(static_cast<unsigned char>(c) << 1);
  out += static_cast<char>(0x60 | (ssid << 1) | (flag ? 0x80 : 0) | (last ? 1 : 0));
  return out;
}

// A UI frame (control 03, PID F0) from Q1DXC-1 to DX with `info`, straight,
// or via DIGI1* (repeated) when `via`.
inline std::string ui_frame(std::string_view info, bool via = false) {
  std::string ax25 = ax25_address("DX", 0, false) + ax25_address("Q1DXC", 1, !via);
  if (via) ax25 += ax25_address("DIGI1", 0, true, true);
  return ax25 + "\x03\xF0" + std::string(info);
}

// `frame` as one KISS frame: FEND, the type byte (port << 4 | command; 0 is
// a data frame of port 0), the frame with FEND as FESC TFEND and FESC as
// FESC TFESC (the type byte escaped like the rest), FEND.
inline std::string kiss_frame(std::string_view frame, int port = 0, int command = 0) {
  std::string out = "\xC0";
  std::string body(1, static_cast<char>(port << 4 | command));
  body += frame;
  for (char c : body) {
    if (c == '\xC0') {
      out += "\xDB\xDC";
    } else if (c == '\xDB') {
      out += "\xDB\xDD";
    } else {
      out += c;
    }
  }
  return out + "\xC0";
}

// ui_frame(info, via) as one KISS data frame of port 0.
inline std::string kiss_ui(std::string_view info, bool via = false) {
  return kiss_frame(ui_frame(info, via));
}

// Items "i0000000," "i0000001," ... filling exactly `size` bytes (the last
// one cut short): a large stream whose every item can be checked in order.
inline std::string numbered_items(std::size_t size) {
  std::string data;
  data.reserve(size + 16);
  for (int i = 0; data.size() < size; ++i) {
    char item[16];
    std::snprintf(item, sizeof item, "i%07d,", i);
    data += item;
  }
  data.resize(size);
  return data;
}

// ZEQ-MON.CFG as the configurator writes it for the three answers: the
// comment header, the port, the rate and the TNC type each padded by twenty
// blanks before its name, and the comment footer; CR LF line ends.
inline std::string canonical_config(std::string_view port, std::string_view baud,
                                    std::string_view type) {
  const std::string gap(20, ' ');
  std::string s;
  s += "*\tZEQ-MON Configuration file.\r\n";
  s += "*\tAll lines starting with an asterisk are ignored.\r\n";
  s += "*\tAlso, any characters typed past column 20 are ignored.\r\n";
  s += "*\t\r\n";
  s += "*\tThe three specified parameters must appear in the order below,\r\n";
  s += "*\tand cannot have any blank lines between them.\r\n";
  s += "*\r\n";
  s += "*\tUse ZEQ-CFG.EXE to create this configuration file.\r\n";
  s += "*\r\n";
  s += std::string(port) + gap + "COM port\r\n";
  s += std::string(baud) + gap + "Baud rate\r\n";
  s += std::string(type) + gap + "TNC type\r\n";
  s += "*\t\tA=TNC-1/TNC-2/AEA/Kantronics with TAPR commands.\r\n";
  s += "*\t\tB=TNC-1/TNC-2 with WA8DED firmware.\r\n";
  return s;
}

}  // namespace zeq::test
