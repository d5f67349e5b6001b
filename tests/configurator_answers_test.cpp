// Reading the configurator's answers from the command line: the forms each
// answer may take, the dialog's default for the firmware, and each way a
// command line of answers can be wrong, told as the program tells it.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.h"
#include "configurator.h"

namespace zeq::configurator {
namespace {

// What zeq-cfg makes of `args`: the answers, or the line it writes on
// standard error.
struct Read {
  std::optional<Answers> answers;
  std::string said;
};

Read read(std::vector<std::string> args) {
  args.insert(args.begin(), "zeq-cfg");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  ::testing::internal::CaptureStderr();
  const CommandLine line = read_command_line(static_cast<int>(argv.size()), argv.data(), "zeq-cfg",
                                             "usage\n", answer_options);
  if (line.status) return Read{std::nullopt, ::testing::internal::GetCapturedStderr()};
  const CommandAnswers got = read_answers(line.options);
  if (!got.refusal.empty()) refuse_command_line("zeq-cfg", got.refusal);
  return Read{got.answers, ::testing::internal::GetCapturedStderr()};
}

TEST(ReadAnswers, NoAnswersLeaveItToTheDialog) {
  const Read got = read({});
  EXPECT_FALSE(got.answers);
  EXPECT_EQ(got.said, "");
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
    const Read got = read(c.args);
    EXPECT_EQ(got.said, "");
    ASSERT_TRUE(got.answers);
    EXPECT_EQ(*got.answers, c.answers);
  }
}

TEST(ReadAnswers, EveryRateOfTheMenuAndNoOther) {
  for (double key = 1; key <= 8; ++key) {
    const std::string rate(rate_for_key(key));
    const Read got = read({"--port", "1", "--baud", rate});
    ASSERT_TRUE(got.answers) << got.said;
    EXPECT_EQ(got.answers->rate, rate);
  }
  for (const char* rate : {"75", "110", "200", "19200", "38400", "09600", "9600.0", "+9600"}) {
    EXPECT_NE(read({"--port", "1", "--baud", rate}).said, "") << rate;
  }
}

TEST(ReadAnswers, BadCommandLines) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--port", "3", "--baud", "9600"}, "--port takes 1 or 2, not '3'"},
      {{"--port=", "--baud", "9600"}, "--port takes 1 or 2, not ''"},
      {{"--port", "1.0", "--baud", "9600"}, "--port takes 1 or 2, not '1.0'"},
      {{"--port", "1", "--baud", "9600", "--type", "AB"}, "--type takes A or B, not 'AB'"},
      {{"--port", "1"}, "--baud is needed with the other answers"},
      {{"--type", "A"}, "--port is needed with the other answers"},
      {{"--port"}, "--port needs a value"},
      {{"--type=A=B", "--port", "1", "--baud", "9600"}, "--type takes A or B, not 'A=B'"},
      // The rules of the command line of both programs.
      {{"--baud", "9600", "--baud=9600", "--port", "1"}, "--baud is given twice"},
      {{"--port", "1", "--port", "3", "--baud", "9600"}, "--port is given twice"},
      {{"--help", "--port", "1", "--baud", "9600"}, "--help stands alone"},
      {{"--port", "1", "--baud", "9600", "--version"}, "--version stands alone"},
      {{"--port", "1", "--baud", "9600", "-x"}, "unknown argument '-x'"},
      {{"--port", "3", "extra"}, "unknown argument 'extra'"},
      // A value is shown escaped, never obeyed.
      {{"--port", "1", "--baud", "\x1b[32m"},
       "--baud takes 150, 300, 600, 1200, 1800, 2400, 4800 or 9600, not '\\x1b[32m'"},
      {{"--port", "1", "--baud", "9600", "--type", "A\n"}, "--type takes A or B, not 'A\\x0a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Read got = read(c.args);
    EXPECT_FALSE(got.answers);
    EXPECT_EQ(got.said, "zeq-cfg: " + c.error + " (zeq-cfg --help shows the usage)\n");
  }
}

// The value after an option is taken as its value even when it looks like
// an option, as getopt does: "--port --baud" is a bad port (and in
// "--port --baud 9600" the 9600 is an unknown argument).
TEST(ReadAnswers, TheWordAfterAnOptionIsItsValue) {
  EXPECT_EQ(read({"--port", "--baud"}).said,
            "zeq-cfg: --port takes 1 or 2, not '--baud' (zeq-cfg --help shows the usage)\n");
}

}  // namespace
}  // namespace zeq::configurator
