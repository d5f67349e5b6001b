// Fuzzes the reading of a whole spot line as a report. The input is the
// line after "DX de" (or, when its first byte is odd, the line itself).
// A report's fields must be what their descriptions say, blanks after the
// line must change nothing, and a line built again from the report's fields
// must read back to the same fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "spot_report.h"
#include "watch_list.h"

namespace {

using zeq::fuzz::check;

bool separator(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

bool is_time(std::string_view word) {
  if (word.size() != 5 || (word[4] != 'Z' && word[4] != 'z')) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
  }
  return (word[0] - '0') * 10 + (word[1] - '0') <= 23 &&
         (word[2] - '0') * 10 + (word[3] - '0') <= 59;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string line =
      (data[0] & 1) ? std::string(bytes.substr(1)) : "DX de " + std::string(bytes.substr(1));
  const std::optional<zeq::SpotReport> report = zeq::read_spot_report(line);
  check(zeq::read_spot_report(line + "  \t ") == report,
        "blanks after the line changed the report");
  if (!report) return 0;

  check(line.starts_with("DX de"), "a report from a line that is no spot");
  check(!report->spotter.empty(), "an empty spotter");
  for (const char c : report->spotter)
    check(!separator(c) && c != ':', "a blank or colon in the spotter");
  const std::optional<double> khz = zeq::frequency_khz(report->frequency);
  check(khz && *khz == report->khz, "the frequency and its number disagree");
  check(!report->dx_call.empty() && report->dx_call.size() <= zeq::max_report_call,
        "a call of no length or too long");
  for (const char c : report->dx_call) {
    check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/',
          "a byte in the call that no call holds");
  }
  check(line.find(report->dx_call) != std::string::npos, "a call that is not in the line");
  check(line.find(report->comment) != std::string::npos, "a comment that is not in the line");
  check(report->comment.empty() ||
            (!separator(report->comment.front()) && !separator(report->comment.back())),
        "blanks around the comment");
  check(report->time.empty() || is_time(report->time), "a time that is no HHMMZ");
  check(report->locator.empty() || zeq::is_locator(report->locator), "a locator that is none");

  // Built again from its fields, the line reads back the same (the locator
  // aside: one after the time is not in the fields).
  std::string again = "DX de " + report->spotter + ": " + report->frequency + " " +
                      report->dx_call + " " + report->comment + " " + report->time;
  std::optional<zeq::SpotReport> back = zeq::read_spot_report(again);
  check(back.has_value(), "a line built from a report is not read");
  back->locator = report->locator;
  check(*back == *report, [&] { return "a line built from a report reads otherwise: " + again; });
  return 0;
}
