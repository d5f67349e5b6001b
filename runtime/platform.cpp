// The machine both programs run on: its pieces put together, and the one
// loop at the top that runs the program's sequence. See platform.h for the
// contract.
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

#include "locale_charset.h"
#include "text.h"

namespace zeq {

namespace {

// The program's fault that run() was given: told on standard error, and it
// ends the program as the loop's own refusal does.
[[noreturn]] void loop_fault(const char* what) {
  std::fprintf(stderr, "zeq: %s\n", what);
  std::abort();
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
// Only the player's thread notifies it, so it is left out of the poll
// until the first note starts that thread (most runs never play one).
class Platform::ToneWakeup : public Source {
 public:
  explicit ToneWakeup(Platform& p) : p_(p) {}
  int poll_fd(bool) const override {
    return p_.tones_ && p_.tones_->player_running() ? p_.wakeup_.fd() : -1;
  }
  short poll_events() const override { return POLLIN; }
  void on_ready(short revents, Clock::time_point) override {
    if (!(revents & POLLIN)) return;
    p_.wakeup_.drain();
    p_.device_->ring_bells();
    // A note has finished: the bells printed meanwhile take its room.
    if (p_.tones_) p_.tones_->push_bells();
  }

 private:
  Platform& p_;
};

// A descriptor that a step of the device code awaits.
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
  if (without_screen && !Terminal::available()) {
    if (!platform->terminal_.watch_signals()) {
      platform->ended_ = true;
      const char* why = std::strerror(errno);  // before anything else may set errno
      std::fprintf(stderr, "%s: cannot watch for signals: %s\n",
                   shown_value(program_invocation_short_name).c_str(), why);
      return nullptr;
    }
    platform->charset_ = locale_charset();
    platform->device_ = std::make_unique<LineConsole>(platform->terminal_, platform->charset_);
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
    platform->device_ = std::make_unique<ScreenConsole>(platform->terminal_, platform->charset_);
  }
  platform->assemble(std::move(feed));
  return platform;
}

void Platform::assemble(std::unique_ptr<SpotFeed> feed) {
  std::unique_ptr<ToneSink> sink = alsa_sink();
  auto* screen = dynamic_cast<ScreenConsole*>(device_.get());
  if (!sink && !screen) {
    // No audio device and no terminal: the notes are still timed; nothing rings.
    sink = silent_sink([] {});
  } else if (!sink) {
    // No audio device: the notes are still timed, and each rings the terminal.
    // The bell byte joins the screen's queue from the program's thread, so
    // it neither waits for a stalled terminal nor splits a frame's bytes.
    ThreadWakeup& wakeup = wakeup_;
    sink = silent_sink([screen, &wakeup] {
      screen->ring();
      wakeup.notify();
    });
  }
  // The player's thread starts with the first note: a run without sound
  // and without bells never has one.
  tones_ = std::make_unique<Tones>(std::move(sink), wakeup_);
  keyboard_ = std::make_unique<Keyboard>(screen ? terminal_.input_fd() : -1, charset_, *tones_);
  awaits_.watch_hang_up(*keyboard_);
  console_.emplace(*device_, *keyboard_, *tones_, awaits_);
  sound_.emplace(*tones_, *keyboard_, awaits_);
  service_ = std::make_unique<Service>(loop_, *console_, std::move(feed),
                                       [this] { return tnc_ ? tnc_->link() : nullptr; });
  tnc_ = std::make_unique<TncChannel>(loop_, table_, *service_, *console_, *this);
  channels_ =
      std::make_unique<Channels>(table_, *tnc_, *console_, *service_, awaits_, *this, charset_);

  const auto add = [this](std::unique_ptr<Source> source) {
    loop_.add(*source);
    sources_.push_back(std::move(source));
  };
  if (screen) loop_.add(*keyboard_);
  add(std::make_unique<SignalPipe>(*this));
  add(std::make_unique<ToneWakeup>(*this));
  for (Source* source : device_->sources()) loop_.add(*source);
}

Platform::~Platform() {
  close_down();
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
    // The sequence is suspended in exactly one await.
    Awaits::Await* await = awaits_.waiting();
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
    channels_->reopen_logs();
  }
}

void Platform::take_signals() {
  for (SignalEvent event; (event = terminal_.take_signal()) != SignalEvent::none;) {
    if (event == SignalEvent::brk || (event == SignalEvent::hangup && device_->has_screen())) {
      // With a terminal SIGHUP says it has hung up: the program ends.
      awaits_.note_break();
    } else if (event == SignalEvent::hangup) {
      reopen_noted_ = true;
    } else {
      device_->signal(event);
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
  co_await awaits_.until([&] { return (ready && ready->ready) || (stop && stop()); }, deadline);
  co_return ready && ready->ready;
}

// ---------------------------------------------------------------------------
// Program end

Task<int> Platform::end(int status) {
  if (ended_) co_return status;
  ended_ = true;
  // First, with every handler in place: whatever signals come now are only
  // noted, so nothing the program started outlives it.
  service_->run_end_step();
  // Queued notes play out, the printed bells among them; Break while they
  // do ends the wait.
  co_await awaits_.until([this] { return tones_->played_out(); }, Clock::time_point::max(),
                         Awaits::OnBreak::end_wait);
  close_channels();
  // What the console was sent goes out, and it hands the terminal back; a
  // reader that takes nothing holds that up for leave_wait at most. The
  // console's last lines and the error line after them share one wait.
  device_->leave();
  const Clock::time_point leave_by = Clock::now() + leave_wait;
  co_await awaits_.until([this] { return device_->left(); }, leave_by, Awaits::OnBreak::ignore);
  leave_by_ = device_->finish(leave_by);
  co_return status;
}

void Platform::close_channels() {
  channels_->close_down();
  tones_->close();
  service_->close();
}

void Platform::close_down() {
  if (ended_) return;
  ended_ = true;
  service_->run_end_step();
  close_channels();
  device_->leave();
  leave_by_ = device_->finish(Clock::now());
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
      device_->has_screen() ? std::string() : std::filesystem::current_path(no_directory).string(),
      leave_by_);
  co_return code;
}

Task<int> Platform::report(const Error& error, Program program) {
  // Prints never wait, so a Break meanwhile is the end's to see: the
  // report ends with the error's status all the same.
  console_->line_end();
  console_->print("Error");
  console_->print_number(reported_code(error.code()));
  console_->print(" at pgm-ctr:");
  console_->print_number(error.location());
  co_return co_await end_after(error, program);
}

}  // namespace zeq
