// The configuration reader and its checks, over real files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "config_file.h"
#include "configurator.h"
#include "disk_file.h"
#include "harness.h"
#include "test_support.h"

namespace zeq::monitor {
namespace {

// A file as the reader's item source; a file on disk never has to be waited for.
struct FileItems {
  DiskFile& file;
  Task<bool> at_end() { co_return file.at_end(); }
  Task<std::string> read_item() { co_return file.read_item(); }
};

class ConfigFile : public testing::Test {
 protected:
  // Loads `content` as a configuration file: the values, or the error code.
  std::variant<MonitorConfig, int> load(const std::string& content) {
    const std::string path = dir_ / "ZEQ-MON.CFG";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    try {
      DiskFile file = DiskFile::open(path, FileMode::read);
      FileItems items{file};
      MonitorConfig config = test::run_now(read_configuration(items));
      check_configuration(config);
      return config;
    } catch (const Error& error) {
      return error.code();
    }
  }

  e2e::TempDir dir_;
};

struct Good {
  const char* content;
  double port;
  double baud;
  const char* type;
};

TEST_F(ConfigFile, FilesThatLoad) {
  const Good cases[] = {
      {"1\r\n9600\r\nA\r\n", 1, 9600, "A"},
      {"12\r\n150\r\nb\r\n", 1, 150, "B"},
      {"  2\r\n  1200\r\na\r\n", 2, 1200, "A"},
      {"2\r\n1200 Baud rate\r\nB\r\n", 2, 1200, "B"},
      {"*\tcomment\r\n  * indented comment\r\n1\r\n300\r\nA\r\n", 1, 300, "A"},
      // A comment between the port and the rate starts the search over.
      {"1\r\n* restart\r\n2\r\n4800\r\nA\r\n", 2, 4800, "A"},
      // A last line without its line end is still read.
      {"1\r\n9600\r\nB", 1, 9600, "B"},
      {"1\n9600\nA\n", 1, 9600, "A"},
  };
  for (const Good& good : cases) {
    const auto result = load(good.content);
    ASSERT_TRUE(std::holds_alternative<MonitorConfig>(result))
        << good.content << " gave " << std::get<int>(result);
    const auto& config = std::get<MonitorConfig>(result);
    EXPECT_EQ(config.port, good.port) << good.content;
    EXPECT_EQ(config.baud, good.baud) << good.content;
    EXPECT_EQ(config.tnc_type, good.type) << good.content;
  }
}

TEST_F(ConfigFile, FaultsGiveTheirCodes) {
  const std::pair<const char*, int> cases[] = {
      {"", 95},
      {"*\tonly\r\n*\tcomments\r\n", 95},
      {"1\r\n9600\r\n", 62},
      {"1, COM port\r\n9600\r\nA\r\n", 98},
      {"3\r\n9600\r\nA\r\n", 99},
      {"0\r\n9600\r\nA\r\n", 99},
      {"x\r\n9600\r\nA\r\n", 99},
      {"\r\n9600\r\nA\r\n", 99},
      {"\t* not a comment\r\n1\r\n9600\r\nA\r\n", 99},
      {"1\r\n38400\r\nA\r\n", 97},
      {"1\r\n19200\r\nA\r\n", 97},
      {"1\r\n38401\r\nA\r\n", 98},
      {"1\r\n100\r\nA\r\n", 98},
      {"1\r\n0\r\nA\r\n", 98},
      {"1\r\nabc\r\nA\r\n", 98},
      {"1\r\n\r\nA\r\n", 98},
      {"1\r\n9600\r\nC\r\n", 96},
      {"3\r\n100\r\nC\r\n", 99},
  };
  for (const auto& [content, code] : cases) {
    const auto result = load(content);
    ASSERT_TRUE(std::holds_alternative<int>(result)) << content;
    EXPECT_EQ(std::get<int>(result), code) << content;
  }
}

// The file the configurator writes for the three answers, from its parts.
std::string configurator_file(const std::string& port, std::string_view rate, char type) {
  return configurator::header_text() + configurator::setting_text(port, "COM port") +
         configurator::setting_text(rate, "Baud rate") +
         configurator::setting_text(std::string(1, type), "TNC type") + configurator::footer_text();
}

TEST_F(ConfigFile, CanonicalHeaderIsSkipped) {
  // The header's third and fifth lines hold commas, so they yield setting-like
  // items that the following comment lines cancel.
  const auto result = load(configurator_file("2", "1200", 'B'));
  ASSERT_TRUE(std::holds_alternative<MonitorConfig>(result));
  EXPECT_EQ(std::get<MonitorConfig>(result).port, 2);
  EXPECT_EQ(std::get<MonitorConfig>(result).baud, 1200);
  EXPECT_EQ(std::get<MonitorConfig>(result).tnc_type, "B");
}

TEST_F(ConfigFile, EveryConfiguratorFileLoads) {
  for (int port : {1, 2}) {
    for (int key = 1; key <= 8; ++key) {
      for (char type : {'A', 'B'}) {
        const std::string_view rate = configurator::rate_for_key(key);
        const auto result = load(configurator_file(std::to_string(port), rate, type));
        ASSERT_TRUE(std::holds_alternative<MonitorConfig>(result)) << port << rate << type;
        const auto& config = std::get<MonitorConfig>(result);
        EXPECT_EQ(config.port, port);
        EXPECT_EQ(config.baud, std::stod(std::string(rate)));
        EXPECT_EQ(config.tnc_type, std::string(1, type));
      }
    }
  }
}

TEST(ConfigErrorLines, EachCodeHasTwoLines) {
  for (int code = 95; code <= 99; ++code) {
    const auto [first, second] = config_error_lines(code);
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
  }
  EXPECT_TRUE(config_error_lines(53).first.empty());
  EXPECT_EQ(config_error_lines(99).first, "TNC must be on COM1: or COM2:.  Check");
}

}  // namespace
}  // namespace zeq::monitor
