// Fuzzes the reading and checking of ZEQ-MON.CFG: the input is the file.
// Only the reader's own codes may escape (62 past the end, 95-99 from the
// settings); a configuration that passes the checks has a usable port, baud
// rate and TNC type. The same bytes read from memory with a fresh item
// reader by the disk rules must give the same outcome, which catches faults
// in the file's buffering (inputs beyond 4 KiB cross its read chunks).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config_file.h"
#include "disk_file.h"
#include "fuzz_check.h"
#include "item_reader.h"

namespace {

using zeq::fuzz::check;
using zeq::fuzz::fail;
using zeq::monitor::MonitorConfig;

// The bytes of a file held in memory, read as DiskFile reads a file.
class MemorySource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}

  bool at_end() {
    for (;; ++pos_) {
      if (pos_ >= bytes_.size() || byte() == ctrl_z) return true;
      if (!reader_.absorbs(byte())) return false;
      reader_.feed(byte());
    }
  }

  std::string read_item() {
    while (pos_ < bytes_.size() && byte() != ctrl_z) {
      zeq::ItemReader::Step step = reader_.feed(byte());
      if (step.consumed) ++pos_;
      if (step.item) return std::move(*step.item);
    }
    if (auto item = reader_.finish()) return std::move(*item);
    zeq::raise(zeq::err::past_end);
  }

 private:
  static constexpr unsigned char ctrl_z = 0x1a;
  unsigned char byte() const { return static_cast<unsigned char>(bytes_[pos_]); }
  std::string_view bytes_;
  std::size_t pos_ = 0;
  zeq::ItemReader reader_{zeq::ItemRules::disk};
};

// A source read as the reader awaits it; nothing here ever has to wait.
template <typename Source>
struct Awaited {
  Source& source;
  zeq::Task<bool> at_end() { co_return source.at_end(); }
  zeq::Task<std::string> read_item() { co_return source.read_item(); }
};

// What reading and checking ended with: a configuration or an error code.
struct Outcome {
  int code = 0;  // 0: the configuration passed
  MonitorConfig config;
};

template <typename Source>
Outcome outcome_of(Source& source) {
  Outcome outcome;
  try {
    Awaited<Source> awaited{source};
    zeq::Task<MonitorConfig> reading = zeq::monitor::read_configuration(awaited);
    reading.start();
    if (!reading.done()) fail("the reading waited");
    outcome.config = reading.result();
    zeq::monitor::check_configuration(outcome.config);
  } catch (const zeq::Error& error) {
    outcome.code = error.code();
  }
  return outcome;
}

// A directory of its own for the file, removed when the process ends.
const std::string& file_path() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "zeq-cfg-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) fail("cannot make a temporary directory");
    static std::string to_remove = dir;
    std::atexit([] { std::filesystem::remove_all(to_remove); });
    return dir + "/" + zeq::monitor::config_file_name;
  }();
  return path;
}

void write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot write the configuration file");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("cannot write the configuration file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  write_file(file_path(), bytes);
  Outcome outcome;
  try {
    zeq::DiskFile file = zeq::DiskFile::open(file_path(), zeq::FileMode::read);
    outcome = outcome_of(file);
  } catch (const zeq::Error& error) {
    fail("opening the file failed with " + std::to_string(error.code()));
  } catch (const std::exception& error) {
    fail(std::string("an exception that is no zeq::Error: ") + error.what());
  } catch (...) {
    fail("an exception of unknown type");
  }
  const int code = outcome.code;
  check(code == 0 || code == zeq::err::past_end || (code >= 95 && code <= 99), [&] {
    return std::string("error code " + std::to_string(code) +
                       " escaped from reading the configuration");
  });
  if (code == 0) {
    const MonitorConfig& c = outcome.config;
    check(c.port == 1 || c.port == 2,
          [&] { return std::string("accepted port " + std::to_string(c.port)); });
    check(c.baud >= 150 && c.baud <= 9600,
          [&] { return std::string("accepted baud rate " + std::to_string(c.baud)); });
    check(c.tnc_type == "A" || c.tnc_type == "B",
          [&] { return std::string("accepted TNC type \"" + c.tnc_type + "\""); });
  }
  MemorySource memory(bytes);
  const Outcome expected = outcome_of(memory);
  check(expected.code == code, [&] {
    return std::string("the file gave code " + std::to_string(code) +
                       " but the same bytes in memory " + std::to_string(expected.code));
  });
  if (code == 0) {
    check(expected.config.port == outcome.config.port &&
              expected.config.baud == outcome.config.baud &&
              expected.config.tnc_type == outcome.config.tnc_type,
          "the file and the same bytes in memory give different settings");
  }
  return 0;
}
