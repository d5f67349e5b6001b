// End-to-end tests of the command line of zeq-mon and zeq-cfg on a
// pseudo-terminal: --help and --version print and exit 0 without a single
// byte of terminal control (the screen is not cleared, raw mode never set),
// zeq-cfg --help leaves ZEQ-MON.CFG alone, and any other argument is one line
// on standard error with exit status 2.
#include <termios.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "monitor_run.h"

namespace zeq::e2e {
namespace {

// The program on a pty in `dir` with `args`: zeq-cfg so, the monitor
// through MonitorRun in an empty directory of its own (no configuration, no
// TNC, standard error on the terminal), the terminal sharing its life.
std::shared_ptr<Terminal> run(const std::string& program, std::vector<std::string> args,
                              const TempDir& dir) {
  if (program == "zeq-mon") {
    MonitorRun::Setup setup =
        MonitorRun::Setup().with_config(std::nullopt).without_tnc().with_args(std::move(args));
    setup.stderr_on_terminal = true;
    auto monitor = std::make_shared<MonitorRun>(setup);
    return std::shared_ptr<Terminal>(monitor, monitor->mon.get());
  }
  Options options;
  options.argv = {build_path(program)};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir.path();
  return std::make_shared<Terminal>(options);
}

// Everything the program wrote to the terminal, "\r\n" back to "\n".
std::string text_of(const Terminal& term) {
  std::string out;
  for (char c : term.output()) {
    if (c != '\r') out += c;
  }
  return out;
}

class CommandLine : public ::testing::TestWithParam<const char*> {};

TEST_P(CommandLine, HelpPrintsTheUsageAndLeavesTheTerminalAlone) {
  const std::string program = GetParam();
  TempDir dir;
  auto term = run(program, {"--help"}, dir);
  ASSERT_EQ(term->wait_exit(), 0) << term->screen_text();
  const std::string out = text_of(*term);
  EXPECT_TRUE(only_text(out));
  EXPECT_EQ(out.rfind("Usage: " + program + " ", 0), 0u) << out;
  EXPECT_NE(out.find(program + " [--help | --version]\n"), std::string::npos) << out;
  for (const char* needed :
       {"ZEQ-MON.CFG", "current directory", "ZEQ_COM1", "ZEQ_COM2", "--version", "man zeq-mon"}) {
    EXPECT_NE(out.find(needed), std::string::npos) << "no '" << needed << "' in:\n" << out;
  }
  EXPECT_NE(out.find("man " + program), std::string::npos) << out;
  // What a usage text is for: it fits an 80-column terminal.
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << out.substr(start, end - start);
  }
  EXPECT_TRUE(term->cursor_visible());
  const termios modes = term->slave_termios();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
}

TEST_P(CommandLine, VersionIsTheProjectVersion) {
  const std::string program = GetParam();
  TempDir dir;
  auto term = run(program, {"--version"}, dir);
  ASSERT_EQ(term->wait_exit(), 0) << term->screen_text();
  EXPECT_EQ(text_of(*term), program + " " + ZEQ_VERSION + "\n");
}

TEST_P(CommandLine, AnyOtherArgumentIsOneLineOnStandardErrorAndStatus2) {
  const std::string program = GetParam();
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"--helpme"}, {"ZEQ-MON.CFG"}, {""}, {"--help", "--version"}, {"--version", "x"},
      {"-"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    TempDir dir;
    auto term = run(program, args, dir);
    ASSERT_EQ(term->wait_exit(), 2) << term->screen_text();
    const std::string out = text_of(*term);
    EXPECT_TRUE(only_text(out));
    const std::string& bad = args.size() > 1 ? args[1] : args[0];
    EXPECT_EQ(out, program + ": unknown argument '" + bad + "' (" + program +
                       " --help shows the usage)\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::Values("zeq-mon", "zeq-cfg"),
                         [](const auto& info) {
                           return std::string(info.param) == "zeq-mon" ? "Monitor" : "Configurator";
                         });

TEST(CommandLine, ConfiguratorHelpLeavesTheConfigurationAsItWas) {
  TempDir dir;
  const std::string old = "*\tZEQ-MON Configuration file.\r\n1   COM port\r\n";
  write_file(dir / "ZEQ-MON.CFG", old);
  for (const char* arg : {"--help", "--version", "--bogus"}) {
    auto term = run("zeq-cfg", {arg}, dir);
    // A dialog that started would wait for its first key and never end.
    ASSERT_TRUE(term->wait_exit()) << arg << "\n" << term->screen_text();
    EXPECT_EQ(read_file(dir / "ZEQ-MON.CFG"), old) << arg;
  }
  // Nothing else appeared beside it (no replacement file left behind).
  EXPECT_EQ(files_in(dir), std::set<std::string>{"ZEQ-MON.CFG"});
}

TEST(CommandLine, MonitorHelpNeedsNoConfiguration) {
  // In an empty directory the monitor without arguments stops with 53; with
  // --help it never looks.
  TempDir dir;
  auto term = run("zeq-mon", {"--help"}, dir);
  ASSERT_EQ(term->wait_exit(), 0);
  EXPECT_EQ(text_of(*term).find("Error"), std::string::npos);
}

}  // namespace
}  // namespace zeq::e2e
