// zeq-mon: watches a TNC for DX spots. --help and --version are answered
// before the terminal is touched; the setup dialog's answers may be given as
// options, and must be when there is no terminal to ask them on.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "alert_pacing.h"
#include "answers.h"
#include "command_line.h"
#include "disk_file.h"
#include "load_country_file.h"
#include "locale_charset.h"
#include "monitor.h"
#include "queued_writer.h"
#include "spot_program.h"
#include "watch.h"
#include "watch_file.h"
#include "web_server.h"
#include "worked_file.h"
#include "worked_log.h"

namespace {

constexpr const char* usage =
    "Usage: zeq-mon [--log-all FILE] [--log-spots FILE] [--sound | --no-sound]\n"
    "               [--watch FILE [--on-watch PROGRAM]] [--alert-again MINUTES]\n"
    "               [--country-file FILE] [--worked FILE]\n"
    "       zeq-mon [--help | --version]\n"
    "\n"
    "Watches a packet-radio TNC on a serial port and shows each new DX spot it\n"
    "hears as one line under a status line on an 80x25 screen, with an optional\n"
    "alert tone and optional logs. F10 ends it.\n"
    "\n"
    "Reads ZEQ-MON.CFG in the current directory (written by zeq-cfg) and appends\n"
    "to the log files named in its setup dialog; a plain name is a file in the\n"
    "current directory.\n"
    "\n"
    "Environment:\n"
    "  ZEQ_COM1, ZEQ_COM2  the devices for COM1 and COM2 (/dev/ttyS0 and\n"
    "                      /dev/ttyS1 when unset), or a TNC on the network or in\n"
    "                      KISS mode; man zeq-mon gives their forms.\n"
    "  ZEQ_KEEPALIVE       keepalive times of a TCP link to the TNC as\n"
    "                      IDLE,INTERVAL,COUNT (seconds; 60,10,6 when unset).\n"
    "  ZEQ_FEED            serve the shown spots as a DX-cluster telnet feed at\n"
    "                      [HOST:]PORT: 127.0.0.1 when HOST is left out, an IPv6\n"
    "                      address in brackets ([::1]:7300), localhost for both\n"
    "                      loopback addresses; unset, no feed.\n"
    "  ZEQ_FEED_LOGIN      seconds a feed client has to send its call (60 when\n"
    "                      unset).\n"
    "  ZEQ_SILENCE         without a terminal, seconds a TNC link may deliver\n"
    "                      nothing before it is told (600 when unset).\n"
    "  ZEQ_WEB             serve a band map of the shown spots to a web browser at\n"
    "                      [HOST:]PORT (as ZEQ_FEED); unset, no page.\n"
    "\n"
    "Options (the setup dialog's answers; with any of them it is not shown, and\n"
    "a question not answered is no log, or sound on):\n"
    "  --log-all FILE    log all incoming data from the TNC to FILE\n"
    "  --log-spots FILE  log the DX spots to FILE\n"
    "  --sound           sound an alert for each new spot\n"
    "  --no-sound        no sound\n"
    "  --help            show this text and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "The watch list (not answers of the dialog; man zeq-mon gives its form):\n"
    "  --watch FILE        only the spots that the rules in FILE name sound the\n"
    "                      alert, and they stand out\n"
    "  --on-watch PROGRAM  run PROGRAM (no shell, no arguments) for each watched\n"
    "                      spot, with its line on standard input\n"
    "  --alert-again MINUTES  a station alerts again on the same band only after\n"
    "                      MINUTES (10 when not given; 0: every new spot alerts)\n"
    "  --country-file FILE the country file (cty.dat or cty.csv) that places each\n"
    "                      call in its entity (/usr/share/hamradio-files/cty.dat)\n"
    "  --worked FILE       the station's ADIF log, followed as it grows, for the\n"
    "                      watch list's need rules\n"
    "\n"
    "Without a terminal (standard output a pipe, a file or the journal) the\n"
    "answers are needed: each new spot is then one line on standard output and\n"
    "the monitor's messages go to standard error; SIGTERM or SIGINT ends it,\n"
    "and SIGHUP reopens both logs by their names (for log rotation). A log that\n"
    "cannot be written, or a feed port in use, is then left out and tried again.\n"
    "\n"
    "The manual: man zeq-mon\n";

// The setup dialog's answers and the watch list's two options.
constexpr auto monitor_options = [] {
  std::array<zeq::KnownOption,
             std::size(zeq::monitor::setup_options) + std::size(zeq::monitor::watch_options)>
      all{};
  std::size_t n = 0;
  for (const zeq::KnownOption& option : zeq::monitor::setup_options) all[n++] = option;
  for (const zeq::KnownOption& option : zeq::monitor::watch_options) all[n++] = option;
  return all;
}();

// A name as the monitor's lines give it: without a terminal they go to a
// journal, where the directory the monitor runs in is not at hand, so a
// relative name is made whole.
std::string name_for_lines(const std::string& name, bool headless) {
  if (!headless || name.starts_with('/')) return name;
  std::error_code no_directory;
  const std::filesystem::path directory = std::filesystem::current_path(no_directory);
  return no_directory ? name : (directory / name).string();
}

// One line at the end when watched spots did not get their run of the
// program; nothing otherwise.
void tell_lost_runs(const zeq::SpotProgram& program, zeq::Platform& platform) {
  std::string parts;
  for (const auto& [count, what] : {std::pair{program.dropped(), " dropped with 16 waiting"},
                                    std::pair{program.failed(), " could not be started"},
                                    std::pair{program.waiting(), " still waiting at the end"}}) {
    if (count > 0) parts += (parts.empty() ? " " : ", ") + std::to_string(count) + what;
  }
  if (parts.empty()) return;
  platform.console().say(
      "zeq-mon: the --on-watch program did not run for every watched spot:" + parts,
      zeq::Console::Said::after_screen);
}

}  // namespace

int main(int argc, char** argv) {
  zeq::open_missing_standard_descriptors();
  zeq::let_file_size_limit_fail_writes();
  zeq::CommandLine line = zeq::read_command_line(argc, argv, "zeq-mon", usage, monitor_options);
  if (line.status) return *line.status;
  const zeq::monitor::WatchAnswers watch = zeq::monitor::take_watch_options(line.options);
  if (!watch.refusal.empty()) return zeq::refuse_command_line("zeq-mon", watch.refusal);
  const zeq::monitor::SetupAnswers answers =
      zeq::monitor::read_setup_answers(line.options, zeq::locale_charset());
  if (!answers.refusal.empty()) return zeq::refuse_command_line("zeq-mon", answers.refusal);
  if (!answers.options && !zeq::Platform::terminal_available()) {
    // No one could answer the dialog.
    return zeq::refuse_command_line(
        "zeq-mon",
        "without a terminal the setup dialog cannot be asked; give its answers as "
        "--log-all FILE, --log-spots FILE, --sound or --no-sound");
  }
  // The watch list is read, and the program looked at, before the terminal
  // is taken: a fault is the error's line and status 2. Later faults of the
  // file are told through the platform, once there is one.
  const bool headless = !zeq::Platform::terminal_available();
  zeq::Platform* teller = nullptr;
  const auto tell = [&teller](const std::string& complaint) {
    if (teller) teller->console().say(complaint, zeq::Console::Said::after_screen);
  };
  std::optional<zeq::WatchFile> watch_list;
  std::optional<zeq::CountryFile> country;
  zeq::WorkedLog worked;
  std::optional<zeq::WorkedFile> worked_file;
  try {
    // A rule of an entity, a continent or a need, and the log, need the
    // country file: then one that cannot be read refuses the start. Else
    // the default one is read when it is there, for the program's
    // variables, sh/dxcc and the band-map page's countries; a monitor with
    // neither a watch list, a feed nor a page does without its megabyte.
    const std::string watch_path = name_for_lines(watch.watch_file, headless);
    const bool rules_need_it =
        !watch.watch_file.empty() && zeq::WatchFile(watch_path, tell).list().needs_country_file();
    const std::string country_path = watch.country_file.empty()
                                         ? std::string(zeq::default_country_file)
                                         : name_for_lines(watch.country_file, headless);
    const char* feed_setting = std::getenv("ZEQ_FEED");
    const char* web_setting = std::getenv("ZEQ_WEB");
    if (rules_need_it || !watch.worked_file.empty() || !watch.country_file.empty()) {
      country.emplace(zeq::load_country_file(country_path));
    } else if (!watch.watch_file.empty() || (feed_setting && *feed_setting) ||
               (web_setting && *web_setting)) {
      try {
        country.emplace(zeq::load_country_file(country_path));
      } catch (const zeq::Error&) {
        // Not needed: the spots are simply not placed.
      }
    }
    if (!watch.watch_file.empty()) {
      zeq::WatchContext context;
      if (country) {
        context.known_prefix = [&country](std::string_view prefix) {
          return country->entity_by_prefix(prefix).has_value();
        };
      }
      watch_list.emplace(watch_path, tell, zeq::WatchFile::check_interval, std::move(context));
    }
    if (!watch.worked_file.empty()) {
      zeq::WorkedFile::Events events;
      events.restart = [&worked] { worked.clear(); };
      events.take = [&worked, &country](const zeq::Qso& qso) {
        // The log's DXCC number names the entity where the file gives
        // numbers; else the call is placed.
        std::optional<std::size_t> entity;
        if (qso.dxcc > 0) entity = country->entity_by_dxcc(qso.dxcc);
        if (!entity) {
          if (const auto placed = country->place(qso.call)) entity = placed->entity;
        }
        if (entity) worked.add(*entity, qso.band, qso.mode, qso.confirmed);
      };
      events.tell = tell;
      worked_file.emplace(name_for_lines(watch.worked_file, headless), std::move(events));
    }
    if (!watch.on_watch.empty()) {
      zeq::SpotProgram::check(name_for_lines(watch.on_watch, headless));
    }
  } catch (const zeq::Error& error) {
    zeq::write_error_line(error, zeq::Program::monitor);
    return zeq::usage_error;
  }
  // $ZEQ_FEED is checked, and its socket made, before the terminal is taken.
  // Unattended, an address it cannot listen on yet is tried again while the
  // monitor runs: the feed is optional, the spots are not.
  std::unique_ptr<zeq::SpotFeed> feed;
  std::optional<zeq::SpotFeed::Request> feed_later;
  if (!zeq::SpotFeed::from_environment(feed, headless ? &feed_later : nullptr)) return 2;
  // So are $ZEQ_WEB and the page's socket, tried again in the same way.
  std::unique_ptr<zeq::WebServer> web;
  if (!zeq::WebServer::from_environment(web, headless)) return 2;
  auto platform = zeq::Platform::start(std::move(feed), answers.options.has_value());
  if (!platform) return 1;
  if (feed_later) platform->service().listen_later(std::move(*feed_later));
  if (web) {
    web->set_teller([p = platform.get()](std::string_view line) {
      p->console().say(line, zeq::Console::Said::journal);
    });
    platform->loop().add(*web);
  }
  zeq::monitor::Watching watching;
  watching.web = web.get();
  zeq::Platform* p = platform.get();
  // The monitor reads every spot's whole line, not only the part the serial
  // read gave it.
  platform->tnc().keep_spot_lines();
  zeq::AlertPacing pacing{std::chrono::minutes(watch.alert_again)};
  watching.pacing = &pacing;
  if (country) {
    watching.country = &*country;
    // sh/dxcc: a primary prefix names its entity, anything else is placed
    // as a call.
    const zeq::CountryFile& file = *country;
    platform->service().answer_dxcc(
        [&file](std::string_view call) -> std::optional<std::size_t> {
          if (const auto placed = file.place(call)) return placed->entity;
          return std::nullopt;
        },
        [&file](std::string_view what) -> std::optional<std::size_t> {
          if (const auto entity = file.entity_by_prefix(what)) return entity;
          if (const auto placed = file.place(what)) return placed->entity;
          return std::nullopt;
        });
  }
  if (worked_file) {
    teller = p;
    platform->loop().add(*worked_file);
    watching.log = &worked;
  }
  if (watch_list) {
    teller = p;
    // Neither may a log be opened on the watch list's file, nor the watch
    // list be read from a log's.
    platform->channels().keep_logs_off(watch_list->path());
    watch_list->keep_off_logs([p](int fd) { return p->channels().log_on(fd); });
    platform->loop().add(*watch_list);
    watching.list = &*watch_list;
  }
  // Its output goes to the journal without a terminal, and would break into
  // the screen with one.
  std::optional<zeq::SpotProgram> program;
  if (!watch.on_watch.empty()) {
    zeq::SpotProgram::Output output;
    if (headless) output = [p](std::string_view bytes) { return p->console().pass_output(bytes); };
    program.emplace(
        platform->loop(), name_for_lines(watch.on_watch, headless), std::move(output),
        [p](const std::string& line) { p->console().say(line, zeq::Console::Said::after_screen); });
    watching.program = &*program;
    // Ended at the program's end before anything else, while a signal that
    // comes meanwhile is only noted; its count of lost runs comes before the
    // error line.
    platform->service().at_program_end([&program, p] {
      program->stop();
      tell_lost_runs(*program, *p);
    });
  }
  // Unattended, a TNC that is not there yet is waited for: a service starts
  // before Dire Wolf listens as often as after.
  const auto first = platform->console().has_screen() ? zeq::monitor::FirstOpen::fail
                                                      : zeq::monitor::FirstOpen::wait;
  // The one loop, until the monitor's sequence and the program's end are done.
  const int status =
      platform->run(zeq::monitor::run_monitor(*platform, answers.options, first, watching));
  platform->service().at_program_end(nullptr);
  program.reset();
  if (watch_list) platform->loop().remove(*watch_list);
  if (worked_file) platform->loop().remove(*worked_file);
  if (web) {
    platform->loop().remove(*web);
    web.reset();
  }
  return status;
}
