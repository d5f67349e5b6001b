// What the country file costs, under Google Benchmark: placing a call by
// the cty.dat of hamradio-files (10,000 calls of a spot stream's kinds:
// plain calls of many prefixes, portable prefixes on either side, /P, /MM,
// a call area after the call), and reading the file whole at start, with
// the heap its tables hold. Prints "figure NAME VALUE" lines for
// tools/bench.sh.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "load_country_file.h"

namespace {

const char* const country_path = zeq::default_country_file;
constexpr std::size_t call_count = 10000;

// The calls, the same in every run: a small generator, no library's random.
std::vector<std::string> spot_calls() {
  static const char* const prefixes[] = {
      "W1",  "K2",  "N3",  "AA4", "KB5",  "WA6", "K7",  "N8",  "W9",  "K0",  "VE3", "VA7",
      "DL1", "DK5", "G4",  "M0",  "2E0",  "GM3", "F5",  "ON4", "PA3", "I2",  "IT9", "EA3",
      "EA8", "CT1", "OH2", "SM5", "LA9",  "OZ1", "SP3", "OK1", "HA5", "YO3", "LZ1", "SV1",
      "UA3", "RA9", "UA0", "R7",  "UR5",  "JA1", "JH6", "BV2", "BY1", "HL5", "VU2", "4X4",
      "A61", "VK2", "ZL1", "PY2", "LU1",  "CE3", "CX2", "HK3", "XE1", "KP4", "KH6", "KL7",
      "VP8", "3D2", "ZS6", "5Z4", "CN8",  "SU1", "9M2", "YB1", "DU1", "HS0", "FK8", "FO5",
      "E5",  "T32", "A35", "ZD7", "VP2V", "PJ7", "J6",  "8P6", "V31", "TI2", "HP1", "YV5",
  };
  static const char* const portable[] = {"KH6", "VP2V", "EA8", "F", "PJ7", "DL", "J6", "KP4"};
  std::vector<std::string> calls;
  calls.reserve(call_count);
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  const std::size_t prefix_count = sizeof prefixes / sizeof prefixes[0];
  for (std::size_t i = 0; i < call_count; ++i) {
    std::string call = prefixes[next(prefix_count)];
    const std::uint32_t letters = 1 + next(3);
    for (std::uint32_t l = 0; l < letters; ++l) call += static_cast<char>('A' + next(26));
    switch (next(20)) {
      case 0:
        call = std::string(portable[next(8)]) + "/" + call;
        break;
      case 1:
        call += "/" + std::string(portable[next(8)]);
        break;
      case 2:
      case 3:
        call += "/P";
        break;
      case 4:
        call += "/MM";
        break;
      case 5:
        call += "/" + std::to_string(next(10));
        break;
      default:
        break;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

const zeq::CountryFile& country_file() {
  static const zeq::CountryFile file = zeq::load_country_file(country_path);
  return file;
}

// Places each of the calls once per pass.
void BM_PlaceCall(benchmark::State& state) {
  const zeq::CountryFile& file = country_file();
  const std::vector<std::string> calls = spot_calls();
  std::size_t placed = 0;
  for (auto _ : state) {
    for (const std::string& call : calls) placed += file.place(call).has_value();
    benchmark::DoNotOptimize(placed);
  }
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations() * calls.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlaceCall)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Reads and parses the whole file, as the monitor does at start.
void BM_LoadCountryFile(benchmark::State& state) {
  std::size_t entities = 0;
  for (auto _ : state) entities += zeq::load_country_file(country_path).entities().size();
  benchmark::DoNotOptimize(entities);
}
BENCHMARK(BM_LoadCountryFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Without colours, whose escapes would run into the figure's line.
  FigureReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.benchmark_name().starts_with("BM_PlaceCall")) {
        const auto it = run.counters.find("ns_per_call");
        if (it != run.counters.end()) place_ = it->second.value * 1e9;
      } else if (run.benchmark_name().starts_with("BM_LoadCountryFile")) {
        load_ = run.GetAdjustedRealTime();
      }
    }
  }
  double place() const { return place_; }
  double load() const { return load_; }

 private:
  double place_ = 0;
  double load_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The heap that the tables of one file hold, once read.
  // (Blocks in use, and the large ones malloc maps on their own.)
  const auto in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const std::size_t before = in_use();
  const zeq::CountryFile* file = new zeq::CountryFile(zeq::load_country_file(country_path));
  const std::size_t after = in_use();
  const std::vector<std::string> calls = spot_calls();
  std::size_t placed = 0;
  for (const std::string& call : calls) placed += file->place(call).has_value();
  std::printf("%zu entities; %zu of %zu calls placed\n", file->entities().size(), placed,
              calls.size());
  delete file;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("figure country_place_ns_per_call %.4g\n", reporter.place());
  std::printf("figure country_load_ms %.4g\n", reporter.load());
  std::printf("figure country_heap_kib %.0f\n", static_cast<double>(after - before) / 1024);
  benchmark::Shutdown();
  return 0;
}
