// The monitor's program flow, as one plain sequence of steps over the
// program's state: the configuration, the setup options, the status line and
// the spot handler's memory. Each step that waits is a co_await; the loop at
// the top (Platform::run) resumes it.
#include "monitor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "alert_pacing.h"
#include "keys.h"
#include "page_spot.h"
#include "spot_program.h"
#include "spot_report.h"
#include "text.h"
#include "wait_report.h"
#include "watch.h"
#include "watch_file.h"
#include "watch_list.h"
#include "web_server.h"
#include "worked_log.h"

namespace zeq::monitor {

namespace {

// The channel-4 configuration file as the reader's item source.
struct ConfigChannel {
  Platform& platform;
  Task<bool> at_end(Where where = Where::current()) {
    return platform.channels().at_end(channel::config, where);
  }
  Task<std::string> read_item(Where where = Where::current()) {
    std::optional<std::string> item =
        co_await platform.channels().read_item(channel::config, where);
    co_return item.value_or(std::string());
  }
};

// A single key, upper-cased (extended keys stay two bytes).
Task<std::string> answer(Platform& platform) {
  const std::string key = co_await platform.console().wait_key();
  co_return upper(key);
}

Task<int> exit_routine(Platform& platform) {
  platform.console().print_line("Exiting Zequel Monitor Mode");
  platform.channels().close_all();
  co_return co_await platform.end(0);
}

Task<int> error_handler(Platform& platform, const Error& error) {
  // A link lost where it is not waited out (during the start) ends the
  // program as the line error it is to the operator.
  const int code = reported_code(error.code());
  std::optional<Error> inner;
  try {
    if (code == err::already_open) platform.channels().close_all();
    const auto [first, second] = config_error_lines(code);
    if (!first.empty()) {
      platform.console().print_line(first);
      platform.console().print_line(second);
    }
    platform.console().print("Error number ");
    platform.console().print_number(code);
    platform.console().print(" at program counter ");
    platform.console().print_number(error.location());
    platform.console().line_end();
  } catch (const Error& failed) {
    inner.emplace(failed);
  }
  if (inner) co_return co_await platform.report(*inner, Program::monitor);
  // A failure is never reported as success: the code is the exit status.
  co_return co_await platform.end_after(error, Program::monitor);
}

}  // namespace

Task<MonitorConfig> load_configuration(Platform& platform) {
  co_await platform.channels().open(channel::config, config_file_name, FileMode::read);
  // The reader's and the checks' own codes concern the file as well.
  const Subject file{Subject::Kind::file, config_file_name};
  std::optional<MonitorConfig> config;
  try {
    ConfigChannel source{platform};
    config = co_await read_configuration(source);
    check_configuration(*config);
  } catch (Error& error) {
    error.about(file);
    throw;
  }
  co_return *config;
}

std::string port_string(const MonitorConfig& config) {
  const std::string digit = right(decimal_form(config.port), 1);
  const std::string rate = middle(decimal_form(config.baud), 2, max_text);
  return "COM" + digit + ":" + rate + ",n,8,1";
}

namespace {

void show_port_line(Platform& platform, const std::string& port) {
  platform.console().print("TNC is on ");
  platform.console().print(port);
  platform.console().line_end();
}

// The TNC type's commands with their waits. A TNC that restarted has
// forgotten them, so they are sent again whenever the link comes back.
Task<> initialise_tnc(Platform& platform, const MonitorConfig& config) {
  if (config.tnc_type == "A") {
    co_await platform.sound().delay(2);
    co_await platform.channels().write(channel::tnc, "\x03\x03\x03");
    co_await platform.sound().delay(2);
    for (const char* command : {"HEADERLN ON", "MON ON", "MCOM OFF"}) {
      co_await platform.channels().write(channel::tnc, command);
      co_await platform.channels().write_line_end(channel::tnc);
    }
  } else {
    co_await platform.sound().delay(1);
    co_await platform.channels().write(channel::tnc, "\x1bMIU");
    co_await platform.channels().write_line_end(channel::tnc);
  }
}

// A try to open the link failed with `error`, and the next comes after
// `next_try`: without a screen the journal hears why, when the reason is
// new or not told lately. A bad address (64) never gets better and is raised.
void tell_failed_try(Platform& platform, WaitReport& report, const Error& error,
                     std::chrono::seconds next_try) {
  if (error.code() == err::bad_name) throw error;
  if (const auto line = report.failed(error, Clock::now(), next_try)) {
    platform.console().say(*line, Console::Said::journal);
  }
}

// Tries `open` after each pause of the retry rules, counted by `tries`,
// until it succeeds; false when F10 came first. Each failure is told to
// `report`.
Task<bool> open_after_pauses(Platform& platform, int& tries, WaitReport& report,
                             const std::function<Task<>()>& open) {
  for (;; ++tries) {
    co_await platform.sound().delay(static_cast<double>(retry_pause(tries).count()));
    if (platform.console().f10_pending()) co_return false;
    std::optional<Error> failed;
    try {
      co_await open();
      co_return true;
    } catch (const Error& error) {
      failed.emplace(error);
    }
    tell_failed_try(platform, report, *failed, retry_pause(tries + 1));
  }
}

// The TNC reached (`state` up or back), as the port line says it.
void tell_reached(WebServer* web, PageLinkState state, const std::string& port) {
  if (web) web->link_state(state, "TNC is on " + port);
}

// Opens channel 1 at a start that waits for its TNC: a failed open is tried
// again by the retry rules until it succeeds.
Task<> open_waiting(Platform& platform, const std::string& port, WebServer* web) {
  const std::function<Task<>()> open = [&] { return platform.tnc().open(port, channel::tnc); };
  WaitReport report;
  std::optional<Error> failed;
  try {
    co_await open();
    platform.service().link_state(LinkState::open);
    platform.service().ready();
  } catch (const Error& error) {
    failed.emplace(error);
  }
  if (!failed) co_return;
  tell_failed_try(platform, report, *failed, retry_pause(0));
  // The wait is the service's work until the TNC is there.
  platform.service().link_state(LinkState::waiting);
  if (web) web->link_state(PageLinkState::waiting, "TNC on " + port + " not reached yet");
  platform.service().ready();
  int tries = 0;
  const bool reached = co_await open_after_pauses(platform, tries, report, open);
  if (reached) platform.tnc().tell_reached(channel::tnc);
}

}  // namespace

Task<> open_tnc_link(Platform& platform, const MonitorConfig& config, FirstOpen first,
                     WebServer* web) {
  const std::string port = port_string(config);
  show_port_line(platform, port);
  if (first == FirstOpen::wait) {
    co_await open_waiting(platform, port, web);
  } else {
    co_await platform.tnc().open(port, channel::tnc);
    platform.service().link_state(LinkState::open);
    platform.service().ready();
  }
  co_await initialise_tnc(platform, config);
  tell_reached(web, PageLinkState::up, port);
}

Task<> ride_out_lost_link(Platform& platform, const MonitorConfig& config,
                          const SetupOptions& options, int& tries, WebServer* web) {
  const std::string port = port_string(config);
  // What arrived of the line the loss cut off is kept in the all-data log
  // as it stands; it is not a line the TNC finished, so it is not shown.
  const std::optional<std::string> cut = platform.tnc().release(channel::tnc);
  if (cut && options.log_all) {
    co_await platform.channels().write(channel::all_log, *cut);
    co_await platform.channels().write_line_end(channel::all_log);
  }
  platform.console().print_line(lost_link_line);
  platform.service().link_state(LinkState::lost);
  // Told once for the loss: the returns that go again meanwhile change nothing.
  if (web && tries == 0) web->link_state(PageLinkState::lost, lost_link_line);
  WaitReport report;
  const std::function<Task<>()> reopen = [&] { return platform.tnc().reopen(channel::tnc); };
  const bool reopened = co_await open_after_pauses(platform, tries, report, reopen);
  if (!reopened) co_return;
  platform.tnc().tell_reached(channel::tnc);
  show_port_line(platform, port);
  try {
    co_await initialise_tnc(platform, config);
    tries = 0;
    tell_reached(web, PageLinkState::back, port);
  } catch (const Error& error) {
    // Gone again before it took its commands, or its handshake lines not
    // yet on (a TNC still starting up): a loss like any other. What it sent
    // meanwhile is read and handled before the loss is. A fault of the line
    // ends the program as it always has.
    if (error.code() != err::link_gone && error.code() != err::handshake_timeout) throw;
    platform.tnc().lose(channel::tnc);
    ++tries;
  }
}

std::string status_line(const SetupOptions& options) {
  // A name is shown, not obeyed: a control in it (typed, or given as an
  // option) can neither clear the screen nor end the line.
  std::string status;
  if (options.log_all) status = "ALL to " + shown_code_page_value(options.all_file);
  if (options.log_spots) status += "  DX to " + shown_code_page_value(options.spot_file);
  if (options.sound) status += "  AUDIO:ON";
  return status + "  ZEQ-MON v0.20; F10 to exit.";
}

Task<SetupOptions> run_setup_dialog(Platform& platform) {
  SetupOptions options;
  platform.console().cls();
  platform.console().print_line("Zequel (tm) Monitor program setup mode:");
  platform.console().print_line("");
  platform.console().print_line("Do you want to log all incoming data from the TNC? (N/y)");
  // Each awaited value is named before it is used: a co_await inside a
  // larger expression is where g++ 12 mishandles temporaries.
  const std::string log_all = co_await answer(platform);
  options.log_all = log_all == "Y";
  if (options.log_all) {
    platform.console().print_line("");
    const std::string typed =
        co_await platform.console().enter_line("File to log all incoming data to:");
    options.all_file = first_item(typed);
    co_await platform.channels().open(channel::all_log, options.all_file, FileMode::append);
  }
  platform.console().print_line("");
  platform.console().print_line("Do you want to log incoming DX spots? (N/y)");
  const std::string log_spots = co_await answer(platform);
  options.log_spots = log_spots == "Y";
  if (options.log_spots) {
    for (;;) {
      platform.console().print_line("");
      const std::string typed = co_await platform.console().enter_line("File to log DX spots to:");
      options.spot_file = first_item(typed);
      if (upper(options.spot_file) != upper(options.all_file) &&
          !(options.log_all &&
            platform.channels().names_one_file(options.spot_file, options.all_file))) {
        break;
      }
      platform.console().print("\a");
      platform.console().print_line("You can't log both TNC data and DX spots to the same file.");
      platform.console().print_line("Enter a different filename.");
    }
    co_await platform.channels().open(channel::spot_log, options.spot_file, FileMode::append);
  }
  platform.console().print_line("");
  platform.console().print("Do you want sound?  (Y/n)");
  const std::string sound = co_await answer(platform);
  options.sound = sound != "N";
  platform.console().cls();
  co_return options;
}

Task<SetupOptions> apply_setup_answers(Platform& platform, const SetupOptions& answers) {
  if (answers.log_all) {
    co_await platform.channels().open(channel::all_log, answers.all_file, FileMode::append);
  }
  if (answers.log_spots) {
    co_await platform.channels().open(channel::spot_log, answers.spot_file, FileMode::append);
  }
  platform.console().cls();
  co_return answers;
}

Task<> show_spot(Platform& platform, const SpotRecord& cut, const std::string& shown,
                 const SetupOptions& options, std::string_view line, const SpotReport* report,
                 const Watching& watching, Clock::time_point now) {
  platform.service().spot_shown(shown);
  // Without a list every spot alerts, a line that cannot be read too; with
  // one, only a readable spot that a rule matches.
  SpotPlace place;
  bool alert = !watching.list;
  if (report && watching.list) {
    place = place_spot(*report, watching.country);
    const WatchAnswer answer =
        watching.list->list().answer(watched_spot(*report, place, watching.log));
    alert = answer.watched;
    place.need = answer.need;
  }
  if (alert && report && watching.pacing) {
    const Band* band = band_of(report->frequency);
    alert = watching.pacing->alert(report->dx_call,
                                   band ? static_cast<int>(band - bands.data()) : -1, now);
  }
  if (options.sound && alert) co_await platform.sound().tone(1200, 10);
  if (watching.list && !platform.console().has_screen())
    platform.console().print_received(watch_mark(alert));
  // The line is text from the air: it may not move the cursor or clear the
  // screen (the status line on row 25 stays whatever arrives). A spot that
  // does not alert rings none of its BELs: they are blanks, as with sound
  // off; the log keeps them.
  const bool stands_out = watching.list && alert;
  const bool bells_blank = options.sound && !alert;
  const std::string quiet = bells_blank ? spot_line(cut, false) : std::string();
  platform.console().print_received(bells_blank ? quiet : shown,
                                    stands_out ? Intensity::high : Intensity::normal);
  platform.console().line_end();
  if (watching.program && watching.list && alert) {
    watching.program->submit(watch_run(line, *report, place));
  }
  if (watching.web) {
    // The page places every spot it can, watch list or not.
    if (report && !watching.list) place = place_spot(*report, watching.country);
    watching.web->show_spot(page_spot(cut, report, place, stands_out, line));
  }
  if (options.log_spots) {
    co_await platform.channels().write(channel::spot_log, shown);
    co_await platform.channels().write_line_end(channel::spot_log);
  }
}

namespace {

// A new spot waiting for the end of its received line: the screen shows it
// from its item, the rest of the monitor reads it whole.
struct PendingSpot {
  SpotRecord cut;
  std::string shown;
  std::string item;
  std::string line;      // the whole received line, once line_in
  bool line_in = false;  // the line's end has arrived
  SpotReport report;     // the whole line read, as show_pending reads it
  std::uint64_t serial = 0;
  // The line the rest of the monitor reads: the item when the whole one
  // will not come.
  const std::string& whole() const { return line_in ? line : item; }
};

// Past max_pending spots waiting (items of a line that never ends) the
// oldest is shown from its item, so the queue stays small.
constexpr std::size_t max_pending = 16;

// The spots waiting for their lines, oldest first, in slots whose strings
// keep their memory from spot to spot, so that a spot shown costs no
// allocation once they have grown. show_pending leaves at most max_pending,
// so one more always has a slot.
class PendingSpots {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const PendingSpot& front() const { return slots_[first_]; }
  // Gives back the slot push() took last.
  void drop_back() { --count_; }
  // A slot at the back for a new spot, its line not in yet.
  PendingSpot& push() {
    PendingSpot& spot = slots_[(first_ + count_) % slots_.size()];
    ++count_;
    spot.line_in = false;
    spot.serial = ++last_serial_;
    return spot;
  }
  // Takes the oldest off: the slot's strings change places with those of
  // the spot taken before, which stays valid until the next take.
  PendingSpot& take_front() {
    std::swap(taken_, slots_[first_]);
    first_ = (first_ + 1) % slots_.size();
    --count_;
    return taken_;
  }
  // The spot `serial` once its whole line has come; nothing when it was
  // shown already (from its item).
  void line_in(std::uint64_t serial, const std::string& line) {
    for (std::size_t k = 0; k < count_; ++k) {
      PendingSpot& spot = slots_[(first_ + k) % slots_.size()];
      if (spot.serial != serial) continue;
      spot.line.assign(line);
      spot.line_in = true;
      return;
    }
  }

 private:
  std::array<PendingSpot, max_pending + 1> slots_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::uint64_t last_serial_ = 0;
  PendingSpot taken_;
};

// Shows the pending spots whose lines are in, oldest first; with `all`, the
// rest too, each read from its item (a line the link's loss cut off, or the
// end, will not come).
Task<> show_pending(Platform& platform, PendingSpots& pending, const SetupOptions& options,
                    const Watching& watching, bool all = false) {
  while (!pending.empty() && (all || pending.front().line_in || pending.size() > max_pending)) {
    // Taken off first: a failing write leaves no spot to be shown twice.
    PendingSpot& spot = pending.take_front();
    const bool readable = read_spot_report(spot.whole(), spot.report);
    co_await show_spot(platform, spot.cut, spot.shown, options, spot.whole(),
                       readable ? &spot.report : nullptr, watching, Clock::now());
  }
}

}  // namespace

Task<int> run_monitor(Platform& platform, std::optional<SetupOptions> answers, FirstOpen first,
                      Watching watching) {
  platform.console().cls();
  platform.channels().close_all();
  std::optional<Error> failed;
  // Outside the try: the spots' takers (serve_spot) may name it until the
  // link is closed.
  PendingSpots pending;
  try {
    const MonitorConfig config = co_await load_configuration(platform);
    co_await open_tnc_link(platform, config, first, watching.web);
    platform.channels().close(channel::config);
    SetupOptions options;
    if (answers) {
      options = co_await apply_setup_answers(platform, *answers);
    } else {
      options = co_await run_setup_dialog(platform);
    }
    // Armed before the status line is drawn: once it says "F10 to exit", an
    // F10 pressed at once must not slip through as an ordinary key while the
    // line is still being printed.
    platform.console().arm_f10();
    // Without a screen there is no row 25 and no F10 to tell of.
    if (platform.console().has_screen()) {
      platform.console().locate(25, 1);
      platform.console().print(status_line(options));
      platform.console().line_end();
      platform.console().locate(1, 1);
    }
    SpotMemory memory;
    // The link's returns since it last took its commands: they set the pauses.
    int tries = 0;
    // Kept from item to item: the reader and this trade their memory.
    std::string item;
    for (;;) {
      // F10 is acted on here; the read returns early for it, so a silent TNC
      // never holds the exit up.
      if (platform.console().f10_pending()) {
        co_await show_pending(platform, pending, options, watching, true);
        break;
      }
      bool got = false;
      bool lost = false;
      try {
        got = co_await platform.channels().read_item(channel::tnc, item);
      } catch (const Error& error) {
        if (error.code() != err::link_gone) throw;
        lost = true;
      }
      if (lost) {
        co_await show_pending(platform, pending, options, watching, true);
        co_await ride_out_lost_link(platform, config, options, tries, watching.web);
        continue;
      }
      if (!got) {
        co_await show_pending(platform, pending, options, watching);
        continue;
      }
      if (options.log_all) {
        co_await platform.channels().write(channel::all_log, item);
        co_await platform.channels().write_line_end(channel::all_log);
      }
      if (item.starts_with("DX de")) {
        // A spot that repeats the one before is dropped; a new one is shown
        // once its whole line is in (at once, when the item ended it).
        platform.service().spot_seen();
        PendingSpot& spot = pending.push();
        if (next_spot_line(item, memory, options.sound, spot.shown)) {
          spot.cut = memory.previous;
          spot.item.assign(item);
          // A pointer and a number: the function holds them without an
          // allocation of its own.
          PendingSpots* spots = &pending;
          const std::uint64_t serial = spot.serial;
          if (!platform.tnc().serve_spot(item, [spots, serial](const std::string& whole) {
                spots->line_in(serial, whole);
              })) {
            spot.line_in = true;
            spot.line.assign(item);
          }
        } else {
          pending.drop_back();
        }
      } else if (is_node_notice(item)) {
        // Passed to the feed's clients only: the screen shows spots.
        platform.tnc().serve_notice(item);
      }
      co_await show_pending(platform, pending, options, watching);
    }
  } catch (const Error& error) {
    failed.emplace(error);
  }
  if (failed) co_return co_await error_handler(platform, *failed);
  co_return co_await exit_routine(platform);
}

}  // namespace zeq::monitor
