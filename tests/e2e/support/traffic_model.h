// An independent model of what zeq-mon makes of the bytes a TNC sends: the
// items of the serial item rules and the spot lines shown and logged, worked
// out without the production code so that end-to-end tests can compare the
// logs with it byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zeq::e2e {

// The items the monitor's serial reads cut from `stream`, worked out here
// without the production reader: leading blanks skipped; a leading double
// quote runs to the next quote, then blanks and tabs are skipped and one
// byte is consumed; otherwise up to a comma, CR or LF; 255 bytes at most,
// the next byte then starting the next item. A partial item at the end is
// not an item.
inline std::vector<std::string> serial_items(std::string_view stream) {
  std::vector<std::string> items;
  std::size_t i = 0;
  const std::size_t n = stream.size();
  for (;;) {
    while (i < n && stream[i] == ' ') ++i;
    if (i >= n) return items;
    std::string item;
    if (stream[i] == '"') {
      ++i;
      while (i < n && stream[i] != '"' && item.size() < 255) item += stream[i++];
      if (item.size() == 255) {
        items.push_back(item);
        continue;
      }
      if (i >= n) return items;
      ++i;  // the closing quote
      while (i < n && (stream[i] == ' ' || stream[i] == '\t')) ++i;
      if (i >= n) return items;
      ++i;  // one byte after the quoted text, whatever it is
    } else {
      while (i < n && stream[i] != ',' && stream[i] != '\r' && stream[i] != '\n' &&
             item.size() < 255) {
        item += stream[i++];
      }
      if (item.size() < 255) {
        if (i >= n) return items;
        ++i;  // the delimiter
      }
    }
    items.push_back(item);
  }
}

inline std::string as_log(const std::vector<std::string>& lines) {
  std::string log;
  for (const std::string& line : lines) log += line + "\r\n";
  return log;
}

inline std::string cut(std::string_view s, std::size_t column, std::size_t length) {
  if (column > s.size()) return {};
  return std::string(s.substr(column - 1, length));
}

// The lines the spot handler shows and logs for `items` with sound off,
// worked out here from the column layout.
inline std::vector<std::string> spot_lines(const std::vector<std::string>& items) {
  std::vector<std::string> lines;
  std::size_t colon = 0;
  std::vector<std::string> previous(5);
  for (const std::string& item : items) {
    if (!item.starts_with("DX de")) continue;
    if (auto c = item.find(':'); c != std::string::npos) colon = c + 1;
    const std::string spotter = colon > 7 ? cut(item, 7, colon - 7) : std::string();
    std::vector<std::string> fields = {spotter, cut(item, 17, 8), cut(item, 27, 8),
                                       cut(item, 40, 29), cut(item, 70, 8)};
    if (fields == previous) continue;
    previous = fields;
    std::string line = fields[2] + " on " + fields[1] + "KHz at" + fields[4] + " by " + fields[0];
    if (fields[3].find_first_not_of(' ') != std::string::npos) line += "  Notes: " + fields[3];
    for (char& ch : line) {
      if (ch == '\a') ch = ' ';
    }
    lines.push_back(line);
  }
  return lines;
}

// The 80-column rows that printing `lines` from row 1, column 1 fills, each
// line followed by a line end; the last entry is the cursor's row. A BEL
// shows nothing; an 80-column line leaves one empty row after it. Scrolling
// is left to the caller (keep the last 24 rows).
inline std::vector<std::string> screen_rows(const std::vector<std::string>& lines) {
  std::vector<std::string> rows{""};
  for (const std::string& line : lines) {
    bool wrap_pending = false;
    for (const char c : line) {
      if (c == '\a') continue;
      if (wrap_pending) {
        rows.emplace_back();
        wrap_pending = false;
      }
      rows.back() += c;
      if (rows.back().size() == 80) wrap_pending = true;
    }
    if (wrap_pending) rows.emplace_back();
    rows.emplace_back();
  }
  for (std::string& r : rows) r.resize(80, ' ');
  return rows;
}

// What a WA8DED TNC sends for these packet texts, each heard from Q0NODE-1
// to Q1USR: the empty answer to the monitor command, then each packet as its
// header line and its text line.
inline std::string ded_stream(const std::vector<std::string>& texts) {
  std::string stream = "\r\n";
  for (const std::string& text : texts) {
    stream += "fm Q0NODE-1 to Q1USR ctl UI^ pid F0\r\n" + text + "\r\n";
  }
  return stream;
}

// The same packets as a traffic file of tnc-sim.
inline std::string traffic_file(const std::vector<std::string>& texts) {
  std::string file;
  for (const std::string& text : texts) file += "Q0NODE-1>Q1USR: " + text + "\n";
  return file;
}

}  // namespace zeq::e2e
