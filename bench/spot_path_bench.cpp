// The monitor's pure path from received bytes to terminal bytes, timed with
// Google Benchmark: the serial item rules, the spot handler's cut and
// reformat, the screen model and the renderer, exactly as the receive loop
// chains them. Next to it, awk doing the same cut and reformat of the same
// bytes, and the terminal bytes that each new spot line costs once the window
// scrolls. Prints "figure NAME VALUE" lines for tools/bench.sh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "alert_pacing.h"
#include "item_reader.h"
#include "renderer.h"
#include "screen.h"
#include "spot.h"
#include "spot_report.h"
#include "spot_traffic.h"
#include "watch_list.h"

extern char** environ;

namespace zeq::bench {
namespace {

constexpr std::size_t spot_count = 50000;

// The same cut and reformat as the spot handler, in awk (bench/spot_cut.awk).
std::string awk_program() {
  std::ifstream in(std::string(ZEQ_SOURCE_DIR) + "/bench/spot_cut.awk");
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) throw std::runtime_error("cannot read bench/spot_cut.awk");
  return text.str();
}

// The receive loop's work for a stream of bytes. `per_line` draws after
// every print and line end, as a monitor that is never behind does; else the
// frame is drawn as the platform draws it under load: once per read of
// `read_size` bytes (a wake-up), and whenever max_unshown_changes changes
// are waiting.
class SpotPath {
 public:
  explicit SpotPath(TermSize size, bool per_line = false) : size_(size), per_line_(per_line) {
    screen_.clear();
    screen_.locate(25, 1);
    screen_.print("ZEQ-MON v0.20; F10 to exit.");
    screen_.line_end();
    screen_.locate(1, 1);
    renderer_.redraw(screen_.frame(), size_);
  }

  static constexpr std::size_t read_size = 4096;

  // Feeds received bytes, a read at a time; returns the number of spot lines
  // among the items.
  std::size_t feed(std::string_view bytes) {
    std::size_t spots = 0;
    while (!bytes.empty()) {
      std::string_view read = bytes.substr(0, read_size);
      bytes.remove_prefix(read.size());
      while (std::optional<std::string> item = reader_.next(read)) {
        if (item->starts_with("DX de")) {
          ++spots;
          handle(*item);
        }
      }
      draw();
    }
    return spots;
  }

  // Terminal bytes and the spot line behind them, one entry per shown line.
  struct Shown {
    std::size_t line;
    std::size_t terminal;
  };
  std::vector<Shown> shown;
  bool keep_shown = false;
  std::size_t terminal_bytes = 0;

 private:
  void handle(std::string_view item) {
    const std::optional<std::string> line = monitor::next_spot_line(item, memory_, false);
    if (!line) return;
    screen_.print_received(*line);
    std::size_t bytes = changed();
    screen_.line_end();
    bytes += changed();
    if (keep_shown) shown.push_back({line->size(), bytes});
  }

  // A change of the frame; returns the terminal bytes it cost now.
  std::size_t changed() {
    if (!per_line_ && ++unshown_ < max_unshown_changes) return 0;
    return draw();
  }

  std::size_t draw() {
    unshown_ = 0;
    const std::size_t bytes = renderer_.update(screen_.frame(), size_).size();
    terminal_bytes += bytes;
    return bytes;
  }

  TermSize size_;
  bool per_line_;
  int unshown_ = 0;
  ItemReader reader_{ItemRules::serial};
  monitor::SpotMemory memory_;
  Screen screen_;
  Renderer renderer_;
};

const std::string& received() {
  static const std::string bytes = received_bytes(spot_count);
  return bytes;
}

// Scratch files for awk: its program and its input, removed at exit.
struct AwkFiles {
  std::string dir, program, input;
  AwkFiles() {
    char templ[] = "/tmp/zeq-bench.XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    dir = templ;
    program = dir + "/cut.awk";
    input = dir + "/received.txt";
    std::ofstream(program) << awk_program();
    std::ofstream(input, std::ios::binary) << received();
  }
  ~AwkFiles() {
    std::remove(program.c_str());
    std::remove(input.c_str());
    std::remove((dir + "/out.txt").c_str());
    rmdir(dir.c_str());
  }
};

AwkFiles& awk_files() {
  static AwkFiles files;
  return files;
}

// Runs awk over the input with its standard output on `out_path`.
void run_awk(const std::string& out_path) {
  const AwkFiles& f = awk_files();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> args = {"awk", "-f", f.program, f.input};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "awk", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start awk");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("awk failed");
}

std::map<std::string, double> figures;

// range(0): 1 draws after every change, 0 as the platform draws under load.
void BM_SpotPath(benchmark::State& state) {
  const std::string& bytes = received();
  std::size_t spots = 0;
  for (auto _ : state) {
    SpotPath path(TermSize{25, 80}, state.range(0) == 1);
    spots += path.feed(bytes);
    benchmark::DoNotOptimize(path.terminal_bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(spots));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SpotPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Awk(benchmark::State& state) {
  const std::string out = "/dev/null";
  for (auto _ : state) run_awk(out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * spot_count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * received().size()));
}
BENCHMARK(BM_Awk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// What the monitor adds for each shown spot beside the screen's cut: the
// report read from the whole line, and the pacing of its alert.
void BM_SpotReport(benchmark::State& state) {
  std::vector<std::string> lines;
  ItemReader reader{ItemRules::serial};
  std::string_view bytes = received();
  // The spot items stand in for the whole lines: the same words up to a comma.
  while (std::optional<std::string> item = reader.next(bytes)) {
    if (item->starts_with("DX de")) lines.push_back(std::move(*item));
  }
  AlertPacing pacing;
  const Clock::time_point t0{};
  std::size_t n = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      std::optional<SpotReport> report = read_spot_report(line);
      if (report) {
        const Band* band = band_of(report->frequency);
        benchmark::DoNotOptimize(pacing.alert(report->dx_call,
                                              band ? static_cast<int>(band - bands.data()) : -1,
                                              t0 + std::chrono::seconds(n)));
      }
      benchmark::DoNotOptimize(report);
      ++n;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_SpotReport)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Terminal bytes per new spot line with the window already scrolling.
void BM_TerminalBytes(benchmark::State& state) {
  const TermSize size{static_cast<int>(state.range(0)), 80};
  const std::string warm = received_bytes(100);
  const std::string& bytes = received();
  double per_line = 0, line = 0, worst = 0;
  for (auto _ : state) {
    SpotPath path(size, true);
    path.feed(warm);
    path.keep_shown = true;
    path.feed(std::string_view(bytes).substr(0, 2000 * (bytes.size() / spot_count)));
    std::size_t total_terminal = 0, total_line = 0;
    worst = 0;
    for (const auto& s : path.shown) {
      total_terminal += s.terminal;
      total_line += s.line;
      worst = std::max(worst, s.terminal / (1.1 * static_cast<double>(s.line) + 8));
    }
    per_line = static_cast<double>(total_terminal) / static_cast<double>(path.shown.size());
    line = static_cast<double>(total_line) / static_cast<double>(path.shown.size());
  }
  state.counters["terminal_bytes_per_line"] = per_line;
  state.counters["spot_line_bytes"] = line;
  state.counters["worst_share_of_bound"] = worst;
  const std::string name = "80x" + std::to_string(size.rows);
  figures["terminal_bytes_" + name] = per_line;
  figures["line_bytes_" + name] = line;
  figures["worst_share_" + name] = worst;
}
BENCHMARK(BM_TerminalBytes)->Arg(25)->Arg(24)->Iterations(1);

// Keeps each run's items per second for the figures.
class Reporter : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the figure lines can be read back from the output.
  Reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end())
        figures[run.run_name.function_name + "/" + run.run_name.args + "_items_per_second"] =
            it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// awk's output must be the spot handler's lines, or the comparison is void.
bool awk_agrees() {
  const std::string out = awk_files().dir + "/out.txt";
  run_awk(out);
  std::ifstream in(out, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::string want;
  monitor::SpotMemory memory;
  ItemReader reader(ItemRules::serial);
  for (char c : received()) {
    ItemReader::Step step = reader.feed(static_cast<unsigned char>(c));
    if (step.item && step.item->starts_with("DX de")) {
      if (auto line = monitor::next_spot_line(*step.item, memory, false)) want += *line + "\n";
    }
  }
  // The run feed, which the timed path uses, must cut the same items.
  std::string runs;
  std::string_view rest = received();
  monitor::SpotMemory run_memory;
  ItemReader run_reader(ItemRules::serial);
  while (auto item = run_reader.next(rest)) {
    if (item->starts_with("DX de")) {
      if (auto line = monitor::next_spot_line(*item, run_memory, false)) runs += *line + "\n";
    }
  }
  if (runs != want) return false;
  return got.str() == want;
}

}  // namespace
}  // namespace zeq::bench

int main(int argc, char** argv) {
  using namespace zeq::bench;
  benchmark::Initialize(&argc, argv);
  const bool agrees = awk_agrees();
  std::printf("awk output equals the spot handler's lines: %s\n", agrees ? "yes" : "NO");
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double path = figures["BM_SpotPath/0_items_per_second"];
  const double each = figures["BM_SpotPath/1_items_per_second"];
  const double awk = figures["BM_Awk/_items_per_second"];
  std::printf("figure spot_path_lines_per_second %.0f\n", path);
  std::printf("figure spot_path_per_line_lines_per_second %.0f\n", each);
  std::printf("figure awk_lines_per_second %.0f\n", awk);
  if (const double report = figures["BM_SpotReport/_items_per_second"]; report > 0) {
    std::printf("figure spot_report_ns_per_line %.0f\n", 1e9 / report);
  }
  if (awk > 0) std::printf("figure spot_path_to_awk %.2f\n", path / awk);
  if (awk > 0) std::printf("figure spot_path_per_line_to_awk %.2f\n", each / awk);
  for (const char* size : {"80x25", "80x24"}) {
    std::printf("figure terminal_bytes_per_line_%s %.2f\n", size,
                figures[std::string("terminal_bytes_") + size]);
    std::printf("figure spot_line_bytes_%s %.2f\n", size,
                figures[std::string("line_bytes_") + size]);
    std::printf("figure worst_share_of_bound_%s %.3f\n", size,
                figures[std::string("worst_share_") + size]);
  }
  return agrees ? 0 : 1;
}
