// The machine both programs run on: console, keyboard, channels, tones and
// delays, and the one loop at the top that runs the program's sequence. See
// platform.h for the contract.
#include "platform.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "cp437.h"
#include "locale_charset.h"
#include "text.h"
#include "ticks.h"
#include "wait_report.h"

namespace zeq {

namespace {

constexpr std::size_t max_line = 255;

// The program's fault that run() was given: told on standard error, and it
// ends the program as the loop's own refusal does.
[[noreturn]] void loop_fault(const char* what) {
  std::fprintf(stderr, "zeq: %s\n", what);
  std::abort();
}

// Awaits `step`; an Error out of it is about `subject` (which must outlive
// the await) unless it names its own: with_subject for a step that awaits.
template <class T>
Task<T> about(const Subject& subject, Task<T> step) {
  try {
    co_return co_await std::move(step);
  } catch (Error& error) {
    error.about(subject);
    throw;
  }
}

// Where the terminal is left if the program dies of a signal: attributes and
// scroll region reset, cursor shown on the bottom row.
std::string crash_goodbye(TermSize size) {
  return "\x1b[r\x1b[0m\x1b[?25h\x1b[" + std::to_string(std::max(1, size.rows)) + ";1H\r\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// The loop's sources

// The self-pipe of the signal handlers: Break, resize, suspend and resume.
class Platform::SignalPipe : public Source {
 public:
  explicit SignalPipe(Platform& p) : p_(p) {}
  int poll_fd(bool) const override { return p_.terminal_.signal_fd(); }
  short poll_events() const override { return POLLIN; }
  void on_ready(short revents, Clock::time_point) override {
    if (revents & POLLIN) p_.take_signals();
  }

 private:
  Platform& p_;
};

// The tone player's wake-up: a note has finished, or the silent sink rang.
class Platform::ToneWakeup : public Source {
 public:
  explicit ToneWakeup(Platform& p) : p_(p) {}
  int poll_fd(bool) const override { return p_.wakeup_.fd(); }
  short poll_events() const override { return POLLIN; }
  void on_ready(short revents, Clock::time_point) override {
    if (!(revents & POLLIN)) return;
    p_.wakeup_.drain();
    p_.console_->ring_bells();
    // A note has finished: the bells printed meanwhile take its room.
    if (p_.tones_) p_.tones_->push_bells();
  }

 private:
  Platform& p_;
};

// The spot feed's listener and clients.
class Platform::FeedSockets : public Source {
 public:
  explicit FeedSockets(SpotFeed& feed) : feed_(feed) {}
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  void poll_fds(bool, std::vector<pollfd>& into) const override {
    pollfd fds[SpotFeed::max_fds];
    const std::size_t count = feed_.poll_fds(fds);
    into.insert(into.end(), fds, fds + count);
  }
  std::optional<Clock::time_point> deadline(bool) const override { return feed_.deadline(); }
  void on_ready(short, Clock::time_point) override {}
  void on_ready(std::span<const pollfd> ready, Clock::time_point now) override {
    feed_.service(ready.data(), ready.size(), now);
  }

 private:
  SpotFeed& feed_;
};

// The next try to listen for a feed that could not listen yet.
class Platform::FeedRetry : public Source {
 public:
  explicit FeedRetry(Platform& p) : p_(p) {}
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override {
    if (!p_.feed_request_) return std::nullopt;
    return p_.feed_next_try_;
  }
  void on_ready(short, Clock::time_point now) override {
    if (p_.feed_request_ && now >= p_.feed_next_try_) p_.try_feed(now);
  }

 private:
  Platform& p_;
};

// Without a screen: a link that has delivered nothing for a long time is
// told once, until it delivers again.
class Platform::SilenceWatch : public Source {
 public:
  explicit SilenceWatch(Platform& p) : p_(p) {}
  int poll_fd(bool) const override { return -1; }
  short poll_events() const override { return 0; }
  std::optional<Clock::time_point> deadline(bool) const override {
    const TncLink* link = p_.tnc_.link();
    if (!link || link->released()) return std::nullopt;
    const Clock::time_point delivered = link->delivered_at();
    if (p_.silence_told_ == delivered) return std::nullopt;
    return delivered + p_.silence_after_;
  }
  void on_ready(short, Clock::time_point now) override {
    const std::optional<Clock::time_point> due = deadline(true);
    if (!due || now < *due) return;
    const TncLink& link = *p_.tnc_.link();
    p_.silence_told_ = link.delivered_at();
    p_.say(silent_link_line(p_.link_subject(link.port()), link.kiss_link(), p_.silence_after_),
           Said::journal);
  }

 private:
  Platform& p_;
};

// A descriptor that a step of the device code waits for.
class Platform::ReadySource : public Source {
 public:
  ReadySource(int fd, short events) : fd_(fd), events_(events) {}
  int poll_fd(bool) const override { return fd_; }
  short poll_events() const override { return events_; }
  void on_ready(short revents, Clock::time_point) override {
    if (revents != 0) ready = true;
  }
  bool ready = false;

 private:
  int fd_;
  short events_;
};

bool Platform::terminal_available() {
  return Terminal::available();
}

std::unique_ptr<Platform> Platform::start(std::unique_ptr<SpotFeed> feed, bool without_screen) {
  std::unique_ptr<Platform> platform(new Platform());
  platform->feed_ = std::move(feed);
  if (without_screen && !Terminal::available()) {
    if (!platform->terminal_.watch_signals()) {
      platform->ended_ = true;
      const char* why = std::strerror(errno);  // before anything else may set errno
      std::fprintf(stderr, "%s: cannot watch for signals: %s\n",
                   shown_value(program_invocation_short_name).c_str(), why);
      return nullptr;
    }
    platform->charset_ = locale_charset();
    platform->console_ = std::make_unique<LineConsole>(platform->terminal_, platform->charset_);
    // Standard input is never read: no key, no F10, and its end is no Break.
  } else {
    if (!platform->terminal_.open()) {
      platform->ended_ = true;
      std::fprintf(stderr, "%s: standard input and output must be a terminal\n",
                   shown_value(program_invocation_short_name).c_str());
      return nullptr;
    }
    // Chosen once: a terminal in an 8-bit set gets only bytes it shows as glyphs.
    platform->charset_ = locale_charset();
    platform->terminal_.set_crash_goodbye(crash_goodbye(platform->terminal_.size()));
    platform->console_ = std::make_unique<ScreenConsole>(platform->terminal_, platform->charset_);
  }
  std::unique_ptr<ToneSink> sink = alsa_sink();
  auto* screen = dynamic_cast<ScreenConsole*>(platform->console_.get());
  if (!sink && !screen) {
    // No audio device and no terminal: the notes are still timed; nothing rings.
    sink = silent_sink([] {});
  } else if (!sink) {
    // No audio device: the notes are still timed, and each rings the terminal.
    // The bell byte joins the screen's queue from the program's thread, so
    // it neither waits for a stalled terminal nor splits a frame's bytes.
    ThreadWakeup& wakeup = platform->wakeup_;
    sink = silent_sink([screen, &wakeup] {
      screen->ring();
      wakeup.notify();
    });
  }
  // The player's thread starts with the first note: a run without sound
  // and without bells never has one.
  platform->tones_ = std::make_unique<Tones>(std::move(sink), platform->wakeup_);
  Platform& p = *platform;
  p.keyboard_ =
      std::make_unique<Keyboard>(screen ? p.terminal_.input_fd() : -1, p.charset_, *p.tones_);
  const auto add = [&p](std::unique_ptr<Source> source) {
    p.loop_.add(*source);
    p.sources_.push_back(std::move(source));
  };
  if (screen) p.loop_.add(*p.keyboard_);
  add(std::make_unique<SignalPipe>(p));
  add(std::make_unique<ToneWakeup>(p));
  for (Source* source : p.console_->sources()) p.loop_.add(*source);
  if (p.feed_) {
    add(std::make_unique<FeedSockets>(*p.feed_));
    p.feed_sockets_ = p.sources_.back().get();
  }
  if (!screen) {
    p.silence_after_ = silence_time_setting(std::getenv("ZEQ_SILENCE"));
    add(std::make_unique<SilenceWatch>(p));
  }
  if (p.notify_.enabled()) p.loop_.add(p.notify_);
  return platform;
}

Platform::~Platform() {
  close_down();
}

namespace {

std::string feed_wait_line(const SpotFeed::Request& request, std::string_view why,
                           std::chrono::seconds next_try) {
  // The value and the host it names are shown escaped, as at a refusal.
  return std::string(program_name(Program::monitor)) +
         ": ZEQ_FEED=" + shown_value(request.setting) + ": " + shown_value(why) +
         "; the monitor goes on without the spot feed, next try in " +
         std::to_string(next_try.count()) + " s";
}

}  // namespace

void Platform::listen_later(SpotFeed::Request request) {
  if (feed_ || ended_) return;
  feed_tries_ = 0;
  feed_next_try_ = Clock::now() + retry_pause(feed_tries_);
  feed_told_ = request.first_failure;
  say(feed_wait_line(request, feed_told_, retry_pause(feed_tries_)), Said::journal);
  feed_request_ = std::move(request);
  auto retry = std::make_unique<FeedRetry>(*this);
  loop_.add(*retry);
  sources_.push_back(std::move(retry));
}

void Platform::answer_dxcc(std::function<std::optional<std::size_t>(std::string_view)> place,
                           FeedEntityFinder find) {
  dxcc_place_ = std::move(place);
  dxcc_find_ = std::move(find);
  if (feed_) feed_->answer_dxcc(dxcc_place_, dxcc_find_);
}

void Platform::try_feed(Clock::time_point now) {
  const SpotFeed::Request& request = *feed_request_;
  std::string why;
  std::unique_ptr<SpotFeed> feed = SpotFeed::listen(request.address, why, request.login_time);
  if (!feed) {
    ++feed_tries_;
    feed_next_try_ = now + retry_pause(feed_tries_);
    // A reason told already is not told again at each try.
    if (why != feed_told_) {
      feed_told_ = why;
      say(feed_wait_line(request, why, retry_pause(feed_tries_)), Said::journal);
    }
    return;
  }
  feed_ = std::move(feed);
  if (dxcc_place_) feed_->answer_dxcc(dxcc_place_, dxcc_find_);
  auto sockets = std::make_unique<FeedSockets>(*feed_);
  feed_sockets_ = sockets.get();
  loop_.add(*sockets);
  sources_.push_back(std::move(sockets));
  say(std::string(program_name(Program::monitor)) + ": ZEQ_FEED=" + shown_value(request.setting) +
          ": the spot feed listens on " + SpotFeed::address_text(request.address),
      Said::journal);
  feed_request_.reset();
}

// ---------------------------------------------------------------------------
// The loop at the top

namespace {

// The sequence, then the end: a Break that ended the sequence gives its
// status to the end, which the sequence may have reached itself already.
Task<int> sequence_then_end(Platform& platform, Task<int> sequence) {
  int status = 0;
  try {
    status = co_await std::move(sequence);
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  co_return co_await platform.end(status);
}

}  // namespace

int Platform::run(Task<int> sequence) {
  if (running_ || loop_.turning()) loop_fault("the loop was entered from inside itself");
  running_ = true;
  Task<int> whole = sequence_then_end(*this, std::move(sequence));
  whole.start();
  while (!whole.done()) {
    // The sequence is suspended in exactly one await of this platform.
    Await* await = waiting_;
    if (!await) loop_fault("the sequence waits for something the loop does not know");
    turn(await->deadline());
    if (await->due()) await->resume();
  }
  running_ = false;
  return whole.result();
}

void Platform::turn(Clock::time_point deadline) {
  // Drawing what changed is the console's before_sleep.
  loop_.run_once(deadline);
  if (reopen_noted_) {
    // Out of the loop's handlers, between two writes: every byte written
    // so far is in the old file, every byte after goes to the new one.
    reopen_noted_ = false;
    reopen_logs();
  }
}

void Platform::link_state(LinkState state) {
  service_status_.link = state;
  update_status();
}

void Platform::tell_link_reached(int channel) {
  say(reached_line(channels_.subject(channel)), Said::journal);
  link_state(LinkState::open);
}

void Platform::spot_seen() {
  ++service_status_.seen;
  update_status();
}

void Platform::spot_shown(std::string_view line) {
  ++service_status_.shown;
  service_status_.last = line;
  update_status();
}

void Platform::update_status() {
  if (notify_.enabled()) notify_.status(status_text(service_status_));
}

void Platform::reopen_logs() {
  notify_.reloading();
  struct Reloaded {
    ServiceNotify& notify;
    ~Reloaded() { notify.reloaded(); }
  } reloaded{notify_};
  channels_.each_log([&](int channel, DiskFile& file, const Subject& named) {
    Channels::LogState& log = channels_.log_state(channel, Where::current());
    try {
      with_subject(named, [&] { file.reopen(); });
      log.name_pending = false;
      // A new file starts with no cut line in it.
      if (log.failing) log.cut = false;
      say(program_line("SIGHUP: the log " + log_name(named) + " reopened"), Said::journal);
    } catch (const Error& error) {
      // Each later line tries the name again; until one opens it the log
      // goes on in the file it had, so nothing written is lost.
      log.name_pending = true;
      say(error_line(Program::monitor, reported_code(error.code()), whole_path(error.subject()),
                     error.cause()) +
              "; the log goes on in the file it had",
          Said::journal);
    }
  });
}

Subject Platform::whole_path(const Subject& subject) {
  // Only the monitor runs without a screen; the journal wants the whole path.
  std::error_code no_directory;
  return in_directory(subject, std::filesystem::current_path(no_directory).string());
}

std::string Platform::log_name(const Subject& subject) {
  return error_name(whole_path(subject).name);
}

std::string Platform::program_line(std::string_view words) {
  return std::string(program_name(Program::monitor)) + ": " + std::string(words);
}

bool Platform::optional_log(const DiskFile& file) const {
  return !has_screen() && file.mode() == FileMode::append;
}

Task<> Platform::start_log_line(int channel, DiskFile& file, Channels::LogState& log) {
  log.dropping = false;
  log.line_reached = false;
  const Subject& named = channels_.subject(channel);
  if (log.name_pending) {
    try {
      with_subject(named, [&] { file.reopen(); });
      log.name_pending = false;
      log.cut = false;
      say(program_line("the log " + log_name(named) + " reopened, later than its SIGHUP"),
          Said::journal);
    } catch (const Error&) {
      // Told at the SIGHUP; the file it had takes the line.
    }
  }
  if (log.failing && log.cut) {
    // The dropped line's part in the file is ended, so the next line stands
    // on a line of its own.
    bool ended = false;
    try {
      co_await put(file, "\r\n", Where::current());
      ended = true;
    } catch (const Error&) {
      log.dropping = true;
    }
    if (ended) log.cut = false;
  }
}

Task<> Platform::write_log(int channel, DiskFile& file, std::string_view bytes, bool ends_line,
                           Where where) {
  Channels::LogState& log = channels_.log_state(channel, where);
  if (!log.mid_line) co_await start_log_line(channel, file, log);
  log.mid_line = !ends_line;
  std::optional<Error> failure;
  if (!log.dropping) {
    try {
      co_await put(file, bytes, where);
      if (!bytes.empty()) log.line_reached = true;
    } catch (const Error& failed) {
      failure.emplace(failed);
    }
  }
  if (failure) {
    const Error& failed = *failure;
    {
      log.dropping = true;
      log.cut = log.line_reached || file.last_written() > 0;
      if (!log.failing) {
        log.failing = true;
        log.lost = 0;
        Error error = failed;
        error.about(channels_.subject(channel));
        say(error_line(Program::monitor, reported_code(error.code()), whole_path(error.subject()),
                       error.cause()) +
                "; the monitor goes on without this log, and tries it again with each line",
            Said::journal);
      }
    }
  }
  if (!ends_line) co_return;
  if (log.dropping) {
    ++log.lost;
  } else if (log.failing) {
    log.failing = false;
    const std::string lost =
        log.lost == 1 ? "1 line was" : std::to_string(log.lost) + " lines were";
    say(program_line("the log " + log_name(channels_.subject(channel)) + " is written again; " +
                     lost + " lost meanwhile"),
        Said::journal);
    log.lost = 0;
  }
}

void Platform::take_signals() {
  for (SignalEvent event; (event = terminal_.take_signal()) != SignalEvent::none;) {
    if (event == SignalEvent::brk || (event == SignalEvent::hangup && has_screen())) {
      // With a terminal SIGHUP says it has hung up: the program ends.
      break_noted_ = true;
    } else if (event == SignalEvent::hangup) {
      reopen_noted_ = true;
    } else {
      console_->signal(event);
    }
  }
}

Task<bool> Platform::wait(int fd, short events, Clock::time_point deadline,
                          const std::function<bool()>& stop) {
  std::optional<ReadySource> ready;
  if (fd >= 0) {
    ready.emplace(fd, events);
    loop_.add(*ready);
  }
  // The descriptor leaves the loop with the await, however it ends.
  struct Leave {
    EventLoop& loop;
    std::optional<ReadySource>& ready;
    ~Leave() {
      if (ready) loop.remove(*ready);
    }
  } leave{loop_, ready};
  // Break ends the await (ProgramEnd), as it ends every other.
  co_await until([&] { return (ready && ready->ready) || (stop && stop()); }, deadline);
  co_return ready && ready->ready;
}

Task<> Platform::put(DiskFile& file, std::string_view bytes, Where where) {
  // Only a FIFO ever waits; a file or a device is written at once.
  if (file.waits()) {
    co_await file.write(bytes, *this, where);
  } else {
    file.write(bytes, where);
  }
}

// ---------------------------------------------------------------------------
// Console

void Platform::cls(Where) {
  console_->clear();
}

void Platform::locate(int row, int col, Where where) {
  console_->locate(row, col, where);
}

void Platform::show(std::string_view text, bool received, Intensity intensity) {
  tones_->ring(console_->print(text, received, intensity));
}

void Platform::print(std::string_view text, Where) {
  show(text, false);
}

void Platform::print_received(std::string_view text, Where) {
  show(text, true);
}

void Platform::print_received(std::string_view text, Intensity intensity, Where) {
  show(text, true, intensity);
}

void Platform::print_number(double value, Where) {
  console_->print_number(value);
}

void Platform::line_end(Where) {
  console_->line_end();
}

void Platform::print_line(std::string_view text, Where where) {
  print(text, where);
  line_end(where);
}

// ---------------------------------------------------------------------------
// Keyboard

std::string Platform::poll_key(Where) {
  // A program that asks for keys shows what it drew before, busy or not.
  console_->present();
  return keyboard_->take_key();
}

Task<std::string> Platform::wait_key(Where) {
  co_await until([this] { return keyboard_->has_key(); });
  co_return keyboard_->take_key();
}

Task<std::string> Platform::enter_line(std::string_view prompt, Where where) {
  print(prompt, where);
  console_->show_cursor(true);
  console_->frame_changed();
  std::string line;
  // Where the echo of each stored key began, so that erasing puts the screen
  // back as it was before the key, across row ends and scrolls.
  std::vector<Screen::Mark> echoes;
  const auto erase_back_to = [&](std::size_t keep) {
    console_->erase_since(echoes[keep]);
    echoes.resize(keep);
    line.resize(keep);
    console_->frame_changed();
  };
  for (;;) {
    const std::string key = co_await wait_key(where);
    if (key == "\r") break;
    if (key == "\x08" || key == std::string{'\0', static_cast<char>(scan::left)}) {
      if (!line.empty()) erase_back_to(line.size() - 1);
    } else if (key == "\x1b") {
      if (!line.empty()) erase_back_to(0);
    } else if (key.size() == 1 && line.size() < max_line) {
      echoes.push_back(console_->mark());
      line += key;
      // Echoed as typed text: a key that would home, clear or move the
      // cursor shows as its glyph, so the echo only ever moves forward and
      // can be taken back. LF and TAB act, BEL rings.
      show(key, true);
    }
  }
  console_->show_cursor(false);
  line_end(where);
  co_return line;
}

// ---------------------------------------------------------------------------
// Channels

namespace {

enum class Device { none, kybd, scrn, null, lpt1, lpt2, lpt3, com1, com2 };

Device device_of(std::string_view name) {
  static constexpr std::pair<std::string_view, Device> devices[] = {
      {"KYBD:", Device::kybd}, {"SCRN:", Device::scrn}, {"NULL:", Device::null},
      {"LPT1:", Device::lpt1}, {"LPT2:", Device::lpt2}, {"LPT3:", Device::lpt3},
      {"COM1:", Device::com1}, {"COM2:", Device::com2},
  };
  const std::string head = upper(name.substr(0, 5));
  for (const auto& [prefix, device] : devices) {
    if (head == prefix) return device;
  }
  return Device::none;
}

}  // namespace

Subject Platform::file_subject(std::string_view name) const {
  // The name as the file system has it; one the locale cannot write keeps
  // only its ASCII, so the message never carries bytes the terminal cannot show.
  std::optional<std::string> os_name = encode_name(name, charset_);
  if (!os_name) {
    os_name.emplace(name);
    for (char& c : *os_name) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  return Subject{Subject::Kind::file, std::move(*os_name)};
}

bool Platform::names_one_file(std::string_view a, std::string_view b) const {
  const std::optional<std::string> os_a = encode_name(a, charset_), os_b = encode_name(b, charset_);
  return os_a && os_b && zeq::names_one_file(*os_a, *os_b);
}

Subject Platform::link_subject(int port) const {
  return Subject{Subject::Kind::link, device_for_port(port), port};
}

Task<> Platform::open(int channel, std::string_view name, FileMode mode, Where where) {
  Subject named = file_subject(name);
  co_await about(named, open_named(channel, name, mode, where));
  // A device name that opened the TNC link keeps the link's subject.
  channels_.name(channel, std::move(named), true);
}

Task<> Platform::open_named(int channel, std::string_view name, FileMode mode, Where where) {
  Channels::Slot& slot = channels_.at(channel, where);
  if (!std::holds_alternative<std::monostate>(slot)) raise(err::already_open, where);
  if (name.empty()) raise(err::bad_name, where);
  switch (device_of(name)) {
    case Device::none: {
      // The program's names are code-page text; the file system takes the
      // locale's characters, and a name the locale cannot write is no name.
      const std::optional<std::string> os_name = encode_name(name, charset_);
      if (!os_name) raise(err::bad_name, where);
      // A file name that reaches the TNC's own device is that port, in use:
      // a log written there would go to the TNC.
      if (tnc_.link() && names_file_of(*os_name, tnc_.link()->link_fd())) {
        raise(err::already_open, where);
      }
      DiskFile file = co_await DiskFile::open(*os_name, mode, *this, where);
      // A log written into the watch list would feed it its own lines.
      for (const std::string& read : read_files_) {
        if (mode != FileMode::read && file.is_named(read)) {
          throw Error(err::already_open, where.line(), Cause{Cause::Kind::watch_list, read});
        }
      }
      // One file written through two channels would interleave their lines.
      if (channels_.written_elsewhere(file, mode)) raise(err::already_open, where);
      channels_.at(channel, where) = std::move(file);
      co_return;
    }
    case Device::kybd:
      if (mode != FileMode::read) raise(err::bad_mode, where);
      slot = Channels::Keyboard{};
      co_return;
    case Device::scrn:
      if (mode == FileMode::read) raise(err::bad_mode, where);
      slot = Channels::Screen{};
      co_return;
    case Device::null:
      slot = DiskFile::open("/dev/null", mode, where);
      co_return;
    case Device::lpt1:
    case Device::lpt2:
    case Device::lpt3: {
      if (mode == FileMode::read) raise(err::bad_mode, where);
      const int index = static_cast<int>(device_of(name)) - static_cast<int>(Device::lpt1);
      // A printer never waits: it takes the bytes or fails.
      try {
        slot = DiskFile::open("/dev/lp" + std::to_string(index), FileMode::append, where);
      } catch (const Error& error) {
        // A printer that is not there is an unavailable device, not a missing file.
        if (error.code() == err::file_not_found) raise(err::no_device, where);
        throw;
      }
      co_return;
    }
    case Device::com1:
    case Device::com2:
      co_await open_tnc_link(name, channel, where);
      co_return;
  }
}

Task<> Platform::open_tnc_link(std::string_view port_string, int channel, Where where) {
  Channels::Slot& slot = channels_.at(channel, where);
  if (!std::holds_alternative<std::monostate>(slot)) raise(err::already_open, where);
  // A port already in use is refused before its settings are looked at, so a
  // log named plainly "COM1:" while the TNC is on COM1 is 55, not a bad name.
  if (tnc_.link()) raise(err::already_open, where);
  const PortSettings settings =
      with_subject(Subject{Subject::Kind::port_string, std::string(port_string)},
                   [&] { return parse_port_string(port_string, where); });
  Subject link = link_subject(settings.port);
  service_status_.address = link.name;
  const std::function<bool()> f10 = f10_ends_step();
  co_await about(link, tnc_.open(settings, *this, f10, feed_ || feed_request_, where));
  channels_.at(channel, where) = Channels::TncLinkSlot{};
  channels_.name(channel, std::move(link));
}

Task<> Platform::write(int channel, std::string_view text, Where where) {
  co_await about(channels_.subject(channel), do_write(channel, text, where));
}

Task<> Platform::do_write(int channel, std::string_view text, Where where) {
  Channels::Slot& slot = channels_.at(channel, where);
  if (auto* file = std::get_if<DiskFile>(&slot)) {
    if (optional_log(*file)) {
      co_await write_log(channel, *file, text, false, where);
    } else {
      co_await put(*file, text, where);
    }
  } else if (std::holds_alternative<Channels::TncLinkSlot>(slot)) {
    co_await tnc_.usable(where).write(text, where);
  } else if (std::holds_alternative<Channels::Screen>(slot)) {
    // What the programs write to a file channel is received text (the logs
    // of what the TNC sent): on the screen it may not clear it or move the
    // cursor.
    print_received(text, where);
  } else if (std::holds_alternative<Channels::Keyboard>(slot)) {
    raise(err::bad_mode, where);
  } else {
    raise(err::not_open, where);
  }
}

Task<> Platform::write_line_end(int channel, Where where) {
  co_await about(channels_.subject(channel), do_write_line_end(channel, where));
}

Task<> Platform::do_write_line_end(int channel, Where where) {
  Channels::Slot& slot = channels_.at(channel, where);
  if (auto* file = std::get_if<DiskFile>(&slot)) {
    if (optional_log(*file)) {
      co_await write_log(channel, *file, "\r\n", true, where);
    } else {
      co_await put(*file, "\r\n", where);
    }
  } else if (std::holds_alternative<Channels::TncLinkSlot>(slot)) {
    co_await tnc_.usable(where).write("\r", where);
  } else if (std::holds_alternative<Channels::Screen>(slot)) {
    // A file channel's line end is CR LF on every device; on the screen each
    // of the two is a full line end, so a line written there leaves an empty
    // row after it.
    print("\r\n", where);
  } else if (std::holds_alternative<Channels::Keyboard>(slot)) {
    raise(err::bad_mode, where);
  } else {
    raise(err::not_open, where);
  }
}

Task<std::optional<std::string>> Platform::read_item(int channel, Where where) {
  const Subject& subject = channels_.subject(channel);
  Channels::Slot& slot = with_subject(subject, [&]() -> Channels::Slot& {
    Channels::Slot& found = channels_.at(channel, where);
    if (std::holds_alternative<Channels::Screen>(found)) raise(err::bad_mode, where);
    if (std::holds_alternative<std::monostate>(found)) raise(err::not_open, where);
    return found;
  });
  if (auto* file = std::get_if<DiskFile>(&slot)) {
    co_return with_subject(subject, [&] { return file->read_item(where); });
  }
  if (std::holds_alternative<Channels::TncLinkSlot>(slot)) {
    // F10 ends the wait for an item; a partial item stays in the reception.
    // A failure of the link (it is gone) is the await's.
    std::optional<std::string> item;
    co_await until([&] {
      return with_subject(subject, [&] {
        bool kind_hint = false;
        item = tnc_.read(feed_.get(), kind_hint, where);
        if (kind_hint) tell_link_kind();
        return item || keyboard_->f10_pending();
      });
    });
    co_return item;
  }
  // KYBD:, read as items of what is typed; the slot stays while the
  // sequence waits, for nothing else runs the sequence meanwhile.
  auto& keyboard = std::get<Channels::Keyboard>(slot);
  for (;;) {
    const std::string key = co_await wait_key(where);
    if (key.size() != 1) continue;
    ItemReader::Step step = keyboard.reader.feed(static_cast<unsigned char>(key[0]));
    if (step.item) {
      if (!step.consumed) keyboard.reader.feed(static_cast<unsigned char>(key[0]));
      co_return step.item;
    }
  }
}

Task<std::optional<std::string>> Platform::read_file_item(int channel, Where where) {
  const Subject& subject = channels_.subject(channel);
  DiskFile& file = with_subject(subject, [&]() -> DiskFile& {
    auto* found = std::get_if<DiskFile>(&channels_.at(channel, where));
    if (!found) raise(err::bad_mode, where);
    return *found;
  });
  // A FIFO's writer that has not written the item yet is awaited.
  if (!file.waits()) co_return with_subject(subject, [&] { return file.read_item(where); });
  co_return co_await about(subject, file.read_item(*this, where));
}

void Platform::lose_link(int channel, Where where) {
  if (std::holds_alternative<Channels::TncLinkSlot>(channels_.at(channel, where))) tnc_.drop();
}

std::optional<std::string> Platform::release_link(int channel, Where where) {
  if (!std::holds_alternative<Channels::TncLinkSlot>(channels_.at(channel, where))) {
    return std::nullopt;
  }
  return tnc_.release();
}

Task<> Platform::reopen_link(int channel, Where where) {
  if (!std::holds_alternative<Channels::TncLinkSlot>(channels_.at(channel, where))) {
    raise(err::not_open, where);
  }
  const std::function<bool()> f10 = f10_ends_step();
  co_await about(channels_.subject(channel), tnc_.reopen(*this, f10, where));
}

bool Platform::serve_spot(std::string_view item, std::function<void(const std::string&)> then) {
  return tnc_.serve_spot(item, std::move(then), feed_.get());
}

void Platform::serve_notice(std::string_view item) {
  tnc_.serve_notice(item, feed_.get());
}

void Platform::tell_link_kind() {
  // On standard error it is the program's line, named as every such line is.
  const TncLink& link = *tnc_.link();
  const std::string words = link_kind_words(link_subject(link.port()), link.kiss_link());
  say(has_screen() ? words : std::string(program_name(Program::monitor)) + ": " + words,
      Said::everywhere);
}

void Platform::say(std::string_view line, Said where) {
  if (has_screen() && where == Said::journal) return;
  if (has_screen() && where == Said::everywhere) {
    // The words hold no bell.
    console_->print(line, false, Intensity::normal);
    console_->line_end();
    return;
  }
  console_->tell(line);
}

std::optional<std::string> Platform::log_on(int fd) {
  std::optional<std::string> found;
  channels_.each_log([&](int, DiskFile& file, const Subject& subject) {
    if (found || !file.is_file_of(fd)) return;
    // Without a screen the name goes to a journal: whole.
    std::error_code no_directory;
    found = has_screen()
                ? subject.name
                : in_directory(subject, std::filesystem::current_path(no_directory).string()).name;
  });
  return found;
}

Task<bool> Platform::at_end(int channel, Where where) {
  const Subject& subject = channels_.subject(channel);
  DiskFile* file = with_subject(subject, [&]() -> DiskFile* {
    Channels::Slot& slot = channels_.at(channel, where);
    if (std::holds_alternative<std::monostate>(slot)) raise(err::not_open, where);
    if (std::holds_alternative<Channels::Screen>(slot)) raise(err::bad_mode, where);
    return std::get_if<DiskFile>(&slot);
  });
  if (!file) co_return false;
  // A FIFO's writer that has neither written more nor gone is awaited.
  if (!file->waits()) co_return with_subject(subject, [&] { return file->at_end(where); });
  co_return co_await about(subject, file->at_end(*this, where));
}

void Platform::close(int channel, Where where) {
  if (channels_.holds_tnc_link(channel)) tnc_.close();
  channels_.close(channel, where);
}

void Platform::close_all(Where where) {
  for (int channel = 1; channel <= max_channels; ++channel) close(channel, where);
}

// ---------------------------------------------------------------------------
// Tone and time

Task<> Platform::tone(double frequency, double ticks, Where where) {
  if (frequency < 37 || frequency > 32767 || ticks < 0 || ticks > 65535) {
    raise(err::bad_argument, where);
  }
  const Note note{frequency, tick_duration(ticks)};
  // A full queue takes the note once the one playing has finished, after
  // the bells printed before it.
  co_await until([&] { return tones_->try_play(note); });
}

Task<> Platform::delay(double seconds, Where where) {
  if (seconds < 0 || seconds > 86400) raise(err::bad_argument, where);
  const auto now = Clock::now();
  // F10 ends a delay.
  co_await until([this] { return keyboard_->f10_pending(); }, tones_->delay_end(seconds, now));
}

// ---------------------------------------------------------------------------
// Program end

Task<int> Platform::end(int status) {
  if (ended_) co_return status;
  ended_ = true;
  // First, with every handler in place: whatever signals come now are only
  // noted, so nothing the program started outlives it.
  run_end_step();
  // Queued notes play out, the printed bells among them; Break while they
  // do ends the wait.
  co_await until([this] { return tones_->played_out(); }, Clock::time_point::max(),
                 OnBreak::end_wait);
  close_channels();
  // What the console was sent goes out, and it hands the terminal back; a
  // reader that takes nothing holds that up for leave_wait at most. The
  // console's last lines and the error line after them share one wait.
  console_->leave();
  const Clock::time_point leave_by = Clock::now() + leave_wait;
  co_await until([this] { return console_->left(); }, leave_by, OnBreak::ignore);
  leave_by_ = console_->finish(leave_by);
  co_return status;
}

void Platform::close_channels() {
  // A replacement file that the program did not close itself is unfinished.
  channels_.drop_unfinished_replacements();
  try {
    close_all();
  } catch (const Error&) {
    // Nothing is left to report it to at program end.
  }
  tones_->close();
  if (feed_sockets_) loop_.remove(*feed_sockets_);
  feed_sockets_ = nullptr;
  feed_.reset();
  feed_request_.reset();
  notify_.stopping();
  loop_.remove(notify_);
}

void Platform::run_end_step() {
  if (!at_end_step_) return;
  const std::function<void()> step = std::move(at_end_step_);
  at_end_step_ = nullptr;
  step();
}

void Platform::close_down() {
  if (ended_) return;
  ended_ = true;
  run_end_step();
  close_channels();
  console_->leave();
  leave_by_ = console_->finish(Clock::now());
}

void write_error_line(const Error& error, Program program, std::string_view directory,
                      Clock::time_point deadline) {
  // One write, so that the line is never split by another writer's bytes.
  const std::string line = error_line(program, reported_code(error.code()),
                                      in_directory(error.subject(), directory), error.cause()) +
                           "\n";
  write_last_words(line, deadline);
}

Task<int> Platform::end_after(const Error& error, Program program) {
  const int code = reported_code(error.code());
  co_await end(code);
  // After the hand-back, so the line stands below the last screen and is the
  // last thing the program says.
  // Without a screen the line goes to a journal, where the directory the
  // program ran in is not at hand: a file is named by its whole path.
  std::error_code no_directory;
  write_error_line(
      error, program,
      has_screen() ? std::string() : std::filesystem::current_path(no_directory).string(),
      leave_by_);
  co_return code;
}

Task<int> Platform::report(const Error& error, Program program) {
  // Prints never wait, so a Break meanwhile is the end's to see: the
  // report ends with the error's status all the same.
  line_end();
  print("Error");
  print_number(reported_code(error.code()));
  print(" at pgm-ctr:");
  print_number(error.location());
  co_return co_await end_after(error, program);
}

}  // namespace zeq
