// The channels: what a name opens, and the work on each kind of channel;
// see channels.h.
#include "channels.h"

#include <poll.h>

#include <filesystem>
#include <utility>

#include "error_words.h"
#include "locale_charset.h"
#include "text.h"

namespace zeq {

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

// A file's subject with its relative name made whole, for the journal:
// only the monitor runs without a screen, and the journal wants the whole
// path.
Subject whole_path(const Subject& subject) {
  std::error_code no_directory;
  return in_directory(subject, std::filesystem::current_path(no_directory).string());
}

// A log's whole path as a line names it.
std::string log_name(const Subject& subject) {
  return error_name(whole_path(subject).name);
}

// "zeq-mon: " and `words`: a line of the monitor's own on standard error.
std::string program_line(std::string_view words) {
  return std::string(program_name(Program::monitor)) + ": " + std::string(words);
}

}  // namespace

Subject Channels::file_subject(std::string_view name) const {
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

bool Channels::names_one_file(std::string_view a, std::string_view b) const {
  const std::optional<std::string> os_a = encode_name(a, charset_), os_b = encode_name(b, charset_);
  return os_a && os_b && zeq::names_one_file(*os_a, *os_b);
}

Task<> Channels::open(int channel, std::string_view name, FileMode mode, Where where) {
  Subject named = file_subject(name);
  co_await awaiting_with_subject(named, open_named(channel, name, mode, where));
  // A device name that opened the TNC link keeps the link's subject.
  table_.name(channel, std::move(named), true);
}

Task<> Channels::open_named(int channel, std::string_view name, FileMode mode, Where where) {
  ChannelTable::Slot& slot = table_.at(channel, where);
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
      DiskFile file = co_await DiskFile::open(*os_name, mode, waiter_, where);
      // A log written into the watch list would feed it its own lines.
      for (const std::string& read : read_files_) {
        if (mode != FileMode::read && file.is_named(read)) {
          throw Error(err::already_open, where.line(), Cause{Cause::Kind::watch_list, read});
        }
      }
      // One file written through two channels would interleave their lines.
      if (table_.written_elsewhere(file, mode)) raise(err::already_open, where);
      table_.at(channel, where) = std::move(file);
      co_return;
    }
    case Device::kybd:
      if (mode != FileMode::read) raise(err::bad_mode, where);
      slot = ChannelTable::KeyboardSlot{};
      co_return;
    case Device::scrn:
      if (mode == FileMode::read) raise(err::bad_mode, where);
      slot = ChannelTable::ScreenSlot{};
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
      co_await tnc_.open(name, channel, where);
      co_return;
  }
}

Task<> Channels::write(int channel, std::string_view text, Where where) {
  co_await awaiting_with_subject(table_.subject(channel), do_write(channel, text, where));
}

Task<> Channels::do_write(int channel, std::string_view text, Where where) {
  ChannelTable::Slot& slot = table_.at(channel, where);
  if (auto* file = std::get_if<DiskFile>(&slot)) {
    if (optional_log(*file)) {
      co_await write_log(channel, *file, text, false, where);
    } else {
      co_await put(*file, text, where);
    }
  } else if (std::holds_alternative<ChannelTable::TncLinkSlot>(slot)) {
    co_await tnc_.usable(where).write(text, where);
  } else if (std::holds_alternative<ChannelTable::ScreenSlot>(slot)) {
    // What the programs write to a file channel is received text (the logs
    // of what the TNC sent): on the screen it may not clear it or move the
    // cursor.
    console_.print_received(text, where);
  } else if (std::holds_alternative<ChannelTable::KeyboardSlot>(slot)) {
    raise(err::bad_mode, where);
  } else {
    raise(err::not_open, where);
  }
}

Task<> Channels::write_line_end(int channel, Where where) {
  co_await awaiting_with_subject(table_.subject(channel), do_write_line_end(channel, where));
}

Task<> Channels::do_write_line_end(int channel, Where where) {
  ChannelTable::Slot& slot = table_.at(channel, where);
  if (auto* file = std::get_if<DiskFile>(&slot)) {
    if (optional_log(*file)) {
      co_await write_log(channel, *file, "\r\n", true, where);
    } else {
      co_await put(*file, "\r\n", where);
    }
  } else if (std::holds_alternative<ChannelTable::TncLinkSlot>(slot)) {
    co_await tnc_.usable(where).write("\r", where);
  } else if (std::holds_alternative<ChannelTable::ScreenSlot>(slot)) {
    // A file channel's line end is CR LF on every device; on the screen each
    // of the two is a full line end, so a line written there leaves an empty
    // row after it.
    console_.print("\r\n", where);
  } else if (std::holds_alternative<ChannelTable::KeyboardSlot>(slot)) {
    raise(err::bad_mode, where);
  } else {
    raise(err::not_open, where);
  }
}

Task<> Channels::put(DiskFile& file, std::string_view bytes, Where where) {
  // Only a FIFO ever waits; a file or a device is written at once.
  if (file.waits()) {
    co_await file.write(bytes, waiter_, where);
  } else {
    file.write(bytes, where);
  }
}

bool Channels::optional_log(const DiskFile& file) const {
  return !console_.has_screen() && file.mode() == FileMode::append;
}

Task<> Channels::start_log_line(int channel, DiskFile& file, ChannelTable::LogState& log) {
  log.dropping = false;
  log.line_reached = false;
  const Subject& named = table_.subject(channel);
  if (log.name_pending) {
    try {
      with_subject(named, [&] { file.reopen(); });
      log.name_pending = false;
      log.cut = false;
      console_.say(program_line("the log " + log_name(named) + " reopened, later than its SIGHUP"),
                   Console::Said::journal);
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

Task<> Channels::write_log(int channel, DiskFile& file, std::string_view bytes, bool ends_line,
                           Where where) {
  ChannelTable::LogState& log = table_.log_state(channel, where);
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
    log.dropping = true;
    log.cut = log.line_reached || file.last_written() > 0;
    if (!log.failing) {
      log.failing = true;
      log.lost = 0;
      Error error = *failure;
      error.about(table_.subject(channel));
      console_.say(error_line(Program::monitor, reported_code(error.code()),
                              whole_path(error.subject()), error.cause()) +
                       "; the monitor goes on without this log, and tries it again with each line",
                   Console::Said::journal);
    }
  }
  if (!ends_line) co_return;
  if (log.dropping) {
    ++log.lost;
  } else if (log.failing) {
    log.failing = false;
    const std::string lost =
        log.lost == 1 ? "1 line was" : std::to_string(log.lost) + " lines were";
    console_.say(program_line("the log " + log_name(table_.subject(channel)) +
                              " is written again; " + lost + " lost meanwhile"),
                 Console::Said::journal);
    log.lost = 0;
  }
}

void Channels::reopen_logs() {
  service_.reloading();
  struct Reloaded {
    Service& service;
    ~Reloaded() { service.reloaded(); }
  } reloaded{service_};
  table_.each_log([&](int channel, DiskFile& file, const Subject& named) {
    ChannelTable::LogState& log = table_.log_state(channel, Where::current());
    try {
      with_subject(named, [&] { file.reopen(); });
      log.name_pending = false;
      // A new file starts with no cut line in it.
      if (log.failing) log.cut = false;
      console_.say(program_line("SIGHUP: the log " + log_name(named) + " reopened"),
                   Console::Said::journal);
    } catch (const Error& error) {
      // Each later line tries the name again; until one opens it the log
      // goes on in the file it had, so nothing written is lost.
      log.name_pending = true;
      console_.say(error_line(Program::monitor, reported_code(error.code()),
                              whole_path(error.subject()), error.cause()) +
                       "; the log goes on in the file it had",
                   Console::Said::journal);
    }
  });
}

Task<std::optional<std::string>> Channels::read_item(int channel, Where where) {
  std::string item;
  const bool got = co_await read_item(channel, item, where);
  if (!got) co_return std::nullopt;
  co_return item;
}

Task<bool> Channels::read_item(int channel, std::string& into, Where where) {
  const Subject& subject = table_.subject(channel);
  ChannelTable::Slot& slot = with_subject(subject, [&]() -> ChannelTable::Slot& {
    ChannelTable::Slot& found = table_.at(channel, where);
    if (std::holds_alternative<ChannelTable::ScreenSlot>(found)) raise(err::bad_mode, where);
    if (std::holds_alternative<std::monostate>(found)) raise(err::not_open, where);
    return found;
  });
  if (auto* file = std::get_if<DiskFile>(&slot)) {
    // A FIFO's writer that has not written the item yet is awaited.
    if (!file->waits()) {
      into = with_subject(subject, [&] { return file->read_item(where); });
    } else {
      into = co_await awaiting_with_subject(subject, file->read_item(waiter_, where));
    }
    co_return true;
  }
  if (std::holds_alternative<ChannelTable::TncLinkSlot>(slot)) {
    // F10 ends the wait for an item; a partial item stays in the reception.
    // A failure of the link (it is gone) is the await's.
    bool item = false;
    co_await awaits_.until([&] {
      return with_subject(subject, [&] {
        item = tnc_.read(into, where);
        return item || console_.f10_pending();
      });
    });
    co_return item;
  }
  // KYBD:, read as items of what is typed; the slot stays while the
  // sequence waits, for nothing else runs the sequence meanwhile.
  auto& keyboard = std::get<ChannelTable::KeyboardSlot>(slot);
  for (;;) {
    const std::string key = co_await console_.wait_key(where);
    if (key.size() != 1) continue;
    ItemReader::Step step = keyboard.reader.feed(static_cast<unsigned char>(key[0]));
    if (step.item) {
      if (!step.consumed) keyboard.reader.feed(static_cast<unsigned char>(key[0]));
      into = std::move(*step.item);
      co_return true;
    }
  }
}

Task<bool> Channels::at_end(int channel, Where where) {
  const Subject& subject = table_.subject(channel);
  DiskFile* file = with_subject(subject, [&]() -> DiskFile* {
    ChannelTable::Slot& slot = table_.at(channel, where);
    if (std::holds_alternative<std::monostate>(slot)) raise(err::not_open, where);
    if (std::holds_alternative<ChannelTable::ScreenSlot>(slot)) raise(err::bad_mode, where);
    return std::get_if<DiskFile>(&slot);
  });
  if (!file) co_return false;
  // A FIFO's writer that has neither written more nor gone is awaited.
  if (!file->waits()) co_return with_subject(subject, [&] { return file->at_end(where); });
  co_return co_await awaiting_with_subject(subject, file->at_end(waiter_, where));
}

std::optional<std::string> Channels::log_on(int fd) {
  std::optional<std::string> found;
  table_.each_log([&](int, DiskFile& file, const Subject& subject) {
    if (found || !file.is_file_of(fd)) return;
    // Without a screen the name goes to a journal: whole.
    found = console_.has_screen() ? subject.name : whole_path(subject).name;
  });
  return found;
}

void Channels::close(int channel, Where where) {
  if (table_.holds_tnc_link(channel)) tnc_.close();
  table_.close(channel, where);
}

void Channels::close_all(Where where) {
  for (int channel = 1; channel <= max_channels; ++channel) close(channel, where);
}

void Channels::close_down() {
  // A replacement file that the program did not close itself is unfinished.
  table_.drop_unfinished_replacements();
  try {
    close_all();
  } catch (const Error&) {
    // Nothing is left to report it to at program end.
  }
}

}  // namespace zeq
