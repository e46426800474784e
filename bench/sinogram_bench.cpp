// Sinogram builder cost: one layer of a generated scan, 1024 samples wide
// with 900 projections (and 2048 x 1800 when asked for by filter), built with
// every frame row read alone or from row blocks of 8 layers.
//
//   SinogramLayer/N:1024/M:900/blocks:0   each row read alone (open, read, close)
//   SinogramLayer/N:1024/M:900/blocks:8   rows from blocks: a frame file is
//                                        opened once per 8 layers
//
// Layers 0 to 15 are built in turn, twice a repetition, so the blocks are read
// afresh every 8 layers as in a stack. CPU is the processor time of the building thread
// (its system time included); with blocks, "opens" counts the frame files
// opened per layer and "MB" the memory the blocks hold.
// With repetitions, "min" is the least of them: the machine may be shared.
// The scan is written once per size to a scratch folder (the page cache holds
// it, as it does for a scan read again and again).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "phantom.h"
#include "row_blocks.h"
#include "scan.h"
#include "scan_writer.h"
#include "sinogram.h"

namespace {

const int kLayers = 16;

struct BenchScan {
  std::string folder;
  Scan scan;
  std::vector<std::vector<int16_t>> darks;  // per layer
};

std::map<int, BenchScan*>& Scans() {
  static std::map<int, BenchScan*> scans;
  return scans;
}

// The scan of width N and M projections, written on first use; nullptr when
// it cannot be written.
BenchScan* ScanOf(int N, int M) {
  BenchScan*& s = Scans()[N];
  if (s != nullptr) return s;
  char folder[] = "/tmp/sinogram_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return nullptr;
  ScanOptions o;
  o.width = N;
  o.height = kLayers;
  o.projections = M;
  o.centre = (N - 1) / 2.0 - 0.3;
  o.noise = 1.0;
  o.truth = false;
  if (WriteScan(folder, DefaultPhantom(N, kLayers), o) != 0) return nullptr;
  s = new BenchScan{folder, Scan(folder), {}};
  if (!s->scan.Open().ok()) return nullptr;
  s->darks.resize(kLayers);
  for (int layer = 0; layer < kLayers; ++layer)
    if (!s->scan.ReadDark(layer, &s->darks[layer]).ok()) return nullptr;
  return s;
}

void RemoveScans() {
  for (auto& entry : Scans()) {
    if (entry.second == nullptr) continue;
    const std::string command = "rm -rf '" + entry.second->folder + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", command.c_str());
    delete entry.second;
  }
}

void SinogramLayer(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  const int rows = static_cast<int>(state.range(2));
  BenchScan* s = ScanOf(N, M);
  if (s == nullptr) {
    state.SkipWithError("cannot write the scan");
    return;
  }
  std::vector<double> po(static_cast<size_t>(M) * N);
  SinogramStats stats;
  RowBlocks blocks(rows > 0 ? rows : 1);
  long layer = 0, built = 0;
  for (auto _ : state) {
    const Status status = BuildSinogramRows(s->scan, layer, s->darks[layer], po.data(), &stats,
                                            rows > 0 ? &blocks : nullptr);
    if (!status.ok()) {
      state.SkipWithError(status.Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(po.data());
    layer = (layer + 1) % kLayers;
    ++built;
  }
  if (rows > 0) {
    state.counters["opens"] = static_cast<double>(blocks.opens()) / built;
    state.counters["MB"] = blocks.bytes() / 1e6;
  }
}

BENCHMARK(SinogramLayer)
    ->ArgNames({"N", "M", "blocks"})
    ->Args({1024, 900, 0})
    ->Args({1024, 900, 8})
    ->Args({2048, 1800, 0})
    ->Args({2048, 1800, 8})
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                          return *std::min_element(v.begin(), v.end());
                        })
    ->Iterations(2 * kLayers)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveScans();
  return 0;
}
