// End-to-end tests of the values the programs echo: arguments, environment
// values, file, device and host names and the program's own name, hostile
// ones (controls that set a title, move the cursor, clear, recolour, end the
// line; C1 controls raw and in UTF-8; a backslash), through every refusal
// of both programs and the monitor's lines in words after an error. Each
// message is one line that a terminal, here libvterm, only shows: nothing
// moves the cursor, clears, recolours or sets a title, and the value stands
// in it escaped, as \xHH and \\.
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "monitor_run.h"

namespace zeq::e2e {
namespace {

// A hostile value and how the programs must show it, written out here by
// hand rather than computed.
struct Hostile {
  const char* what;
  std::string value;
  std::string shown;
};

const std::vector<Hostile>& hostile_values() {
  static const std::vector<Hostile> values = {
      {"title", "\x1b]2;TITLE\x07", "\\x1b]2;TITLE\\x07"},
      {"overwrite row 1", "\x1b[1;1H\x1b[2KX", "\\x1b[1;1H\\x1b[2KX"},
      {"recolour", "\x1b[32m", "\\x1b[32m"},
      {"line end", "A\nB\r", "A\\x0aB\\x0d"},
      {"raw C1",
       "\x9b"
       "2J\x9d"
       "0;T\x07",
       "\\x9b2J\\x9d0;T\\x07"},
      {"C1 in UTF-8",
       "\xc2\x9b"
       "2J\xc2\x9d"
       "0;T\x07",
       "\\xc2\\x9b2J\\xc2\\x9d0;T\\x07"},
      {"backslash", "a\\x1b", "a\\\\x1b"},
  };
  return values;
}

// A value of nothing but ASCII, which the console's code page can hold.
bool ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c >= 0x80) return false;
  }
  return true;
}

// One place that echoes a value.
struct Place {
  const char* what;
  // The program's path, its arguments and environment changes for a value;
  // a TNC address is filled in where the monitor needs one.
  std::function<std::vector<std::string>(const std::string& value, const TempDir& dir)> argv;
  std::function<std::vector<std::string>(const std::string& value, const std::string& tnc)> env;
  // The status for a value.
  std::function<int(const std::string& value)> status;
  bool needs_tnc = false;     // tnc-sim first, for a link that opens
  bool draws_screen = false;  // the message follows a screen, on a pipe of its own
};

std::vector<std::string> monitor(std::vector<std::string> args) {
  args.insert(args.begin(), build_path("zeq-mon"));
  return args;
}

std::vector<std::string> configurator(std::vector<std::string> args) {
  args.insert(args.begin(), build_path("zeq-cfg"));
  return args;
}

const auto no_env = [](const std::string&, const std::string&) {
  return std::vector<std::string>{"ZEQ_COM1", "ZEQ_COM2", "ZEQ_FEED"};
};

int always(int status) {
  return status;
}

const std::vector<Place>& places() {
  using V = const std::string&;
  static const std::vector<Place> list = {
      {"zeq-mon: an unknown argument", [](V v, const TempDir&) { return monitor({"--x" + v}); },
       no_env, [](V) { return always(2); }},
      {"zeq-mon: a name the code page lacks",
       [](V v, const TempDir&) {
         return monitor({"--log-all", "\xe2\x82\xac" + v});
       },
       no_env, [](V) { return always(2); }},
      {"zeq-mon: the same file twice",
       [](V v, const TempDir&) {
         return monitor({"--log-all", "a" + v, "--log-spots", "a" + v});
       },
       no_env, [](V) { return always(2); }},
      {"zeq-mon: a spot log that names no file",
       [](V v, const TempDir&) {
         return monitor({"--log-spots", "," + v});
       },
       no_env, [](V) { return always(2); }},
      {"zeq-mon: a bad feed address", [](V, const TempDir&) { return monitor({}); },
       [](V v, const std::string&) {
         return std::vector<std::string>{"ZEQ_COM1", "ZEQ_FEED=" + v + ":7300"};
       },
       [](V) { return always(2); }},
      {"zeq-mon: its own name, in the feed address error",
       [](V v, const TempDir& dir) {
         const std::string link = dir / ("zeq-mon" + v);
         if (::symlink(build_path("zeq-mon").c_str(), link.c_str()) != 0) {
           ADD_FAILURE() << "symlink";
         }
         return std::vector<std::string>{link};
       },
       [](V, const std::string&) {
         return std::vector<std::string>{"ZEQ_COM1", "ZEQ_FEED=x:7300"};
       },
       [](V) { return always(2); }},
      {"zeq-cfg: its own name, without a terminal",
       [](V v, const TempDir& dir) {
         const std::string link = dir / ("zeq-cfg" + v);
         if (::symlink(build_path("zeq-cfg").c_str(), link.c_str()) != 0) {
           ADD_FAILURE() << "symlink";
         }
         // Started as "zeq-cfg </dev/null" is: no terminal to ask on.
         return std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" </dev/null", link};
       },
       no_env, [](V) { return always(1); }},
      {"zeq-cfg: an unknown argument",
       [](V v, const TempDir&) {
         return configurator({"--port", "1", "--baud", "9600", v});
       },
       no_env, [](V) { return always(2); }},
      {"zeq-cfg: a bad port",
       [](V v, const TempDir&) {
         return configurator({"--port", v});
       },
       no_env, [](V) { return always(2); }},
      {"zeq-cfg: a bad rate",
       [](V v, const TempDir&) {
         return configurator({"--port", "1", "--baud=" + v});
       },
       no_env, [](V) { return always(2); }},
      {"zeq-cfg: a bad type",
       [](V v, const TempDir&) {
         return configurator({"--port", "1", "--baud", "9600", "--type", v});
       },
       no_env, [](V) { return always(2); }},
      // The lines in words, after the monitor's screen.
      {"zeq-mon: a bad TNC address (64)", [](V, const TempDir&) { return monitor({}); },
       [](V v, const std::string&) {
         return std::vector<std::string>{"ZEQ_COM1=tcp:" + v + ":99999", "ZEQ_FEED"};
       },
       [](V) { return always(64); }, false, true},
      {"zeq-mon: no serial device (68)", [](V, const TempDir&) { return monitor({}); },
       [](V v, const std::string&) {
         return std::vector<std::string>{"ZEQ_COM1=/nonexistent/" + v, "ZEQ_FEED"};
       },
       [](V) { return always(68); }, false, true},
      {"zeq-mon: a log whose path does not exist (76)",
       [](V v, const TempDir&) {
         return monitor({"--log-all", "/nonexistent/" + v + "/ALL.LOG", "--no-sound"});
       },
       [](V, const std::string& tnc) {
         return std::vector<std::string>{"ZEQ_COM1=" + tnc, "ZEQ_FEED"};
       },
       // A name outside ASCII is refused before it is opened.
       [](V v) { return ascii(v) ? 76 : 2; }, true, true},
  };
  return list;
}

// `term` shows `line` on row 1 and nothing else, with the cursor at the start
// of row 2, and saw nothing but text: no title, no colour, no other screen.
::testing::AssertionResult shows_only(const Terminal& term, const std::string& line) {
  if (!term.events().empty()) {
    return ::testing::AssertionFailure() << "the terminal saw " << term.events().front() << "\n"
                                         << term.screen_text();
  }
  if (term.altscreen()) return ::testing::AssertionFailure() << "the alternate screen is on";
  if (rtrim(term.row(1)) != line) {
    return ::testing::AssertionFailure() << "row 1 is not the line\n" << term.screen_text();
  }
  for (int r = 2; r <= term.screen_rows(); ++r) {
    if (rtrim(term.row(r)) != "") {
      return ::testing::AssertionFailure() << "row " << r << " holds text\n" << term.screen_text();
    }
  }
  if (term.cursor_row() != 2 || term.cursor_col() != 1) {
    return ::testing::AssertionFailure() << "the cursor moved\n" << term.screen_text();
  }
  return ::testing::AssertionSuccess();
}

constexpr int wide = 250;  // columns enough for the longest message, unwrapped

// How a terminal shows `bytes`: cat writes them to it.
std::unique_ptr<Terminal> written_to_a_terminal(const std::string& bytes, const TempDir& dir) {
  write_file(dir / "said", bytes);
  Options options;
  options.argv = {"cat", dir / "said"};
  options.cols = wide;
  auto term = std::make_unique<Terminal>(options);
  EXPECT_EQ(term->wait_exit(), 0);
  return term;
}

TEST(EchoedValues, EveryRefusalAndLineInWordsShowsAHostileValueEscaped) {
  for (const Place& place : places()) {
    for (const Hostile& hostile : hostile_values()) {
      SCOPED_TRACE(std::string(place.what) + ", " + hostile.what);
      TempDir dir;
      write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "B"));
      std::unique_ptr<Process> sim;
      std::string tnc;
      if (place.needs_tnc) {
        sim = std::make_unique<Process>(
            std::vector<std::string>{build_path("tnc-sim"), "--type", "ded"});
        const std::optional<std::string> address = sim->read_line();
        ASSERT_TRUE(address) << "tnc-sim printed no address";
        tnc = *address;
      }
      Options options;
      options.argv = place.argv(hostile.value, dir);
      options.env = place.env(hostile.value, tnc);
      options.cwd = dir.path();
      options.cols = wide;
      options.stderr_pipe = place.draws_screen;
      Terminal program(options);
      ASSERT_EQ(program.wait_exit(), place.status(hostile.value)) << program.screen_text();
      const std::string& said = place.draws_screen ? program.error_output() : program.output();
      const std::size_t end = said.find('\n');
      ASSERT_NE(end, std::string::npos) << said;
      EXPECT_EQ(end + 1, said.size()) << "more than one line: " << said;
      EXPECT_TRUE(only_text(said)) << said;
      EXPECT_NE(said.find(hostile.shown), std::string::npos) << said;
      std::string line = said.substr(0, end);
      if (line.ends_with('\r')) line.pop_back();
      EXPECT_EQ(line.find('\r'), std::string::npos) << said;
      if (place.draws_screen) {
        EXPECT_TRUE(program.events().empty()) << program.events().front();
        EXPECT_TRUE(shows_only(*written_to_a_terminal(said, dir), line));
      } else {
        EXPECT_TRUE(shows_only(program, line));
      }
    }
  }
}

// A log name on the status line is shown with its controls escaped: they
// neither clear the screen nor move the cursor nor end the line. (A name
// outside ASCII with a C1 control in it is refused above, before the screen.)
TEST(EchoedValues, TheStatusLineShowsALogNameEscaped) {
  for (const Hostile& hostile : hostile_values()) {
    if (!ascii(hostile.value)) continue;
    SCOPED_TRACE(hostile.what);
    TempDir dir;
    write_file(dir / "ZEQ-MON.CFG", canonical_config("1", "9600", "B"));
    Process sim({build_path("tnc-sim"), "--type", "ded"});
    const std::optional<std::string> tnc = sim.read_line();
    ASSERT_TRUE(tnc) << "tnc-sim printed no address";
    Options options;
    options.argv = monitor({"--log-all", hostile.value + ".LOG", "--no-sound"});
    options.env = {"ZEQ_COM1=" + *tnc, "ZEQ_COM2", "ZEQ_FEED"};
    options.cwd = dir.path();
    Terminal term(options);
    const std::string status = "ALL to " + hostile.shown + ".LOG" + std::string(kVersionTail);
    ASSERT_TRUE(term.wait_for([&](const Terminal& t) { return rtrim(t.row(25)) == status; }))
        << term.screen_text();
    // The screen cleared for the spots, and the cursor where they start.
    std::vector<std::string> rows(25, std::string(80, ' '));
    rows[24] = term.row(25);
    EXPECT_EQ(term.rows(), rows) << term.screen_text();
    EXPECT_EQ(term.cursor_row(), 1);
    EXPECT_EQ(term.cursor_col(), 1);
    EXPECT_TRUE(term.events().empty()) << term.events().front();
    exit_with_f10(term);
    EXPECT_TRUE(files_in(dir).contains(hostile.value + ".LOG"));
  }
}

}  // namespace
}  // namespace zeq::e2e
