// Sinogram stages at pace: each stripe (ring) removal method and the zinger
// filter on a generated sinogram with detector defects, (N, M, threads). The
// target: "all" on N = 2048, M = 1800 within a quarter of the engine's Fourier
// slice run at that size (bench_engine's SliceRun/N:2048/M:1800/.../method:1).
// Its CPU column is the process's CPU time (all threads).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include "phantom.h"
#include "stage_settings.h"
#include "stripes.h"

namespace {

const char* const kSettings[] = {"sorting", "large", "dead", "all", "wavelet-fft", "zingers"};

std::vector<double> StripedSinogram(int N, int M) {
  std::vector<double> sinogram(static_cast<size_t>(N) * M);
  PhantomSinogram(DefaultPhantom(N, 1), N, M, 0.5 * (N - 1), 0.0, 0.0, sinogram.data());
  DefectOptions defects;
  defects.stripe_spread = 0.01;
  defects.dead = 4;
  defects.hot = 4;
  defects.partial = 6;
  defects.zingers = 0.0005;
  AddDefects(defects, 0, M, N, sinogram.data());
  return sinogram;
}

void Stage(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  omp_set_num_threads(static_cast<int>(state.range(2)));
  const std::string setting = kSettings[state.range(3)];
  state.SetLabel(setting);
  std::unique_ptr<SinogramStage> stage;
  const Status parsed = setting == "zingers" ? ParseZingersSetting("0.1", &stage)
                                             : ParseRingsSetting(setting, &stage);
  if (!parsed.ok()) return state.SkipWithError(parsed.Text().c_str());
  const std::vector<double> sinogram = StripedSinogram(N, M);
  LayerSinogram layer;
  layer.projections = M;
  layer.width = N;
  // A stack's stage filters layer after layer with the buffers it keeps:
  // the first layer, which allocates them, is not timed.
  layer.values = sinogram;
  const Status first = stage->Apply(&layer);
  if (!first.ok()) return state.SkipWithError(first.Text().c_str());
  for (auto _ : state) {
    state.PauseTiming();
    layer.values = sinogram;
    state.ResumeTiming();
    const Status status = stage->Apply(&layer);
    if (!status.ok()) return state.SkipWithError(status.Text().c_str());
    benchmark::DoNotOptimize(layer.values.data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "threads", "stage"});
  for (int stage = 0; stage < 6; ++stage)
    for (int threads : {1, 2}) b->Args({2048, 1800, threads, stage});
  b->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(Stage)->Apply(Sizes);

BENCHMARK_MAIN();
