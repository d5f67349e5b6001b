// Made-up cluster traffic for the benchmarks: distinct "DX de" spot lines in
// the columns that cluster nodes send, each with its own DX call so that no
// spot repeats the one before and a call names exactly one spot.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zeq::bench {

// The header of every monitored packet.
inline constexpr const char* spot_header = "Q0NODE-1>Q1USR:";

// The DX call of spot `i`: "Q", a digit and three letters, unique below 175760.
inline std::string dx_call(std::size_t i) {
  std::string call = "Q";
  call += static_cast<char>('0' + i % 10);
  std::size_t rest = i / 10;
  for (int k = 0; k < 3; ++k) {
    call += static_cast<char>('A' + rest % 26);
    rest /= 26;
  }
  return call;
}

// Spot line `i`, 75 bytes: spotter and colon from column 7, frequency in
// 17-24, DX call from 27, notes from 40, time in 71-75. No comma or quote,
// so the serial item rules hand it over whole.
inline std::string spot_text(std::size_t i) {
  static const char* const spotters[] = {"Q4ABC", "N0CALL", "Q4ABC-2", "Q2DX", "Q6KLM", "Q7RST"};
  static const char* const notes[] = {"599 in FN20 up 1", "QSX up 2", "FT8 -12dB es opening",
                                      "CW QRP 5W tnx",    "",         "SSB list op pse QRX"};
  static const char* const freqs[] = {"14025.0", "1824.5",  "50313.0",
                                      "7012.3",  "21295.0", "144300.0"};
  const std::string spotter = std::string(spotters[i % 6]) + ":";
  char line[128];
  std::snprintf(line, sizeof line, "DX de %-10s%8s  %-13s%-30s %02zu%02zuZ", spotter.c_str(),
                freqs[i % 6], dx_call(i).c_str(), notes[(i / 6) % 6], (i / 60) % 24, i % 60);
  return line;
}

// The traffic file for tnc-sim: one "FROM>TO: text" packet a line.
inline std::string traffic_file(std::size_t spots) {
  std::string out;
  for (std::size_t i = 0; i < spots; ++i)
    out += std::string(spot_header) + " " + spot_text(i) + "\n";
  return out;
}

// What a TAPR TNC with HEADERLN ON sends for that traffic: each header and
// each text on a line of its own, ended by CR LF.
inline std::string received_bytes(std::size_t spots) {
  std::string out;
  for (std::size_t i = 0; i < spots; ++i) {
    out += spot_header;
    out += "\r\n";
    out += spot_text(i);
    out += "\r\n";
  }
  return out;
}

}  // namespace zeq::bench
