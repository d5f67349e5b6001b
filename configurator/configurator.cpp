// The configurator's dialog and the file it writes. The file is written to
// a new file beside the old one, part by part as the answers come, and put
// in place only when complete, so an interrupted or failed run leaves the
// working configuration as it was.
#include "configurator.h"

#include <algorithm>
#include <array>
#include <span>

#include "disk_file.h"

#include "text.h"

namespace zeq::configurator {

namespace {

constexpr const char* file_name = "ZEQ-MON.CFG";
constexpr const char* label_gap = "                    ";  // 20 blanks before each label

constexpr std::array<const char*, 9> header_lines = {
    "*\tZEQ-MON Configuration file.",
    "*\tAll lines starting with an asterisk are ignored.",
    "*\tAlso, any characters typed past column 20 are ignored.",
    "*\t",
    "*\tThe three specified parameters must appear in the order below,",
    "*\tand cannot have any blank lines between them.",
    "*",
    "*\tUse ZEQ-CFG.EXE to create this configuration file.",
    "*",
};

constexpr std::array<const char*, 2> footer_lines = {
    "*\t\tA=TNC-1/TNC-2/AEA/Kantronics with TAPR commands.",
    "*\t\tB=TNC-1/TNC-2 with WA8DED firmware.",
};

constexpr std::array<const char*, 8> rates = {"150",  "300",  "600",  "1200",
                                              "1800", "2400", "4800", "9600"};

constexpr std::array<const char*, 8> rate_menu = {
    "(1)\t150 baud",     "(2)\t300 baud",     "(3)\t600 baud",     "(4)     1200 baud",
    "(5)     1800 baud", "(6)     2400 baud", "(7)     4800 baud", "(8)     9600 baud",
};

// The bell and an empty line.
void beep(Platform& platform) {
  platform.console().print("\a");
  platform.console().line_end();
}

}  // namespace

std::string setting_line(std::string_view value, std::string_view label) {
  return std::string(value) + label_gap + std::string(label);
}

std::string_view rate_for_key(double key_value) {
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (key_value == static_cast<double>(i + 1)) return rates[i];
  }
  return {};
}

namespace {

std::string lines_text(std::span<const char* const> lines) {
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace

std::string header_text() {
  return lines_text(header_lines);
}

std::string setting_text(std::string_view value, std::string_view label) {
  return setting_line(value, label) + "\r\n";
}

std::string footer_text() {
  return lines_text(footer_lines);
}

Task<int> run_configurator(Platform& platform) {
  std::optional<Error> failed;
  try {
    platform.console().cls();
    platform.console().print_line(
        "ZEQ-MON.CFG will be created in your current directory and drive.");
    platform.console().print_line("Press Q to quit, or any other key to continue.");
    const std::string first = co_await platform.console().wait_key();
    if (first == "Q" || first == "q") {
      beep(platform);
      platform.console().print_line("Configuration aborted.");
      co_return co_await platform.end(0);
    }
    // The new file is written beside the old one, each part as soon as its
    // answer is known, so a disk that cannot take it fails at the step that
    // wrote it; the old file is replaced only when the new one is complete.
    co_await platform.channels().open(1, file_name, FileMode::replace);
    const std::string header = header_text();
    co_await platform.channels().write(1, header);

    platform.console().print_line(
        "Which serial port is your TNC on?  (1) for COM1:, (2) for COM2:");
    // Each awaited key is named before it is used: a co_await inside a
    // larger expression is where g++ 12 mishandles temporaries.
    std::string key = co_await platform.console().wait_key();
    double port = numeric_value(key);
    while (port < 1 || port > 2) {
      beep(platform);
      key = co_await platform.console().wait_key();
      port = numeric_value(key);
    }
    const std::string port_setting = setting_text(right(decimal_form(port), 1), "COM port");
    co_await platform.channels().write(1, port_setting);

    platform.console().cls();
    platform.console().print_line("What baud rate is your TNC set for?");
    for (const char* entry : rate_menu) platform.console().print_line(entry);
    key = co_await platform.console().wait_key();
    std::string_view rate = rate_for_key(numeric_value(key));
    while (rate.empty()) {
      beep(platform);
      key = co_await platform.console().wait_key();
      rate = rate_for_key(numeric_value(key));
    }
    const std::string rate_setting = setting_text(rate, "Baud rate");
    co_await platform.channels().write(1, rate_setting);

    platform.console().cls();
    platform.console().print_line("Do you have WA8DED firmware in your TNC?  (N/y)");
    platform.console().print_line("(if you don't know, you probably don't..)");
    key = co_await platform.console().wait_key();
    const char* type = upper(key) == "Y" ? "B" : "A";
    const std::string type_setting = setting_text(type, "TNC type");
    co_await platform.channels().write(1, type_setting);
    const std::string footer = footer_text();
    co_await platform.channels().write(1, footer);
    platform.channels().close(1);
    platform.console().print_line("Configuration done.");
    co_return co_await platform.end(0);
  } catch (const Error& error) {
    failed.emplace(error);
  }
  co_return co_await platform.report(*failed, Program::configurator);
}

namespace {

// Takes the answer `option` gives into `answers`; why it cannot, or empty.
std::string take_answer(const GivenOption& option, Answers& answers) {
  const std::string& value = option.value;
  if (option.name == "--port") {
    if (value != "1" && value != "2") return "--port takes 1 or 2, not '" + value + "'";
    answers.port = value;
  } else if (option.name == "--baud") {
    if (std::find(rates.begin(), rates.end(), value) == rates.end()) {
      return "--baud takes 150, 300, 600, 1200, 1800, 2400, 4800 or 9600, not '" + value + "'";
    }
    answers.rate = value;
  } else {
    const std::string type = upper(value);
    if (type != "A" && type != "B") return "--type takes A or B, not '" + value + "'";
    answers.type = type;
  }
  return {};
}

}  // namespace

CommandAnswers read_answers(const std::vector<GivenOption>& given) {
  if (given.empty()) return {};
  Answers answers;
  for (const GivenOption& option : given) {
    std::string why = take_answer(option, answers);
    if (!why.empty()) return CommandAnswers{std::nullopt, std::move(why)};
  }
  for (const char* needed : {"--port", "--baud"}) {
    const bool there = std::any_of(given.begin(), given.end(), [&](const GivenOption& option) {
      return option.name == needed;
    });
    if (!there) {
      return CommandAnswers{std::nullopt,
                            std::string(needed) + " is needed with the other answers"};
    }
  }
  return CommandAnswers{answers, {}};
}

int write_answers(const Answers& answers) {
  try {
    with_subject(Subject{Subject::Kind::file, file_name}, [&] {
      // The dialog's parts in the dialog's order, so a disk that cannot take
      // them fails with the same code at the same part.
      DiskFile file = DiskFile::open(file_name, FileMode::replace);
      file.write(header_text());
      file.write(setting_text(answers.port, "COM port"));
      file.write(setting_text(answers.rate, "Baud rate"));
      file.write(setting_text(answers.type, "TNC type"));
      file.write(footer_text());
      file.commit();
    });
    return 0;
  } catch (const Error& error) {
    write_error_line(error, Program::configurator);
    return error.code();
  }
}

}  // namespace zeq::configurator
