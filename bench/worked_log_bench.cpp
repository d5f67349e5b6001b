// What the station's log costs: a generated ADIF log of 100,000 QSOs (about
// 15 MB, as a logger exports it: date, time, band, frequency, mode and
// submode, report, DXCC, confirmations) read whole by the follower on
// its loop into the worked/confirmed index, with the time, the peak resident
// memory over the memory before, and the heap's allocations and peak; then a
// QSO appended and followed, with the bytes read for it; and beside them
// `grep -c '<EOR>'` over the same file. One run. Prints "figure NAME VALUE"
// lines for tools/bench.sh.
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "event_loop.h"
#include "worked_file.h"
#include "worked_log.h"

extern char** environ;

// The heap as the program uses it: allocations counted, and the bytes live
// and their peak while counting is on.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    ++allocations;
    const std::int64_t now = live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed))
    live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}

namespace {

using zeq::Clock;
using namespace std::chrono_literals;

constexpr int qso_count = 100000;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A kB figure of /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// Sets VmHWM to the resident memory now, so that the next peak is this
// step's. False where the kernel does not offer it.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return static_cast<bool>(out);
}

std::string field(const char* name, const std::string& value) {
  return "<" + std::string(name) + ":" + std::to_string(value.size()) + ">" + value + " ";
}

// One QSO as loggers write it, varied by `i` (a fixed sequence, so every run
// reads the same log).
std::string qso_record(unsigned i) {
  static const char* const bands[] = {"160m", "80m", "40m", "30m", "20m",
                                      "17m",  "15m", "12m", "10m", "6m"};
  static const char* const mhz[] = {"1.840",  "3.573",  "7.074",  "10.136", "14.074",
                                    "18.100", "21.074", "24.915", "28.074", "50.313"};
  static const char* const modes[] = {"CW", "SSB", "FT8", "MFSK", "RTTY", "FM"};
  static const char* const submodes[] = {"", "USB", "", "FT4", "", ""};
  const unsigned h = i * 2654435761u;
  std::string call = std::string(1, static_cast<char>('A' + h % 26)) +
                     static_cast<char>('A' + (h >> 5) % 26) + std::to_string(h % 10) +
                     static_cast<char>('A' + (h >> 10) % 26) +
                     static_cast<char>('A' + (h >> 15) % 26);
  if (h % 7 == 0) call += static_cast<char>('A' + (h >> 20) % 26);
  const unsigned b = (h >> 8) % 10;
  const unsigned m = (h >> 12) % 6;
  char date[16], time[16], freq[16];
  std::snprintf(date, sizeof date, "20%02u%02u%02u", 10 + i % 15, 1 + i % 12, 1 + i % 28);
  std::snprintf(time, sizeof time, "%02u%02u%02u", i % 24, i % 60, (i * 7) % 60);
  std::snprintf(freq, sizeof freq, "%s%03u", mhz[b], h % 1000);
  std::string r = field("CALL", call) + field("QSO_DATE", date) + field("TIME_ON", time) +
                  field("band", bands[b]) + field("FREQ", freq) + field("MODE", modes[m]);
  if (*submodes[m]) r += field("SUBMODE", submodes[m]);
  r += field("rst_rcvd", m == 0 ? "579" : "-12") + field("DXCC", std::to_string(1 + h % 340)) +
       field("QSL_RCVD", h % 5 == 0 ? "Y" : "N") + field("LOTW_QSL_RCVD", h % 3 == 0 ? "Y" : "N") +
       "<EOR>\n";
  return r;
}

void write_log(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "Generated log\n<ADIF_VER:5>3.1.4 <PROGRAMID:9>zeq-bench <EOH>\n";
  for (int i = 0; i < qso_count; ++i) out << qso_record(static_cast<unsigned>(i));
  out.close();
  if (!out) fail("cannot write " + path);
}

// `grep -c '<EOR>' path`: its count and its time in real time, its start
// included.
std::pair<long, double> grep_count(const std::string& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const char* argv[] = {"grep", "-c", "<EOR>", path.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    fail("cannot start grep");
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = ms_since(start);
  return {std::strtol(out.c_str(), nullptr, 10), ms};
}

struct Scratch {
  std::string path;
  Scratch() {
    std::string templ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/zeq-worked-bench.XXXXXX";
    if (!::mkdtemp(templ.data())) fail("mkdtemp");
    path = templ;
  }
  ~Scratch() {
    std::remove((path + "/log.adi").c_str());
    ::rmdir(path.c_str());
  }
};

void run() {
  Scratch dir;
  const std::string path = dir.path + "/log.adi";
  write_log(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail("stat " + path);

  // grep first and the follower after, both from the page cache.
  const auto [eor_count, grep_ms] = grep_count(path);

  zeq::WorkedLog index;
  const long rss_before = status_kib("VmRSS");
  const bool peak_reset = reset_peak();
  counting = true;
  const auto start = Clock::now();
  zeq::WorkedFile log(path, {[&] { index.clear(); },
                             [&](const zeq::Qso& qso) {
                               index.add(static_cast<std::size_t>(qso.dxcc), qso.band, qso.mode,
                                         qso.confirmed);
                             },
                             [](const std::string& line) { std::printf("%s\n", line.c_str()); }});
  zeq::EventLoop loop;
  loop.add(log);
  loop.run_until([&] { return log.caught_up(); }, Clock::now() + 60s);
  const double read_ms = ms_since(start);
  counting = false;
  const long hwm = status_kib("VmHWM");
  const std::uint64_t read_allocations = allocations.load();
  const std::int64_t heap_peak = peak_bytes.load();
  if (log.reader().records() != qso_count) fail("the follower read another count of QSOs");

  // One QSO appended: read from where the follower was, not from the start.
  const std::uint64_t bytes_before = log.bytes_read();
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << qso_record(qso_count);
  }
  const auto appended = Clock::now();
  loop.run_until([&] { return log.reader().records() == qso_count + 1 && log.caught_up(); },
                 Clock::now() + 10s);
  const double follow_ms = ms_since(appended);
  if (log.reader().records() != qso_count + 1) fail("the appended QSO was not read");

  std::printf("log: %d QSOs, %lld bytes; grep -c '<EOR>' counted %ld\n", qso_count,
              static_cast<long long>(st.st_size), eor_count);
  std::printf("figure worked_log_qsos %d\n", qso_count);
  std::printf("figure worked_log_bytes %lld\n", static_cast<long long>(st.st_size));
  std::printf("figure worked_log_read_ms %.1f\n", read_ms);
  std::printf("figure worked_log_read_mb_per_second %.1f\n",
              static_cast<double>(st.st_size) / 1e6 / (read_ms / 1000));
  if (peak_reset) std::printf("figure worked_log_peak_rss_delta_kib %ld\n", hwm - rss_before);
  std::printf("figure worked_log_read_allocations %llu\n",
              static_cast<unsigned long long>(read_allocations));
  std::printf("figure worked_log_heap_peak_kib %.1f\n", static_cast<double>(heap_peak) / 1024);
  std::printf("figure worked_log_index_qsos %llu\n", static_cast<unsigned long long>(index.qsos()));
  std::printf("figure worked_log_skipped %llu\n",
              static_cast<unsigned long long>(log.reader().skipped()));
  std::printf("figure worked_log_follow_bytes_read %llu\n",
              static_cast<unsigned long long>(log.bytes_read() - bytes_before));
  std::printf("figure worked_log_follow_ms %.0f\n", follow_ms);
  std::printf("figure worked_log_restarts %llu\n", static_cast<unsigned long long>(log.restarts()));
  std::printf("figure grep_count_eor %ld\n", eor_count);
  std::printf("figure grep_count_eor_ms %.1f\n", grep_ms);
}

}  // namespace

int main() {
  try {
    run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "worked_log_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
