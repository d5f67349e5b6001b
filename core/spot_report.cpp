// Reading a spot line by its words, as cluster clients do.
#include "spot_report.h"

#include <array>
#include <vector>

#include "text.h"
#include "watch_list.h"

namespace zeq {

namespace {

bool separator(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// `text` without the separators around it.
std::string_view without_separators(std::string_view text) {
  while (!text.empty() && separator(text.front())) text.remove_prefix(1);
  while (!text.empty() && separator(text.back())) text.remove_suffix(1);
  return text;
}

// A word of the line and where it starts.
struct Word {
  std::string_view text;
  std::size_t at;
};

// The words of `text`, each with its offset in `text`: in place for a
// line of the usual length, so that reading a spot costs no allocation for
// them; a line of more words than that keeps the rest on the heap.
class Words {
 public:
  explicit Words(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && separator(text[i])) ++i;
      const std::size_t start = i;
      while (i < text.size() && !separator(text[i])) ++i;
      if (i > start) add({text.substr(start, i - start), start});
    }
  }
  std::size_t size() const { return count_; }
  const Word& operator[](std::size_t i) const {
    return i < in_place_.size() ? in_place_[i] : more_[i - in_place_.size()];
  }

 private:
  void add(const Word& word) {
    if (count_ < in_place_.size()) {
      in_place_[count_] = word;
    } else {
      more_.push_back(word);
    }
    ++count_;
  }
  std::array<Word, 32> in_place_;
  std::vector<Word> more_;
  std::size_t count_ = 0;
};

bool is_call(std::string_view word) {
  if (word.empty() || word.size() > max_report_call) return false;
  bool letter = false, digit = false;
  for (const char c : word) {
    if (is_letter(c)) {
      letter = true;
    } else if (is_digit(c)) {
      digit = true;
    } else if (c != '/') {
      return false;
    }
  }
  return letter && digit && word.front() != '/' && word.back() != '/';
}

bool is_time(std::string_view word) {
  if (word.size() != 5 || (word[4] != 'Z' && word[4] != 'z')) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!is_digit(word[i])) return false;
  }
  const int hours = (word[0] - '0') * 10 + (word[1] - '0');
  const int minutes = (word[2] - '0') * 10 + (word[3] - '0');
  return hours <= 23 && minutes <= 59;
}

}  // namespace

bool is_locator(std::string_view word) {
  if (word.size() != 4 && word.size() != 6) return false;
  for (std::size_t i = 0; i < 2; ++i) {
    const char c = upper_ascii(word[i]);
    if (c < 'A' || c > 'R') return false;
  }
  if (!is_digit(word[2]) || !is_digit(word[3])) return false;
  for (std::size_t i = 4; i < word.size(); ++i) {
    const char c = upper_ascii(word[i]);
    if (c < 'A' || c > 'X') return false;
  }
  return true;
}

bool read_spot_report(std::string_view line, SpotReport& report) {
  if (!line.starts_with("DX de")) return false;
  const std::string_view rest = line.substr(5);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view spotter = without_separators(rest.substr(0, colon));
  if (spotter.empty()) return false;
  for (const char c : spotter) {
    if (separator(c)) return false;
  }
  report.spotter.assign(spotter);

  const std::string_view after = rest.substr(colon + 1);
  const Words words(after);
  if (words.size() < 2) return false;
  const std::optional<double> khz = frequency_khz(words[0].text);
  if (!khz || !is_call(words[1].text)) return false;
  report.frequency.assign(words[0].text);
  report.khz = *khz;
  report.dx_call.assign(words[1].text);

  // The time is the last HHMMZ word: a comment may hold one of its own.
  std::size_t time = words.size();
  for (std::size_t i = words.size(); i-- > 2;) {
    if (is_time(words[i].text)) {
      time = i;
      break;
    }
  }
  const std::size_t comment_start = words[1].at + words[1].text.size();
  const std::size_t comment_end = time < words.size() ? words[time].at : after.size();
  report.time.clear();
  report.locator.clear();
  report.comment.assign(
      without_separators(after.substr(comment_start, comment_end - comment_start)));
  if (time < words.size()) report.time.assign(words[time].text);

  // A locator after the time (nodes that add the spotter's square), else the
  // comment's last word.
  if (time + 1 < words.size() && is_locator(words[time + 1].text)) {
    report.locator.assign(words[time + 1].text);
  } else {
    const std::size_t last = time < words.size() ? time : words.size();
    if (last > 2 && is_locator(words[last - 1].text)) {
      report.locator.assign(words[last - 1].text);
    }
  }
  return true;
}

std::optional<SpotReport> read_spot_report(std::string_view line) {
  SpotReport report;
  if (!read_spot_report(line, report)) return std::nullopt;
  return report;
}

}  // namespace zeq
