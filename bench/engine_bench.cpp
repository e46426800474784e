// Engine throughput on the host platform. Each benchmark takes (N, M, threads);
// the slice run and the back-projection report pixel updates per second
// (N * N * M per iteration) as "updates".
//
//   SliceRun        Engine::Init once and one run to warm up, then Run per
//                   iteration: staging, FFTs, GxPQ, PQ2PQ, BP and the copy
//                   back (method 0), or staging, FFT, GxPQ, the Fourier step
//                   and the copy back (method 1, where it is built). Also
//                   reports the round trips a device would make per slice
//                   run: "copies" (synchronous copies) and "syncs"
//                   (device-wide waits). Its CPU column is the process's CPU
//                   time (all threads), a steadier measure than the wall
//                   time on a loaded machine.
//   FftPasses       the forward and inverse batched transforms of M rows of
//                   2L floats, planned as the engine plans them.
//   BackProjection  BPHost alone, on pair rows of smooth data, with the inner
//                   loop the processor picks.
//   BackProjectionPath  the same with each inner loop the processor can run
//                   (path: 1 scalar, 2 AVX2, 3 AVX-512).
//   SetUp           Engine::Init and Term, FFT planning from scratch.
//
// The thread count is set on the calling thread, whose count an engine's
// stream takes when the engine is set up (its kernels and FFTs run there),
// and on the default stream's worker thread (FftPasses).
#include <benchmark/benchmark.h>
#include <counters.h>
#include <cufft.h>
#include <fftw3.h>
#include <launch.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bp_host.h"
#include "cbp.h"
#include "numbers.h"

namespace {

// The threads of the calling thread (an engine's stream takes its count from
// the thread that sets the engine up) and of the default stream's worker.
void SetThreads(int threads) {
  omp_set_num_threads(threads);
  hostEnqueue([threads] { omp_set_num_threads(threads); });
  cudaDeviceSynchronize();
}

// A smooth projection value: a few sines over the detector and the angle.
double Smooth(int k, int m, int N, int M) {
  const double u = (k + 0.5) / N, a = (m + 0.5) / M;
  return std::sin(3.0 * kPi * u) + 0.5 * std::sin(7.0 * kPi * u + 2.0 * kPi * a) +
         0.25 * std::cos(13.0 * kPi * u * a);
}

void SetRate(benchmark::State& state, int N, int M) {
  state.counters["updates"] = benchmark::Counter(
      static_cast<double>(N) * N * M * state.iterations(), benchmark::Counter::kIsRate);
}

void Fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
  std::fprintf(stderr, "%s\n", what);
}

// The back-projection methods by the index SliceRun takes.
const BackProjection kMethods[] = {BackProjection::kDirect, BackProjection::kFourier};

void SliceRun(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  SetThreads(static_cast<int>(state.range(2)));
  EngineOptions options;
  options.method = kMethods[state.range(3)];
  Engine engine;
  Status status = engine.Init(N, M, options);
  if (!status.ok()) return Fail(state, status.Text().c_str());
  double** p = engine.rows();
  for (int m = 0; m < M; ++m)
    for (int k = 0; k < N; ++k) p[m][k] = Smooth(k, m, N, M);
  const double centre = 0.5 * (N - 1) + 0.3;
  double** f = nullptr;
  status = engine.Run(1.0, centre, 0.25, &f);  // the Fourier step lays out its grid once
  if (!status.ok()) return Fail(state, status.Text().c_str());
  const HostCounters before = hostCounters();
  for (auto _ : state) {
    status = engine.Run(1.0, centre, 0.25, &f);
    if (!status.ok()) return Fail(state, status.Text().c_str());
    benchmark::DoNotOptimize(f[N / 2][N / 2]);
  }
  const HostCounters trips = hostCounters() - before;
  SetRate(state, N, M);
  state.counters["copies"] = benchmark::Counter(static_cast<double>(trips.copies),
                                                benchmark::Counter::kAvgIterations);
  state.counters["syncs"] = benchmark::Counter(static_cast<double>(trips.syncs),
                                               benchmark::Counter::kAvgIterations);
}

void FftPasses(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  SetThreads(static_cast<int>(state.range(2)));
  const int L = FilterLength(N), L2 = 2 * L, L1 = L + 1;
  const size_t floats = static_cast<size_t>(M) * 2 * L1;
  float2* PQ = nullptr;
  cufftHandle r2c, c2r;
  if (cudaMalloc(reinterpret_cast<void**>(&PQ), floats * sizeof(float)) != cudaSuccess ||
      cufftPlan1d(&r2c, L2, CUFFT_R2C, M) != CUFFT_SUCCESS ||
      cufftPlan1d(&c2r, L2, CUFFT_C2R, M) != CUFFT_SUCCESS)
    return Fail(state, "FFT set-up failed");
  std::vector<float> rows(floats, 0.0f);
  for (int m = 0; m < M; ++m)
    for (int k = 0; k < N; ++k)
      rows[static_cast<size_t>(m) * 2 * L1 + L + k] = static_cast<float>(Smooth(k, m, N, M));
  float* data = reinterpret_cast<float*>(PQ);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(data, rows.data(), floats * sizeof(float));
    state.ResumeTiming();
    cufftExecR2C(r2c, data, PQ);
    cufftExecC2R(c2r, PQ, data);
    cudaDeviceSynchronize();
  }
  benchmark::DoNotOptimize(data[L]);
  cufftDestroy(c2r);
  cufftDestroy(r2c);
  cudaFree(PQ);
}

void BackProjectionAlong(benchmark::State& state, BPPath path) {
  if (!BPPathAvailable(path)) return state.SkipWithError("not available on this processor");
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  omp_set_num_threads(static_cast<int>(state.range(2)));
  const int L1 = FilterLength(N) + 1;
  std::vector<float2> PQ(static_cast<size_t>(M) * L1);
  for (int m = 0; m < M; ++m) {
    float2* row = PQ.data() + static_cast<size_t>(m) * L1;
    for (int k = 0; k < N; ++k) row[k].x = static_cast<float>(Smooth(k, m, N, M) / M);
    for (int k = 0; k < N; ++k) row[k].y = (k + 1 < N ? row[k + 1].x : 0.0f) - row[k].x;
  }
  std::vector<float> F(static_cast<size_t>(N) * N);
  const double axis = -0.5 * (N - 1) - 0.3;
  const double A = 2.0 * axis + (N - 1) > 0 ? -axis : axis + (N - 1);
  const BPParams params{N,
                        M,
                        L1,
                        static_cast<float>((N - 1) * 0.5),
                        static_cast<float>(A * A),
                        static_cast<float>(std::sin(0.25)),
                        static_cast<float>(std::cos(0.25)),
                        static_cast<float>(kPi / M),
                        static_cast<float>(axis)};
  for (auto _ : state) {
    BPHost(params, PQ.data(), F.data(), path);
    benchmark::DoNotOptimize(F[static_cast<size_t>(N / 2) * N + N / 2]);
  }
  SetRate(state, N, M);
}

void BackProjectionAuto(benchmark::State& state) { BackProjectionAlong(state, BPPath::kAuto); }

void BackProjectionPath(benchmark::State& state) {
  BackProjectionAlong(state, static_cast<BPPath>(state.range(3)));
}

void SetUp(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  SetThreads(static_cast<int>(state.range(2)));
  Engine engine;
  for (auto _ : state) {
    fftwf_forget_wisdom();
    const Status status = engine.Init(N, M);
    if (!status.ok()) return Fail(state, status.Text().c_str());
    engine.Term();
  }
}

// Both methods (the Fourier one where it is built) at two sizes, and apart
// (LargeSliceRun, about a minute) at a third.
void Methods(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "threads", "method"});
  const int methods = KnownMethods().find("fourier") != std::string::npos ? 2 : 1;
  for (int method = 0; method < methods; ++method)
    for (int threads : {1, 2}) {
      b->Args({1024, 900, threads, method});
      b->Args({2048, 1800, threads, method});
    }
  b->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}

void LargeSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "threads", "method"});
  const int methods = KnownMethods().find("fourier") != std::string::npos ? 2 : 1;
  for (int method = 0; method < methods; ++method)
    for (int threads : {1, 2}) b->Args({4096, 3600, threads, method});
  b->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "threads"});
  for (int threads : {1, 2}) {
    b->Args({1024, 900, threads});
    b->Args({2048, 1800, threads});
  }
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The vector loops at the large size; the scalar loop at the small one.
void Paths(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "threads", "path"});
  for (int threads : {1, 2}) {
    b->Args({1024, 900, threads, static_cast<int>(BPPath::kScalar)});
    for (BPPath path : {BPPath::kAvx2, BPPath::kAvx512})
      b->Args({2048, 1800, threads, static_cast<int>(path)});
  }
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(SliceRun)->Apply(Methods);
BENCHMARK(SliceRun)->Name("LargeSliceRun")->Apply(LargeSizes);
BENCHMARK(FftPasses)->Apply(Sizes);
BENCHMARK(BackProjectionAuto)->Name("BackProjection")->Apply(Sizes);
BENCHMARK(BackProjectionPath)->Apply(Paths);
BENCHMARK(SetUp)->Apply(Sizes)->Iterations(1);

BENCHMARK_MAIN();
