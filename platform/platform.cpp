// The machine both programs run on: console, keyboard, channels, tones and
// delays over one poll(2) wait. See platform.h for the contract.
#include "platform.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "cp437.h"
#include "locale_charset.h"
#include "text.h"
#include "ticks.h"

namespace zeq {

namespace {

constexpr std::size_t max_line = 255;
constexpr std::size_t max_typed_keys = 65536;

// How long leaving (and suspending) waits for a terminal that takes nothing,
// and, without a screen, for slow readers of standard output and error.
constexpr std::chrono::seconds leave_wait{1};

// Length of the bell note that a printed BEL queues.
constexpr Note bell_note{800.0, std::chrono::milliseconds(247)};

// Where the terminal is left if the program dies of a signal: attributes and
// scroll region reset, cursor shown on the bottom row.
std::string crash_goodbye(TermSize size) {
  return "\x1b[r\x1b[0m\x1b[?25h\x1b[" + std::to_string(std::max(1, size.rows)) + ";1H\r\n";
}

}  // namespace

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
    platform->plain_ = std::make_unique<PlainLines>(glyph_bytes(platform->charset_));
    platform->out_ = std::make_unique<LineOutput>(STDOUT_FILENO);
    platform->err_ = std::make_unique<LineOutput>(STDERR_FILENO);
    // Standard input is never read: no key, no F10, and its end is no Break.
    platform->input_closed_ = true;
  } else {
    if (!platform->terminal_.open()) {
      platform->ended_ = true;
      std::fprintf(stderr, "%s: standard input and output must be a terminal\n",
                   shown_value(program_invocation_short_name).c_str());
      return nullptr;
    }
    platform->size_ = platform->terminal_.size();
    // Chosen once: a terminal in an 8-bit set gets only bytes it shows as glyphs.
    platform->charset_ = locale_charset();
    platform->renderer_ = Renderer(glyph_bytes(platform->charset_));
    platform->keys_ = KeyDecoder(platform->charset_);
    platform->terminal_.set_crash_goodbye(crash_goodbye(platform->size_));
  }
  std::unique_ptr<ToneSink> sink = alsa_sink();
  if (!sink && platform->plain_) {
    // No audio device and no terminal: the notes are still timed; nothing rings.
    sink = silent_sink([] {});
  } else if (!sink) {
    // No audio device: the notes are still timed, and each rings the terminal.
    // The bell byte joins the screen's queue from the program's thread, so
    // it neither waits for a stalled terminal nor splits a frame's bytes.
    Platform* self = platform.get();
    sink = silent_sink([self] {
      self->rings_.fetch_add(1, std::memory_order_relaxed);
      self->waker_.notify();
    });
  }
  platform->tones_ = std::make_unique<ToneQueue>(std::move(sink), platform->waker_);
  if (!platform->plain_) {
    platform->screen_.clear();
    platform->redraw();
  }
  return platform;
}

Platform::~Platform() {
  end(0);
}

// ---------------------------------------------------------------------------
// The wait

bool Platform::pump(Clock::time_point deadline, int extra_fd, short extra_events) {
  // Slots without a descriptor hold -1, which poll(2) skips; the spot feed's
  // descriptors follow the fixed ones.
  constexpr std::size_t fixed_fds = 6;
  TerminalOutput& output = terminal_.output();
  // The link is read only by a wait that may block: the look for Break
  // between prints takes no bytes in, so the program reads the TNC as fast
  // as it handles the items and no faster, and a TNC on a pseudo-terminal or
  // a socket that sends faster is held back by its line rather than by the
  // buffer's limit.
  SerialPort* const link = deadline > Clock::now() ? serial_.get() : nullptr;
  // Two more at the end: standard output and error without a screen.
  pollfd fds[fixed_fds + SpotFeed::max_fds + 2] = {
      {terminal_.input_fd(), POLLIN, 0},
      {terminal_.signal_fd(), POLLIN, 0},
      {waker_.fd(), POLLIN, 0},
      {extra_fd, extra_events, 0},
      {-1, POLLOUT, 0},  // the terminal's output, set once present() has run
      {link ? link->poll_fd() : -1, POLLIN, 0},
  };
  const std::size_t feed_fds = feed_ ? feed_->poll_fds(fds + fixed_fds) : 0;
  nfds_t count = fixed_fds + feed_fds;
  // Without a screen, standard output and error while lines wait for room.
  const nfds_t outputs = count;
  if (plain_) {
    fds[count++] = out_->poll_entry();
    fds[count++] = err_->poll_entry();
  }
  if (input_closed_) fds[0].fd = -1;
  Clock::time_point until = deadline;
  if (auto key_deadline = keys_.deadline()) until = std::min(until, *key_deadline);
  // While bytes trickle in from the TNC, its descriptor is left out until
  // the gather ends; then it is read whether or not more came.
  std::optional<Clock::time_point> gather_end = link ? link->gather_end() : std::nullopt;
  if (gather_end) until = std::min(until, *gather_end);
  if (feed_) {
    if (auto feed_deadline = feed_->deadline()) until = std::min(until, *feed_deadline);
  }
  int timeout_ms = -1;
  if (until != Clock::time_point::max()) {
    const auto left = until - Clock::now();
    // Round up, so that a wait never ends before its deadline and loops.
    timeout_ms = left <= Clock::duration::zero()
                     ? 0
                     : static_cast<int>(std::min<long long>(
                           std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
  }
  // Whatever the program drew is on the terminal before it waits.
  if (timeout_ms != 0) present();
  if (output.pending()) fds[4].fd = output.fd();
  int ready = ::poll(fds, count, timeout_ms);
  if (ready < 0 && errno != EINTR) ready = 0;
  const auto now = Clock::now();
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    char bytes[4096];
    const ssize_t n = ::read(terminal_.input_fd(), bytes, sizeof bytes);
    if (n > 0) {
      keys_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), now);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The terminal has gone (a hang-up): that ends the program like Break.
      input_closed_ = true;
      break_noted_ = true;
    }
  }
  keys_.expire(now);
  take_keys();
  if (ready > 0 && (fds[1].revents & POLLIN)) {
    for (SignalEvent event; (event = terminal_.take_signal()) != SignalEvent::none;) {
      switch (event) {
        case SignalEvent::brk:
          break_noted_ = true;
          break;
        case SignalEvent::resize:
          if (plain_) break;
          size_ = terminal_.size();
          redraw();
          break;
        case SignalEvent::suspend:
          if (plain_) {
            terminal_.suspend("", Clock::now());
            break;
          }
          // What the terminal has not taken within leave_wait is lost to it;
          // the redraw after the resume puts the screen right.
          present();
          terminal_.suspend(renderer_.release(screen_.frame(), size_), Clock::now() + leave_wait);
          size_ = terminal_.size();
          redraw();
          break;
        case SignalEvent::resume:
          if (!plain_) redraw();
          break;
        case SignalEvent::none:
          break;
      }
    }
  }
  if (ready > 0 && (fds[2].revents & POLLIN)) {
    waker_.drain();
    ring_bells();
  }
  const bool extra_ready = extra_fd >= 0 && ready > 0 && fds[3].revents != 0;
  if (ready > 0 && fds[4].revents != 0) {
    output.write_some();
    // The terminal has taken everything: it gets what changed meanwhile.
    if (!output.pending()) present();
  }
  // POLLHUP or POLLERR with nothing to read: the read says which.
  if (link && ((ready > 0 && fds[5].fd >= 0 && fds[5].revents != 0) ||
               (gather_end && now >= *gather_end))) {
    link->receive(now);
  }
  if (feed_) feed_->service(fds + fixed_fds, feed_fds, now);
  if (plain_ && ready > 0) {
    out_->service(fds[outputs].revents);
    err_->service(fds[outputs + 1].revents);
  }
  return extra_ready;
}

void Platform::ring_bells() {
  // A terminal that takes nothing for long meets a few bells, not a pile.
  constexpr int max_rings = static_cast<int>(tone_queue_size);
  const int rings = std::min(rings_.exchange(0, std::memory_order_relaxed), max_rings);
  if (rings > 0) terminal_.output().send(std::string(static_cast<std::size_t>(rings), '\a'));
}

void Platform::take_keys() {
  // A typed character that the code page lacks is not taken: the bell says
  // so, at once. Queued without waiting (this runs inside the wait), so a
  // paste of many such characters rings as many as the queue holds.
  for (int bells = keys_.take_unmapped(); bells > 0 && tones_; --bells) tones_->try_push(bell_note);
  while (auto key = keys_.next()) {
    if (f10_armed_ && is_f10(*key)) {
      f10_pending_ = true;
    } else if (typed_.size() < max_typed_keys) {
      // Keys nobody reads (while monitoring) stop piling up at a bound far
      // above any burst a dialog or a paste brings.
      typed_.push_back(std::move(*key));
    }
  }
}

void Platform::check_break() {
  if (!ended_ && !break_noted_) pump(Clock::now(), -1, 0);
  if (break_noted_) throw ProgramEnd{0};
}

Woke Platform::wait(const WaitFor& what) {
  for (;;) {
    if (break_noted_) throw ProgramEnd{0};
    if (what.f10_ends && f10_pending_) return Woke::f10;
    if (Clock::now() >= what.deadline) return Woke::deadline;
    if (pump(what.deadline, what.fd, what.events)) return Woke::ready;
  }
}

// ---------------------------------------------------------------------------
// Console

void Platform::flush() {
  if (++unshown_ >= max_unshown_changes) present();
}

void Platform::present() {
  if (plain_) return;
  // The renderer's last frame is what the terminal has once the queue is
  // out; a diff computed before then would be against a frame it has not
  // got. So a terminal that takes nothing gets nothing more until it has
  // taken what it was sent, then one diff to the newest frame.
  if (terminal_.output().pending()) return;
  if (redraw_wanted_) {
    redraw_wanted_ = false;
    unshown_ = 0;
    terminal_.output().send(renderer_.redraw(screen_.frame(), size_));
    return;
  }
  if (unshown_ == 0) return;
  unshown_ = 0;
  const std::string bytes = renderer_.update(screen_.frame(), size_);
  if (!bytes.empty()) terminal_.output().send(bytes);
}

void Platform::redraw() {
  if (plain_) return;
  redraw_wanted_ = true;
  present();
}

void Platform::queue_bells() {
  for (int bells = screen_.take_bells(); bells > 0; --bells) push_note(bell_note);
}

void Platform::push_note(const Note& note) {
  while (!tones_->try_push(note)) {
    if (break_noted_) throw ProgramEnd{0};
    pump(Clock::time_point::max(), -1, 0);
  }
}

void Platform::cls(Where) {
  check_break();
  if (plain_) return;
  screen_.clear();
  flush();
}

void Platform::locate(int row, int col, Where where) {
  screen_.locate(row, col, where);
  flush();
}

void Platform::show(std::string_view text, bool received) {
  check_break();
  if (plain_) {
    plain_->print(text, received);
    write_plain_lines();
    for (int bells = plain_->take_bells(); bells > 0; --bells) push_note(bell_note);
    return;
  }
  if (received) {
    screen_.print_received(text);
  } else {
    screen_.print(text);
  }
  flush();
  queue_bells();
}

void Platform::print(std::string_view text, Where) {
  show(text, false);
}

void Platform::print_received(std::string_view text, Where) {
  show(text, true);
}

void Platform::print_number(double value, Where) {
  check_break();
  if (plain_) {
    plain_->print(number_text(value), false);
    return;
  }
  screen_.print_number(value);
  flush();
}

void Platform::line_end(Where) {
  check_break();
  if (plain_) {
    plain_->line_end();
    write_plain_lines();
    return;
  }
  screen_.line_end();
  flush();
}

void Platform::write_plain_lines() {
  for (const PlainLines::Line& line : plain_->take()) {
    (line.received ? out_ : err_)->write(line.text);
  }
}

void Platform::print_line(std::string_view text, Where where) {
  print(text, where);
  line_end(where);
}

// ---------------------------------------------------------------------------
// Keyboard

std::string Platform::poll_key(Where) {
  check_break();
  // A program that asks for keys shows what it drew before, busy or not.
  present();
  if (typed_.empty()) return {};
  std::string key = std::move(typed_.front());
  typed_.pop_front();
  return key;
}

std::string Platform::wait_key(Where) {
  for (;;) {
    if (break_noted_) throw ProgramEnd{0};
    if (!typed_.empty()) {
      std::string key = std::move(typed_.front());
      typed_.pop_front();
      return key;
    }
    pump(Clock::time_point::max(), -1, 0);
  }
}

std::string Platform::enter_line(std::string_view prompt, Where where) {
  print(prompt, where);
  screen_.show_cursor(true);
  flush();
  std::string line;
  // Where the echo of each stored key began, so that erasing puts the screen
  // back as it was before the key, across row ends and scrolls.
  std::vector<Screen::Mark> echoes;
  const auto erase_back_to = [&](std::size_t keep) {
    check_break();
    screen_.erase_since(echoes[keep]);
    echoes.resize(keep);
    line.resize(keep);
    flush();
  };
  for (;;) {
    const std::string key = wait_key(where);
    if (key == "\r") break;
    if (key == "\x08" || key == std::string{'\0', static_cast<char>(scan::left)}) {
      if (!line.empty()) erase_back_to(line.size() - 1);
    } else if (key == "\x1b") {
      if (!line.empty()) erase_back_to(0);
    } else if (key.size() == 1 && line.size() < max_line) {
      echoes.push_back(screen_.mark());
      line += key;
      // Echoed as typed text: a key that would home, clear or move the
      // cursor shows as its glyph, so the echo only ever moves forward and
      // can be taken back. LF and TAB act, BEL rings.
      show(key, true);
    }
  }
  screen_.show_cursor(false);
  line_end(where);
  return line;
}

// ---------------------------------------------------------------------------
// Channels

const Subject& Platform::channel_subject(int channel) const {
  static const Subject none;
  if (channel < 1 || channel > max_channels) return none;
  return subjects_[static_cast<std::size_t>(channel)];
}

Platform::Channel& Platform::channel_at(int channel, Where where) {
  if (channel < 1 || channel > max_channels) raise(err::not_open, where);
  return channels_[static_cast<std::size_t>(channel)];
}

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

void Platform::open(int channel, std::string_view name, FileMode mode, Where where) {
  Subject named = file_subject(name);
  with_subject(named, [&] { open_named(channel, name, mode, where); });
  // A device name that opened the serial port keeps the link's subject.
  auto& subject = subjects_[static_cast<std::size_t>(channel)];
  if (subject.kind == Subject::Kind::none) subject = std::move(named);
}

void Platform::open_named(int channel, std::string_view name, FileMode mode, Where where) {
  Channel& slot = channel_at(channel, where);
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
      if (serial_ && names_file_of(*os_name, serial_->link_fd())) raise(err::already_open, where);
      DiskFile file = DiskFile::open(*os_name, mode, this, where);
      // One file written through two channels would interleave their lines.
      for (const Channel& other : channels_) {
        const auto* open = std::get_if<DiskFile>(&other);
        if (open && (mode != FileMode::read || open->mode() != FileMode::read) &&
            file.same_file_as(*open)) {
          raise(err::already_open, where);
        }
      }
      slot = std::move(file);
      return;
    }
    case Device::kybd:
      if (mode != FileMode::read) raise(err::bad_mode, where);
      slot = Keyboard{};
      return;
    case Device::scrn:
      if (mode == FileMode::read) raise(err::bad_mode, where);
      slot = ScreenDevice{};
      return;
    case Device::null:
      slot = DiskFile::open("/dev/null", mode, this, where);
      return;
    case Device::lpt1:
    case Device::lpt2:
    case Device::lpt3: {
      if (mode == FileMode::read) raise(err::bad_mode, where);
      const int index = static_cast<int>(device_of(name)) - static_cast<int>(Device::lpt1);
      try {
        slot = DiskFile::open("/dev/lp" + std::to_string(index), FileMode::append, this, where);
      } catch (const Error& error) {
        // A printer that is not there is an unavailable device, not a missing file.
        if (error.code() == err::file_not_found) raise(err::no_device, where);
        throw;
      }
      return;
    }
    case Device::com1:
    case Device::com2:
      open_serial(name, channel, where);
      return;
  }
}

void Platform::open_serial(std::string_view port_string, int channel, Where where) {
  Channel& slot = channel_at(channel, where);
  if (!std::holds_alternative<std::monostate>(slot)) raise(err::already_open, where);
  // A port already in use is refused before its settings are looked at, so a
  // log named plainly "COM1:" while the TNC is on COM1 is 55, not a bad name.
  if (serial_ || lost_port_) raise(err::already_open, where);
  const SerialSettings settings =
      with_subject(Subject{Subject::Kind::port_string, std::string(port_string)},
                   [&] { return parse_port_string(port_string, where); });
  Subject link = link_subject(settings.port);
  serial_ = with_subject(link, [&] { return SerialPort::open(settings, *this, where); });
  if (feed_) serial_->track_lines(&raw_lines_);
  slot = SerialChannel{};
  subjects_[static_cast<std::size_t>(channel)] = std::move(link);
}

void Platform::write(int channel, std::string_view text, Where where) {
  with_subject(channel_subject(channel), [&] { do_write(channel, text, where); });
}

void Platform::do_write(int channel, std::string_view text, Where where) {
  Channel& slot = channel_at(channel, where);
  if (auto* file = std::get_if<DiskFile>(&slot)) {
    file->write(text, where);
  } else if (std::holds_alternative<SerialChannel>(slot)) {
    serial_port(where).write(text, where);
  } else if (std::holds_alternative<ScreenDevice>(slot)) {
    // What the programs write to a file channel is received text (the logs
    // of what the TNC sent): on the screen it may not clear it or move the
    // cursor.
    print_received(text, where);
  } else if (std::holds_alternative<Keyboard>(slot)) {
    raise(err::bad_mode, where);
  } else {
    raise(err::not_open, where);
  }
}

void Platform::write_line_end(int channel, Where where) {
  with_subject(channel_subject(channel), [&] { do_write_line_end(channel, where); });
}

void Platform::do_write_line_end(int channel, Where where) {
  Channel& slot = channel_at(channel, where);
  if (auto* file = std::get_if<DiskFile>(&slot)) {
    file->write_line_end(where);
  } else if (std::holds_alternative<SerialChannel>(slot)) {
    serial_port(where).write("\r", where);
  } else if (std::holds_alternative<ScreenDevice>(slot)) {
    // A file channel's line end is CR LF on every device; on the screen each
    // of the two is a full line end, so a line written there leaves an empty
    // row after it.
    print("\r\n", where);
  } else if (std::holds_alternative<Keyboard>(slot)) {
    raise(err::bad_mode, where);
  } else {
    raise(err::not_open, where);
  }
}

std::optional<std::string> Platform::read_item(int channel, Where where) {
  return with_subject(channel_subject(channel), [&] { return do_read_item(channel, where); });
}

std::optional<std::string> Platform::do_read_item(int channel, Where where) {
  Channel& slot = channel_at(channel, where);
  if (auto* file = std::get_if<DiskFile>(&slot)) return file->read_item(where);
  if (std::holds_alternative<SerialChannel>(slot)) {
    for (;;) {
      if (break_noted_) throw ProgramEnd{0};
      std::optional<std::string> item = serial_port(where).try_read_item(where);
      if (feed_) {
        if (item) raw_lines_.item_out();
        pass_spot_lines();
      }
      if (item) return item;
      if (f10_pending_) return std::nullopt;
      pump(Clock::time_point::max(), -1, 0);
    }
  }
  if (auto* keyboard = std::get_if<Keyboard>(&slot)) {
    for (;;) {
      const std::string key = wait_key(where);
      if (key.size() != 1) continue;
      ItemReader::Step step = keyboard->reader.feed(static_cast<unsigned char>(key[0]));
      if (step.item) {
        if (!step.consumed) keyboard->reader.feed(static_cast<unsigned char>(key[0]));
        return step.item;
      }
    }
  }
  if (std::holds_alternative<ScreenDevice>(slot)) raise(err::bad_mode, where);
  raise(err::not_open, where);
}

SerialPort& Platform::serial_port(Where where) {
  // The channel outlives its link: between a loss and the return there is none.
  if (!serial_) raise(err::link_gone, where);
  return *serial_;
}

std::optional<std::string> Platform::release_link(int channel, Where where) {
  if (!std::holds_alternative<SerialChannel>(channel_at(channel, where)) || !serial_) {
    return std::nullopt;
  }
  std::optional<std::string> cut = serial_->take_cut_item();
  lost_port_ = serial_->settings();
  serial_->close();
  serial_.reset();
  // The cut line is never passed on, nor joined to what comes after.
  raw_lines_.reset();
  return cut;
}

void Platform::reopen_link(int channel, Where where) {
  if (!std::holds_alternative<SerialChannel>(channel_at(channel, where))) {
    raise(err::not_open, where);
  }
  if (serial_) return;
  if (!lost_port_) raise(err::not_open, where);
  serial_ = with_subject(channel_subject(channel),
                         [&] { return SerialPort::open(*lost_port_, *this, where); });
  if (feed_) serial_->track_lines(&raw_lines_);
  lost_port_.reset();
}

void Platform::serve_spot(std::string_view item) {
  if (!feed_ || !serial_) return;
  raw_lines_.shown(item);
  pass_spot_lines();
}

void Platform::pass_spot_lines() {
  for (const std::string& line : raw_lines_.take()) feed_->publish(line);
}

bool Platform::at_end(int channel, Where where) {
  return with_subject(channel_subject(channel), [&] { return do_at_end(channel, where); });
}

bool Platform::do_at_end(int channel, Where where) {
  Channel& slot = channel_at(channel, where);
  if (auto* file = std::get_if<DiskFile>(&slot)) return file->at_end(where);
  if (std::holds_alternative<std::monostate>(slot)) raise(err::not_open, where);
  if (std::holds_alternative<ScreenDevice>(slot)) raise(err::bad_mode, where);
  return false;
}

void Platform::close(int channel, Where where) {
  if (channel < 1 || channel > max_channels) return;
  Channel& slot = channels_[static_cast<std::size_t>(channel)];
  if (std::holds_alternative<SerialChannel>(slot) && serial_) {
    serial_->close();
    serial_.reset();
    raw_lines_.reset();
  }
  if (std::holds_alternative<SerialChannel>(slot)) lost_port_.reset();
  Channel closing = std::exchange(slot, std::monostate{});
  const Subject subject = std::exchange(subjects_[static_cast<std::size_t>(channel)], Subject{});
  if (auto* file = std::get_if<DiskFile>(&closing)) {
    with_subject(subject, [&] { file->commit(where); });
  }
}

void Platform::close_all(Where where) {
  for (int channel = 1; channel <= max_channels; ++channel) close(channel, where);
}

// ---------------------------------------------------------------------------
// Tone and time

void Platform::tone(double frequency, double ticks, Where where) {
  if (frequency < 37 || frequency > 32767 || ticks < 0 || ticks > 65535) {
    raise(err::bad_argument, where);
  }
  push_note(Note{frequency, tick_duration(ticks)});
}

void Platform::delay(double seconds, Where where) {
  if (seconds < 0 || seconds > 86400) raise(err::bad_argument, where);
  const auto now = Clock::now();
  wait({.deadline = nth_tick_after(tick_origin_, now, delay_ticks(seconds))});
}

// ---------------------------------------------------------------------------
// Program end

int Platform::end(int status) {
  if (ended_) return status;
  ended_ = true;
  // Queued notes play out; Break while they do ends the wait.
  while (tones_ && !tones_->idle() && !break_noted_) pump(Clock::time_point::max(), -1, 0);
  // A replacement file that the program did not close itself is unfinished:
  // dropping it leaves the old file as it was.
  for (Channel& slot : channels_) {
    if (auto* file = std::get_if<DiskFile>(&slot); file && file->mode() == FileMode::replace) {
      slot = std::monostate{};
    }
  }
  try {
    close_all();
  } catch (const Error&) {
    // Nothing is left to report it to at program end.
  }
  tones_.reset();
  feed_.reset();
  if (plain_) {
    // A last line left open (a report) is ended, and what the readers have
    // not taken yet gets a short while: an end message is not cut off by a
    // slow pipe, and a stuck one does not hold the end up for long.
    plain_->end_open_line();
    write_plain_lines();
    const auto deadline = Clock::now() + leave_wait;
    while (!(out_->idle() && err_->idle()) && Clock::now() < deadline) {
      pump(deadline, -1, 0);
    }
    terminal_.restore("", deadline);
    return status;
  }
  // A terminal that does not read holds the way out up for leave_wait at
  // most; the logs and the status do not depend on it.
  const Clock::time_point deadline = Clock::now() + leave_wait;
  ring_bells();
  if (terminal_.output().drain(deadline)) present();
  terminal_.output().drain(deadline);
  terminal_.restore(renderer_.release(screen_.frame(), size_), deadline);
  return status;
}

void write_error_line(const Error& error, Program program, std::string_view directory) {
  // One write, so that the line is never split by another writer's bytes.
  const std::string line = error_line(program, reported_code(error.code()),
                                      in_directory(error.subject(), directory), error.cause()) +
                           "\n";
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // nowhere left to say it
    }
  }
}

int Platform::end_after(const Error& error, Program program) {
  const int code = reported_code(error.code());
  end(code);
  // After the hand-back, so the line stands below the last screen and is the
  // last thing the program says.
  // Without a screen the line goes to a journal, where the directory the
  // program ran in is not at hand: a file is named by its whole path.
  std::error_code no_directory;
  write_error_line(
      error, program,
      has_screen() ? std::string() : std::filesystem::current_path(no_directory).string());
  return code;
}

int Platform::report(const Error& error, Program program) {
  try {
    line_end();
    print("Error");
    print_number(reported_code(error.code()));
    print(" at pgm-ctr:");
    print_number(error.location());
  } catch (const ProgramEnd&) {
    // Break during the report still ends with the error's status.
  }
  return end_after(error, program);
}

}  // namespace zeq
