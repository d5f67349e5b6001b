// The words of the monitor's state without a terminal: the silence setting,
// the silent link's line for each kind, and the service's status line, whose
// address and spot line from the air reach a terminal only as escapes.
#include "link_state.h"

#include <gtest/gtest.h>

#include <string>

namespace zeq {
namespace {

using namespace std::chrono_literals;

TEST(LinkState, TheSilenceSettingIsWholeSecondsFromOneToADay) {
  const struct {
    const char* text;
    std::chrono::seconds want;
  } cases[] = {{nullptr, 600s}, {"", 600s},
               {"2", 2s},       {"86400", 86400s},
               {"0", 600s},     {"86401", 600s},
               {"-5", 600s},    {"5s", 600s},
               {" 5", 600s},    {"99999999999999999999", 600s}};
  for (const auto& c : cases) {
    EXPECT_EQ(silence_time_setting(c.text), c.want) << (c.text ? c.text : "(unset)");
  }
}

TEST(LinkState, TheSilentLinkLineNamesTheCausesOfItsKind) {
  const Subject link{Subject::Kind::link, "kiss-tcp:127.0.0.1:8000", 1};
  const std::string kiss = silent_link_line(link, true, 600s);
  EXPECT_TRUE(
      kiss.starts_with("zeq-mon: nothing has come from kiss-tcp:127.0.0.1:8000 for 10 minutes; "))
      << kiss;
  EXPECT_NE(kiss.find("not its AGW port 8000"), std::string::npos) << kiss;
  const std::string text = silent_link_line({Subject::Kind::link, "/dev/ttyUSB0", 1}, false, 1s);
  EXPECT_TRUE(text.starts_with("zeq-mon: nothing has come from /dev/ttyUSB0 for 1 second; "))
      << text;
  EXPECT_EQ(text.find("AGW"), std::string::npos) << text;
  EXPECT_NE(silent_link_line(link, true, 60s).find(" for 1 minute; "), std::string::npos);
}

TEST(LinkState, TheStatusShowsTheLinkTheCountsAndTheLastSpotWithItsControlsEscaped) {
  ServiceStatus status;
  status.address = "kiss-tcp:127.0.0.1:8001";
  EXPECT_EQ(status_text(status),
            "opening the TNC link kiss-tcp:127.0.0.1:8001; 0 spots seen, 0 shown");
  status.link = LinkState::waiting;
  EXPECT_EQ(status_text(status),
            "waiting for the TNC at kiss-tcp:127.0.0.1:8001; 0 spots seen, 0 shown");
  status.link = LinkState::open;
  status.seen = 1;
  status.shown = 1;
  status.last = "Q9XYZ    on  14025.0KHz \x1b[2J\x9b" + std::string(200, 'x') + "   ";
  const std::string text = status_text(status);
  EXPECT_TRUE(
      text.starts_with("TNC on kiss-tcp:127.0.0.1:8001; 1 spot seen, 1 shown; last: "
                       "Q9XYZ    on  14025.0KHz \\x1b[2J\\x9b"))
      << text;
  for (const char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << text;
  EXPECT_LT(text.size(), 200u);
  status.link = LinkState::lost;
  status.last.clear();
  EXPECT_EQ(status_text(status),
            "TNC link lost; waiting for kiss-tcp:127.0.0.1:8001; 1 spot seen, 1 shown");
}

}  // namespace
}  // namespace zeq
