// The command line of both programs. The version is the project's, given by
// the build as ZEQ_VERSION.
#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "text.h"

#ifndef ZEQ_VERSION
#error "the build defines ZEQ_VERSION, the project version"
#endif

namespace zeq {

namespace {

// Prints `text` on `stream`; false when it could not be written (a closed or
// full standard output), so that a failed --help is not reported as success.
bool put(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

bool stands_alone(std::string_view arg) {
  return arg == "--help" || arg == "--version";
}

CommandLine refused(std::string_view name, std::string_view what) {
  return CommandLine{refuse_command_line(name, what), {}};
}

CommandLine unknown(std::string_view name, std::string_view arg) {
  return refused(name, "unknown argument '" + std::string(arg) + "'");
}

}  // namespace

int refuse_command_line(std::string_view name, std::string_view what) {
  // The values in `what` came from the command line or the environment:
  // shown escaped, they cannot act on the terminal or make two lines of one.
  // The words around them have nothing to escape.
  const std::string line = std::string(name) + ": " + shown_value(what) + " (" + std::string(name) +
                           " --help shows the usage)\n";
  put(stderr, line);
  return usage_error;
}

CommandLine read_command_line(int argc, const char* const* argv, std::string_view name,
                              std::string_view usage, std::span<const KnownOption> options) {
  CommandLine line;
  if (argc <= 1) return line;
  const std::string_view first = argv[1];
  if (argc == 2 && stands_alone(first)) {
    const std::string text = first == "--help"
                                 ? std::string(usage)
                                 : std::string(name) + " " + std::string(ZEQ_VERSION) + "\n";
    line.status = put(stdout, text) ? 0 : 1;
    return line;
  }
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (stands_alone(arg)) {
      // Beside other arguments --help and --version are not understood; the
      // one that follows a leading one is named, as it always was.
      if (k == 1) {
        const std::string_view next = argv[2];
        const bool known =
            std::any_of(options.begin(), options.end(), [&](const KnownOption& known_option) {
              return next == known_option.name ||
                     next.starts_with(std::string(known_option.name) + "=");
            });
        if (known) return refused(name, std::string(first) + " stands alone");
        return unknown(name, next);
      }
      return refused(name, std::string(arg) + " stands alone");
    }
    const std::string_view option = arg.substr(0, arg.find('='));
    const auto known_option = std::find_if(options.begin(), options.end(),
                                           [&](const KnownOption& s) { return s.name == option; });
    if (!option.starts_with("--") || known_option == options.end()) return unknown(name, arg);
    GivenOption given{known_option->name, {}};
    if (option.size() < arg.size()) {
      if (!known_option->takes_value) return refused(name, std::string(option) + " takes no value");
      given.value = std::string(arg.substr(option.size() + 1));
    } else if (known_option->takes_value) {
      if (k + 1 >= argc) return refused(name, std::string(option) + " needs a value");
      given.value = argv[++k];
    }
    line.options.push_back(std::move(given));
  }
  // Each option once: a second one would leave which of them counts to a
  // guess. Told after the arguments that are no options at all.
  for (auto given = line.options.begin(); given != line.options.end(); ++given) {
    const auto again = std::find_if(given + 1, line.options.end(), [&](const GivenOption& other) {
      return other.name == given->name;
    });
    if (again != line.options.end()) {
      return refused(name, std::string(given->name) + " is given twice");
    }
  }
  return line;
}

}  // namespace zeq
