// The configuration file the configurator writes, byte for byte.
#include <gtest/gtest.h>

#include "configurator.h"
#include "test_data.h"

namespace zeq::configurator {
namespace {

TEST(Configurator, FileForPortTwoAt1200WithDedFirmware) {
  const std::string expected = test::canonical_config("2", "1200", "B");
  // The parts as the dialog writes them for port 2, rate key 4 and y.
  EXPECT_EQ(header_text() + setting_text("2", "COM port") +
                setting_text(rate_for_key(4), "Baud rate") + setting_text("B", "TNC type") +
                footer_text(),
            expected);
}

TEST(Configurator, RateKeys) {
  const char* rates[] = {"150", "300", "600", "1200", "1800", "2400", "4800", "9600"};
  for (int key = 1; key <= 8; ++key) EXPECT_EQ(rate_for_key(key), rates[key - 1]);
  for (double key : {0.0, 9.0, -1.0, 1.5}) EXPECT_TRUE(rate_for_key(key).empty()) << key;
}

}  // namespace
}  // namespace zeq::configurator
