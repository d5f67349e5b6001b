// Reading the configurator's answers from the command line: the forms each
// answer may take, the dialog's default for the firmware, and each way a
// command line of answers can be wrong.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configurator.h"

namespace zeq::configurator {
namespace {

CommandAnswers read(std::vector<std::string> args) {
  args.insert(args.begin(), "zeq-cfg");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return read_answers(static_cast<int>(argv.size()), argv.data());
}

TEST(ReadAnswers, NoAnswersLeaveTheCommandLineToTheOtherOptions) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"--version"}, {"-p"}, {"--portable"}, {"port"}}) {
    const CommandAnswers got = read(args);
    EXPECT_FALSE(got.given) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(got.error, "");
  }
}

TEST(ReadAnswers, GoodAnswers) {
  const struct {
    std::vector<std::string> args;
    Answers answers;
  } cases[] = {
      {{"--port", "1", "--baud", "9600", "--type", "A"}, {"1", "9600", "A"}},
      {{"--port", "2", "--baud", "150"}, {"2", "150", "A"}},
      {{"--baud=1200", "--port=2", "--type=b"}, {"2", "1200", "B"}},
      {{"--type", "a", "--baud", "4800", "--port", "1"}, {"1", "4800", "A"}},
      {{"--port", "1", "--baud", "300", "--type=B"}, {"1", "300", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CommandAnswers got = read(c.args);
    EXPECT_TRUE(got.given);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.answers, c.answers);
  }
}

TEST(ReadAnswers, EveryRateOfTheMenuAndNoOther) {
  for (double key = 1; key <= 8; ++key) {
    const std::string rate(rate_for_key(key));
    EXPECT_EQ(read({"--port", "1", "--baud", rate}).answers.rate, rate);
  }
  for (const char* rate : {"75", "110", "200", "19200", "38400", "09600", "9600.0", "+9600"}) {
    EXPECT_NE(read({"--port", "1", "--baud", rate}).error, "") << rate;
  }
}

TEST(ReadAnswers, BadCommandLines) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--port", "3", "--baud", "9600"}, "--port takes 1 or 2, not '3'"},
      {{"--port=", "--baud", "9600"}, "--port takes 1 or 2, not ''"},
      {{"--port", "1.0", "--baud", "9600"}, "--port takes 1 or 2, not '1.0'"},
      {{"--port", "1", "--baud", "9600", "--type", "AB"}, "--type takes A or B, not 'AB'"},
      {{"--port", "1"}, "--baud is needed with the other answers"},
      {{"--type", "A"}, "--port is needed with the other answers"},
      {{"--port"}, "--port needs a value"},
      {{"--baud", "9600", "--baud=9600", "--port", "1"}, "--baud is given twice"},
      {{"--help", "--port", "1", "--baud", "9600"}, "unknown argument '--help'"},
      {{"--port", "1", "--baud", "9600", "-x"}, "unknown argument '-x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CommandAnswers got = read(c.args);
    EXPECT_TRUE(got.given);
    EXPECT_EQ(got.error, c.error);
  }
}

// The value after an option is taken as its value even when it looks like
// an option, as getopt does: "--port --baud" is a bad port.
TEST(ReadAnswers, TheWordAfterAnOptionIsItsValue) {
  EXPECT_EQ(read({"--port", "--baud", "9600"}).error, "--port takes 1 or 2, not '--baud'");
}

}  // namespace
}  // namespace zeq::configurator
