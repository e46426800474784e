// Seconds per slice of the two back-projection paths on the host platform.
// Each benchmark takes (N, M, threads) and starts from the same sinogram:
//
//   DirectPath     rows into PQ, forward transform, GxPQ, inverse transform,
//                  PQ2PQ and BP: the engine's slice run without its row-by-row
//                  staging copies.
//   FourierPath    rows into PQ, forward transform, GxPQ and the Fourier
//                  back-projection (plan made once, outside the timing).
//   FourierModule  the Fourier back-projection alone, on filtered spectra.
//   FourierPair    two layers through one batched transform (RunPair), on the same
//                  filtered spectra with two centres: compare its time with
//                  twice FourierModule's.
//
// The thread count is set on the calling thread, on the default stream's
// worker thread (where the FFTs and kernels run) and in the Fourier plan.
// FOURIER_MAX_FREQUENCY and FOURIER_TOLERANCE override the Fourier options.
#include <benchmark/benchmark.h>
#include <cufft.h>
#include <launch.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cbp.h"
#include "fourier_bp.h"
#include "kernels.h"
#include "numbers.h"

namespace {


void SetThreads(int threads) {
  omp_set_num_threads(threads);
  hostEnqueue([threads] { omp_set_num_threads(threads); });
  cudaDeviceSynchronize();
}

// A projection value with edges: a disc and two smaller ones off the axis.
double Projection(int k, int m, int N, int M) {
  const double th = m * kPi / M, s = k - 0.5 * (N - 1);
  double v = 0;
  const double discs[3][3] = {{0.0, 0.0, 0.35}, {0.15, -0.1, 0.08}, {-0.2, 0.05, 0.05}};
  for (const auto& d : discs) {
    const double r = d[2] * N, u = s - N * (d[0] * std::cos(th) + d[1] * std::sin(th));
    if (std::fabs(u) < r) v += 2.0 * std::sqrt(r * r - u * u) / N;
  }
  return v;
}

// What every path shares: the sinogram, the device buffers, the filter
// spectrum and the batched plans.
struct Front {
  int N, M, L, L1, L2;
  std::vector<float> rows;  // M padded rows of 2 L1 floats
  float2* PQ = nullptr;
  float2* G = nullptr;
  float* F = nullptr;
  cufftHandle r2c = 0, c2r = 0;
  bool ok = false;

  Front(int n, int m) : N(n), M(m), L(FilterLength(n)), L1(L + 1), L2(2 * L) {
    rows.assign(static_cast<size_t>(M) * 2 * L1, 0.0f);
    for (int j = 0; j < M; ++j)
      for (int k = 0; k < N; ++k)
        rows[static_cast<size_t>(j) * 2 * L1 + L + k] = static_cast<float>(Projection(k, j, N, M));
    cufftHandle plan;
    ok = cudaMalloc(reinterpret_cast<void**>(&PQ), rows.size() * sizeof(float)) == cudaSuccess &&
         cudaMalloc(reinterpret_cast<void**>(&G), L1 * sizeof(float2)) == cudaSuccess &&
         cudaMalloc(reinterpret_cast<void**>(&F), static_cast<size_t>(N) * N * sizeof(float)) ==
             cudaSuccess &&
         cufftPlan1d(&plan, L2, CUFFT_R2C, 1) == CUFFT_SUCCESS;
    if (!ok) return;
    FillFilterRow(reinterpret_cast<float*>(G), L);
    ok = cufftExecR2C(plan, reinterpret_cast<float*>(G), G) == CUFFT_SUCCESS &&
         cudaDeviceSynchronize() == cudaSuccess && cufftDestroy(plan) == CUFFT_SUCCESS &&
         cufftPlan1d(&r2c, L2, CUFFT_R2C, M) == CUFFT_SUCCESS &&
         cufftPlan1d(&c2r, L2, CUFFT_C2R, M) == CUFFT_SUCCESS;
  }
  ~Front() {
    cufftDestroy(c2r);
    cufftDestroy(r2c);
    cudaFree(F);
    cudaFree(G);
    cudaFree(PQ);
  }

  // Rows into PQ, forward transform and GxPQ; waits for them.
  void Filter() {
    std::memcpy(PQ, rows.data(), rows.size() * sizeof(float));
    cufftExecR2C(r2c, reinterpret_cast<float*>(PQ), PQ);
    const float scale = static_cast<float>(kPi / (static_cast<double>(M) * L2));
    LaunchGxPQ(dim3((L1 + 31) / 32, M), dim3(32, 1), nullptr, L1, G, scale, PQ);
    cudaDeviceSynchronize();
  }
};

FourierBPSlice SliceOf(int N, int M) { return FourierBPSliceFor(N, M, -0.5 * (N - 1) - 0.3, 0.25); }

FourierBPOptions Options(int threads, bool pairs = false) {
  FourierBPOptions o;
  o.pairs = pairs;
  if (const char* v = std::getenv("FOURIER_MAX_FREQUENCY")) o.maxFrequency = std::atof(v);
  if (const char* v = std::getenv("FOURIER_TOLERANCE")) o.tolerance = std::atof(v);
  o.threads = threads;
  return o;
}

void Fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
  std::fprintf(stderr, "%s\n", what);
}

void DirectPath(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  SetThreads(static_cast<int>(state.range(2)));
  Front front(N, M);
  if (!front.ok) return Fail(state, "set-up failed");
  const FourierBPSlice s = SliceOf(N, M);
  for (auto _ : state) {
    front.Filter();
    cufftExecC2R(front.c2r, front.PQ, reinterpret_cast<float*>(front.PQ));
    LaunchPQ2PQ(dim3(M, 1), dim3(kPQ2PQWidth, 1), nullptr, N, M, front.L1, front.PQ);
    LaunchBP(dim3((N + 7) / 8, (N + 7) / 8), dim3(8, 8), nullptr, N, M, front.L1,
             static_cast<float>((N - 1) * 0.5), s.rr, s.sn, s.cs, s.dth, s.axis, nullptr, front.PQ,
             front.F, nullptr);
    cudaDeviceSynchronize();
    benchmark::DoNotOptimize(front.F[static_cast<size_t>(N / 2) * N + N / 2]);
  }
}

// The Fourier back-projection's slices: each run filtered again first (the
// whole path) or on the same filtered spectra (the module alone).
void FourierRuns(benchmark::State& state, bool filterEach) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  SetThreads(threads);
  Front front(N, M);
  FourierBP fourier;
  if (!front.ok || !fourier.Init(N, M, Options(threads)).ok()) return Fail(state, "set-up failed");
  const FourierBPSlice s = SliceOf(N, M);
  front.Filter();
  if (!fourier.Run(front.PQ, s, front.F).ok()) return Fail(state, "run failed");  // the grid
  for (auto _ : state) {
    if (filterEach) front.Filter();
    fourier.Run(front.PQ, s, front.F);
    benchmark::DoNotOptimize(front.F[static_cast<size_t>(N / 2) * N + N / 2]);
  }
}

void FourierPair(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  SetThreads(threads);
  Front front(N, M);
  FourierBP fourier;
  float* secondF = nullptr;
  if (!front.ok || !fourier.Init(N, M, Options(threads, true)).ok() ||
      cudaMalloc(reinterpret_cast<void**>(&secondF), static_cast<size_t>(N) * N * sizeof(float)) !=
          cudaSuccess)
    return Fail(state, "set-up failed");
  const FourierBPSlice s = SliceOf(N, M);
  const FourierBPSlice t = FourierBPSliceFor(N, M, -0.5 * (N - 1) + 0.4, 0.25);
  front.Filter();
  if (!fourier.RunPair(front.PQ, s, front.F, front.PQ, t, secondF).ok())  // the grid
    return Fail(state, "run failed");
  for (auto _ : state) {
    if (!fourier.RunPair(front.PQ, s, front.F, front.PQ, t, secondF).ok())
      return Fail(state, "run failed");
    benchmark::DoNotOptimize(secondF[static_cast<size_t>(N / 2) * N + N / 2]);
  }
  cudaFree(secondF);
}

void FourierPath(benchmark::State& state) { FourierRuns(state, true); }
void FourierModule(benchmark::State& state) { FourierRuns(state, false); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "threads"});
  for (int threads : {1, 2}) {
    b->Args({1024, 900, threads});
    b->Args({2048, 1800, threads});
    b->Args({4096, 3600, threads});
  }
  b->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(DirectPath)->Apply(Sizes);
BENCHMARK(FourierPath)->Apply(Sizes);
BENCHMARK(FourierModule)->Apply(Sizes);
BENCHMARK(FourierPair)->Apply(Sizes);

BENCHMARK_MAIN();
