// The monitor's program flow, as one plain sequence of steps over the
// program's state: the configuration, the setup options, the status line and
// the spot handler's memory.
#include "monitor.h"

#include "keys.h"
#include "text.h"

namespace zeq::monitor {

namespace {

// The channel-4 configuration file as the reader's item source.
struct ConfigChannel {
  Platform& platform;
  bool at_end(Where where = Where::current()) { return platform.at_end(channel::config, where); }
  std::string read_item(Where where = Where::current()) {
    return platform.read_item(channel::config, where).value_or(std::string());
  }
};

// A single key, upper-cased (extended keys stay two bytes).
std::string answer(Platform& platform) {
  return upper(platform.wait_key());
}

int exit_routine(Platform& platform) {
  platform.print_line("Exiting Zequel Monitor Mode");
  platform.close_all();
  return platform.end(0);
}

int error_handler(Platform& platform, const Error& error) {
  try {
    if (error.code() == err::already_open) platform.close_all();
    const auto [first, second] = config_error_lines(error.code());
    if (!first.empty()) {
      platform.print_line(first);
      platform.print_line(second);
    }
    platform.print("Error number ");
    platform.print_number(error.code());
    platform.print(" at program counter ");
    platform.print_number(error.location());
    platform.line_end();
  } catch (const Error& inner) {
    return platform.report(inner, Program::monitor);
  }
  // A failure is never reported as success: the code is the exit status.
  return platform.end_after(error, Program::monitor);
}

}  // namespace

MonitorConfig load_configuration(Platform& platform) {
  platform.open(channel::config, config_file_name, FileMode::read);
  // The reader's and the checks' own codes concern the file as well.
  return with_subject(Subject{Subject::Kind::file, config_file_name}, [&] {
    ConfigChannel source{platform};
    MonitorConfig config = read_configuration(source);
    check_configuration(config);
    return config;
  });
}

std::string port_string(const MonitorConfig& config) {
  const std::string digit = right(decimal_form(config.port), 1);
  const std::string rate = middle(decimal_form(config.baud), 2, max_text);
  return "COM" + digit + ":" + rate + ",n,8,1";
}

void open_tnc_link(Platform& platform, const MonitorConfig& config) {
  const std::string port = port_string(config);
  platform.print("TNC is on ");
  platform.print(port);
  platform.line_end();
  platform.open_serial(port, channel::tnc);
  if (config.tnc_type == "A") {
    platform.delay(2);
    platform.write(channel::tnc, "\x03\x03\x03");
    platform.delay(2);
    for (const char* command : {"HEADERLN ON", "MON ON", "MCOM OFF"}) {
      platform.write(channel::tnc, command);
      platform.write_line_end(channel::tnc);
    }
  } else {
    platform.delay(1);
    platform.write(channel::tnc, "\x1bMIU");
    platform.write_line_end(channel::tnc);
  }
}

std::string status_line(const SetupOptions& options) {
  std::string status;
  if (options.log_all) status = "ALL to " + options.all_file;
  if (options.log_spots) status += "  DX to " + options.spot_file;
  if (options.sound) status += "  AUDIO:ON";
  return status + "  ZEQ-MON v0.20; F10 to exit.";
}

SetupOptions run_setup_dialog(Platform& platform) {
  SetupOptions options;
  platform.cls();
  platform.print_line("Zequel (tm) Monitor program setup mode:");
  platform.print_line("");
  platform.print_line("Do you want to log all incoming data from the TNC? (N/y)");
  options.log_all = answer(platform) == "Y";
  if (options.log_all) {
    platform.print_line("");
    options.all_file = first_item(platform.enter_line("File to log all incoming data to:"));
    platform.open(channel::all_log, options.all_file, FileMode::append);
  }
  platform.print_line("");
  platform.print_line("Do you want to log incoming DX spots? (N/y)");
  options.log_spots = answer(platform) == "Y";
  if (options.log_spots) {
    for (;;) {
      platform.print_line("");
      options.spot_file = first_item(platform.enter_line("File to log DX spots to:"));
      if (upper(options.spot_file) != upper(options.all_file)) break;
      platform.print("\a");
      platform.print_line("You can't log both TNC data and DX spots to the same file.");
      platform.print_line("Enter a different filename.");
    }
    platform.open(channel::spot_log, options.spot_file, FileMode::append);
  }
  platform.print_line("");
  platform.print("Do you want sound?  (Y/n)");
  options.sound = answer(platform) != "N";
  platform.cls();
  return options;
}

void handle_spot_line(Platform& platform, SpotMemory& memory, const SetupOptions& options,
                      std::string_view line) {
  const std::optional<std::string> shown = next_spot_line(line, memory, options.sound);
  if (!shown) return;
  if (options.sound) platform.tone(1200, 10);
  // The line is text from the air: it may not move the cursor or clear the
  // screen (the status line on row 25 stays whatever arrives).
  platform.print_received(*shown);
  platform.line_end();
  platform.serve_spot(line);
  if (options.log_spots) {
    platform.write(channel::spot_log, *shown);
    platform.write_line_end(channel::spot_log);
  }
}

int run_monitor(Platform& platform) {
  platform.cls();
  platform.close_all();
  try {
    const MonitorConfig config = load_configuration(platform);
    open_tnc_link(platform, config);
    platform.close(channel::config);
    const SetupOptions options = run_setup_dialog(platform);
    // Armed before the status line is drawn: once it says "F10 to exit", an
    // F10 pressed at once must not slip through as an ordinary key while the
    // line is still being printed.
    platform.arm_f10();
    platform.locate(25, 1);
    platform.print(status_line(options));
    platform.line_end();
    platform.locate(1, 1);
    SpotMemory memory;
    for (;;) {
      // F10 is acted on here; the read returns early for it, so a silent TNC
      // never holds the exit up.
      if (platform.f10_pending()) return exit_routine(platform);
      const std::optional<std::string> item = platform.read_item(channel::tnc);
      if (!item) continue;
      if (options.log_all) {
        platform.write(channel::all_log, *item);
        platform.write_line_end(channel::all_log);
      }
      if (item->starts_with("DX de")) handle_spot_line(platform, memory, options, *item);
    }
  } catch (const Error& error) {
    return error_handler(platform, error);
  }
}

}  // namespace zeq::monitor
