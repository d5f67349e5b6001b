// The monitor's watch options and what a watched spot gives the --on-watch
// program: the options leave the dialog's answers alone, and the variables
// are the fields of the spot's whole line.
#include "watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers.h"
#include "charset.h"

namespace zeq::monitor {
namespace {

std::vector<GivenOption> given(std::initializer_list<GivenOption> options) {
  return options;
}

TEST(WatchOptions, AreTakenOutAndLeaveTheDialogToBeAsked) {
  std::vector<GivenOption> options = given({{"--watch", "rare.txt"}});
  const WatchAnswers answers = take_watch_options(options);
  EXPECT_EQ(answers.refusal, "");
  EXPECT_EQ(answers.watch_file, "rare.txt");
  EXPECT_EQ(answers.on_watch, "");
  EXPECT_TRUE(options.empty());
  // Nothing left for the dialog: it is asked.
  EXPECT_FALSE(read_setup_answers(options, utf8_charset()).options);
}

TEST(WatchOptions, LeaveTheSetupAnswersAsGiven) {
  std::vector<GivenOption> options = given({{"--log-spots", "DX.LOG"},
                                            {"--watch", "/etc/zeq/rare.txt"},
                                            {"--no-sound", ""},
                                            {"--on-watch", "./notify"}});
  const WatchAnswers answers = take_watch_options(options);
  EXPECT_EQ(answers.refusal, "");
  EXPECT_EQ(answers.watch_file, "/etc/zeq/rare.txt");
  EXPECT_EQ(answers.on_watch, "./notify");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].name, "--log-spots");
  EXPECT_EQ(options[1].name, "--no-sound");
}

TEST(WatchOptions, AlertAgainIsTenMinutesUnlessGiven) {
  std::vector<GivenOption> none = given({{"--no-sound", ""}});
  EXPECT_EQ(take_watch_options(none).alert_again, 10);
  for (const auto& [text, minutes] :
       {std::pair{"0", 0}, std::pair{"1", 1}, std::pair{"1440", 1440}, std::pair{"0030", 30}}) {
    std::vector<GivenOption> options = given({{"--alert-again", text}, {"--no-sound", ""}});
    const WatchAnswers answers = take_watch_options(options);
    EXPECT_EQ(answers.refusal, "") << text;
    EXPECT_EQ(answers.alert_again, minutes) << text;
    // Not a dialog answer: only --no-sound is left.
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].name, "--no-sound");
  }
}

TEST(WatchOptions, Refusals) {
  struct Case {
    std::vector<GivenOption> options;
    const char* refusal;
  };
  const Case cases[] = {
      {{{"--watch", "a"}, {"--watch", "b"}}, "--watch is given twice"},
      {{{"--watch", "a"}, {"--on-watch", "p"}, {"--on-watch", "q"}}, "--on-watch is given twice"},
      {{{"--watch", ""}}, "--watch names no file"},
      {{{"--watch", "a"}, {"--on-watch", ""}}, "--on-watch names no file"},
      {{{"--on-watch", "p"}},
       "--on-watch runs its program for the spots of a watch list: give --watch FILE"},
      {{{"--alert-again", ""}}, "--alert-again names no minutes"},
      {{{"--alert-again", "1441"}}, "--alert-again takes whole minutes from 0 to 1440, not 1441"},
      {{{"--alert-again", "-1"}}, "--alert-again takes whole minutes from 0 to 1440, not -1"},
      {{{"--alert-again", "5m"}}, "--alert-again takes whole minutes from 0 to 1440, not 5m"},
      {{{"--alert-again", "99999"}}, "--alert-again takes whole minutes from 0 to 1440, not 99999"},
  };
  for (const Case& c : cases) {
    std::vector<GivenOption> options = c.options;
    EXPECT_EQ(take_watch_options(options).refusal, c.refusal);
  }
}

TEST(WatchRun, IsTheLineAndTheFieldsWithoutTheirBlanks) {
  const std::string line =
      "DX de N0CALL:    50313.0  3Y0J         FT8 -12 dB                     1200Z";
  const std::optional<SpotReport> spot = read_spot_report(line);
  ASSERT_TRUE(spot);
  const ProgramRun run = watch_run(line, *spot);
  EXPECT_EQ(run.input, line + "\n");
  ASSERT_EQ(run.variables.size(), 13u);
  const std::pair<const char*, const char*> expected[] = {{"ZEQ_DX", "3Y0J"},
                                                          {"ZEQ_FREQ", "50313.0"},
                                                          {"ZEQ_SPOTTER", "N0CALL"},
                                                          {"ZEQ_BAND", "6m"},
                                                          {"ZEQ_TIME", "1200Z"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(run.variables[i].name, expected[i].first);
    EXPECT_EQ(run.variables[i].value, expected[i].second);
  }
  // Off every band, ZEQ_BAND is empty.
  const std::string off = "DX de N0CALL:    27555.0  3Y0J";
  EXPECT_EQ(watch_run(off, *read_spot_report(off)).variables[3].value, "");
}

TEST(WatchRun, HasTheWholeCallAndTheTimeWhereverTheCommaFalls) {
  const std::string line =
      "DX de W3LPL:     14025.0  PJ7/W1ABCD   CW, up 2                       1234Z";
  const ProgramRun run = watch_run(line, *read_spot_report(line));
  EXPECT_EQ(run.variables[0].value, "PJ7/W1ABCD");
  EXPECT_EQ(run.variables[4].value, "1234Z");
  // A line without a time gives an empty ZEQ_TIME, not a piece of the notes.
  const std::string untimed = "DX de W3LPL:     14025.0  DL1ABC/MM    QRV now";
  EXPECT_EQ(watch_run(untimed, *read_spot_report(untimed)).variables[4].value, "");
}

TEST(WatchRun, MarksOnStandardOutput) {
  EXPECT_EQ(watch_mark(true), "* ");
  EXPECT_EQ(watch_mark(false), "  ");
}

}  // namespace
}  // namespace zeq::monitor
