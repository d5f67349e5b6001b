// What the reception costs the program per read of the link, under Google
// Benchmark: the bytes a TAPR TNC with HEADERLN ON sends for distinct spots,
// fed in reads of a given size with the time of each, every whole item taken
// and every spot marked shown, its line kept for the feed or not. The size
// of a gather at 9600 baud (about 45 bytes), of a pseudo-terminal's burst
// and of a whole chunk. Prints "figure NAME VALUE" lines for tools/bench.sh.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "reception.h"
#include "spot_traffic.h"

namespace {

using zeq::Reception;

const std::string& traffic() {
  static const std::string bytes = zeq::bench::received_bytes(20000);
  return bytes;
}

// Feeds the traffic in reads of state.range(0) bytes; state.range(1): the
// lines are kept for the feed.
void BM_Reception(benchmark::State& state) {
  const std::size_t read_size = static_cast<std::size_t>(state.range(0));
  const bool keep = state.range(1) != 0;
  const std::string_view bytes = traffic();
  std::size_t items = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    Reception reception;
    reception.keep_lines(keep);
    auto now = zeq::Clock::time_point();
    for (std::size_t at = 0; at < bytes.size(); at += read_size) {
      const std::string_view read = bytes.substr(at, read_size);
      reception.receive(now += std::chrono::milliseconds(45), read, read);
      while (auto item = reception.next_item()) {
        ++items;
        if (item->starts_with("DX de")) reception.shown(*item);
        lines += reception.take_lines().size();
      }
    }
    benchmark::DoNotOptimize(items);
    benchmark::DoNotOptimize(lines);
  }
  const double reads = static_cast<double>((bytes.size() + read_size - 1) / read_size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["ns_per_read"] =
      benchmark::Counter(reads * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Reception)
    ->ArgsProduct({{45, 512, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Prints the cost of one 45-byte read, lines kept, as a figure.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Without colours, whose escapes would run into the figure's line.
  FigureReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.benchmark_name().starts_with("BM_Reception/45/1/")) continue;
      const auto it = run.counters.find("ns_per_read");
      if (it != run.counters.end()) figure_ = it->second.value;
    }
  }
  double figure() const { return figure_; }

 private:
  double figure_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("figure reception_ns_per_45_byte_read %.4g\n", reporter.figure() * 1e9);
  benchmark::Shutdown();
  return 0;
}
