// The setup dialog's answers on the command line: options read in any order
// and form, a question not answered takes its prompt's default, and a name is
// what typing it at the prompt would give, checked by the dialog's same-file
// rule; what the dialog would refuse, or cannot be typed, is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers.h"
#include "command_line.h"

namespace zeq::monitor {
namespace {

// The command line `args` (after the program's name) as the monitor reads it.
CommandLine parse(std::vector<std::string> args) {
  std::vector<const char*> argv = {"zeq-mon"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return read_command_line(static_cast<int>(argv.size()), argv.data(), "zeq-mon", "usage\n",
                           setup_options);
}

SetupAnswers answers(std::vector<std::string> args, const Charset& set = utf8_charset()) {
  ::testing::internal::CaptureStderr();
  const CommandLine line = parse(std::move(args));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(line.status) << errors;
  EXPECT_EQ(errors, "");
  return read_setup_answers(line.options, set);
}

SetupOptions options(bool log_all, std::string all_file, bool log_spots, std::string spot_file,
                     bool sound) {
  return SetupOptions{log_all, std::move(all_file), log_spots, std::move(spot_file), sound};
}

void expect_same(const SetupOptions& got, const SetupOptions& want) {
  EXPECT_EQ(got.log_all, want.log_all);
  EXPECT_EQ(got.all_file, want.all_file);
  EXPECT_EQ(got.log_spots, want.log_spots);
  EXPECT_EQ(got.spot_file, want.spot_file);
  EXPECT_EQ(got.sound, want.sound);
}

TEST(SetupAnswers, NoOptionsLeaveTheQuestionsToTheDialog) {
  const SetupAnswers none = answers({});
  EXPECT_FALSE(none.options);
  EXPECT_EQ(none.refusal, "");
}

TEST(SetupAnswers, EachAnswerGivenAndTheDefaultsForTheRest) {
  struct Case {
    std::vector<std::string> args;
    SetupOptions want;
  };
  const Case cases[] = {
      {{"--sound"}, options(false, "", false, "", true)},
      {{"--no-sound"}, options(false, "", false, "", false)},
      {{"--log-all", "ALL.TXT"}, options(true, "ALL.TXT", false, "", true)},
      {{"--log-spots", "DX.TXT"}, options(false, "", true, "DX.TXT", true)},
      {{"--log-spots=DX.TXT", "--no-sound"}, options(false, "", true, "DX.TXT", false)},
      {{"--no-sound", "--log-spots", "DX.TXT", "--log-all=ALL.TXT"},
       options(true, "ALL.TXT", true, "DX.TXT", false)},
      // As typed at the prompt: leading blanks go, the first item is kept.
      {{"--log-spots", "  SPOTS.TXT,OLD"}, options(false, "", true, "SPOTS.TXT", true)},
      {{"--log-all", "\"A,B.LOG\" x"}, options(true, "A,B.LOG", false, "", true)},
      {{"--log-all", "logs/all data.txt "}, options(true, "logs/all data.txt ", false, "", true)},
      // A name that starts with a device name is the device, as in the dialog.
      {{"--log-all", "NULL:", "--log-spots", "SCRN:"}, options(true, "NULL:", true, "SCRN:", true)},
      // An empty name for the log of all data reaches the open (and its 64).
      {{"--log-all", "", "--log-spots", "DX.TXT"}, options(true, "", true, "DX.TXT", true)},
      // A value may look like an option.
      {{"--log-all", "--sound"}, options(true, "--sound", false, "", true)},
      // Names in the locale's set are code-page text, as typed keys are.
      {{"--log-spots", "caf\xC3\xA9.log"}, options(false, "", true, "caf\x82.log", true)},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "] ";
    SCOPED_TRACE(trace);
    const SetupAnswers got = answers(c.args);
    EXPECT_EQ(got.refusal, "");
    ASSERT_TRUE(got.options);
    expect_same(*got.options, c.want);
  }
}

TEST(SetupAnswers, ANameIsTheCodePageTextOfTheLocalesCharacters) {
  const Charset latin1 = *known_charset("ISO-8859-1");
  const SetupAnswers got = answers({"--log-all", "caf\xE9.log"}, latin1);
  ASSERT_TRUE(got.options);
  EXPECT_EQ(got.options->all_file, "caf\x82.log");
}

TEST(SetupAnswers, WhatTheDialogRefusesOrCannotBeTypedIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  };
  const std::string long_name(256, 'x');
  const Case cases[] = {
      // The dialog's one check on the names, after upper-casing and the entry rules.
      {{"--log-all", "A.LOG", "--log-spots", "A.LOG"},
       "you can't log both TNC data and DX spots to the same file ('A.LOG' and 'A.LOG')"},
      {{"--log-all", "A.LOG", "--log-spots", "a.log"},
       "you can't log both TNC data and DX spots to the same file ('A.LOG' and 'a.log')"},
      {{"--log-all", "A.LOG", "--log-spots", " A.LOG"},
       "you can't log both TNC data and DX spots to the same file ('A.LOG' and ' A.LOG')"},
      {{"--log-all", "A.LOG", "--log-spots", "a.log,2"},
       "you can't log both TNC data and DX spots to the same file ('A.LOG' and 'a.log,2')"},
      // The code page's own letters are upper-cased as well (ä and Ä).
      {{"--log-all", "\xC3\xA4.LOG", "--log-spots", "\xC3\x84.log"},
       "you can't log both TNC data and DX spots to the same file ('\xC3\xA4.LOG' and "
       "'\xC3\x84.log')"},
      // Without a log of all data its name is empty, and so is this one.
      {{"--log-spots", ""}, "--log-spots '' names no file"},
      {{"--log-spots", "  "}, "--log-spots '  ' names no file"},
      {{"--log-all", "", "--log-spots", ","},
       "you can't log both TNC data and DX spots to the same file ('' and ',')"},
      {{"--sound", "--no-sound"}, "--sound and --no-sound are both given"},
      {{"--log-spots", "\xE2\x82\xAC.log"},
       "--log-spots '\xE2\x82\xAC.log': the name has a character that the console's code page "
       "lacks"},
      {{"--log-all", "\xFF"},
       "--log-all '\xFF': the name has a character that the console's "
       "code page lacks"},
      {{"--log-all", long_name}, "--log-all: the name is longer than 255 characters"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "] ";
    SCOPED_TRACE(trace);
    const SetupAnswers got = answers(c.args);
    EXPECT_FALSE(got.options);
    EXPECT_EQ(got.refusal, c.refusal);
  }
  // A typed line holds 255 characters: that many are a name.
  const SetupAnswers longest = answers({"--log-all", std::string(255, 'x')});
  ASSERT_TRUE(longest.options);
  EXPECT_EQ(longest.options->all_file, std::string(255, 'x'));
}

TEST(SetupAnswers, TheCommandLineRefusesWhatIsNoAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string tail = " (zeq-mon --help shows the usage)\n";
  const Case cases[] = {
      {{"--log-all"}, "zeq-mon: --log-all needs a value" + tail},
      {{"--sound", "--log-spots"}, "zeq-mon: --log-spots needs a value" + tail},
      {{"--sound=yes"}, "zeq-mon: --sound takes no value" + tail},
      {{"--log"}, "zeq-mon: unknown argument '--log'" + tail},
      {{"--sound", "-x"}, "zeq-mon: unknown argument '-x'" + tail},
      {{"--sound", "ALL.TXT"}, "zeq-mon: unknown argument 'ALL.TXT'" + tail},
      {{"log-all=X"}, "zeq-mon: unknown argument 'log-all=X'" + tail},
      {{"--sound", "--help"}, "zeq-mon: --help stands alone" + tail},
      {{"--help", "--sound"}, "zeq-mon: --help stands alone" + tail},
      {{"--version", "--log-all=X"}, "zeq-mon: --version stands alone" + tail},
      {{"--help", "--version"}, "zeq-mon: unknown argument '--version'" + tail},
      {{"--sound", "--sound"}, "zeq-mon: --sound is given twice" + tail},
      {{"--log-all", "A", "--log-all=B"}, "zeq-mon: --log-all is given twice" + tail},
      // What is no option at all is told first.
      {{"--sound", "--sound", "-x"}, "zeq-mon: unknown argument '-x'" + tail},
      // A value is shown escaped, never obeyed.
      {{"--x\x1b]2;TITLE\x07"}, "zeq-mon: unknown argument '--x\\x1b]2;TITLE\\x07'" + tail},
      {{"--sound", "A\n\xc2\x9b"}, "zeq-mon: unknown argument 'A\\x0a\\xc2\\x9b'" + tail},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "] ";
    SCOPED_TRACE(trace);
    ::testing::internal::CaptureStderr();
    const CommandLine line = parse(c.args);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(line.status, usage_error);
    EXPECT_TRUE(line.options.empty());
  }
}

TEST(SetupAnswers, HelpAndVersionAloneAreAnsweredOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  const CommandLine help = parse({"--help"});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "usage\n");
  EXPECT_EQ(help.status, 0);
  ::testing::internal::CaptureStdout();
  const CommandLine version = parse({"--version"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("zeq-mon ") && out.ends_with("\n")) << out;
  EXPECT_EQ(version.status, 0);
}

}  // namespace
}  // namespace zeq::monitor
