// The reconstruction engine: set-up, slice runs and teardown.
//
// A slice run stages the M projection rows into PQ (L zeros, the N samples,
// L - N zeros), transforms all rows forward, multiplies them by the filter
// spectrum (GxPQ), transforms them back, rewrites them into pairs of sample
// and forward difference (PQ2PQ) and back-projects them into F (BP).
#include <cuda_runtime.h>
#include <cufft.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "cbp.h"
#include "error.h"
#include "kernels.h"

namespace {

const char kSource[] = "cbp.cu";
const double kPi = 3.141592653589793;

int N, M;        // slice width = samples per projection; projections per slice
int L, L1, L2;   // power of two >= N; complex bins per row; FFT length
double** p;      // projection rows: M pointers into one block of M x N doubles
double** f;      // slice rows: N pointers into one block of N x N doubles
float* gpf;      // page-locked staging row of L2 floats
float2* G;       // filter spectrum, L1 bins
float2* PQ;      // M rows of L1 bins
float* F;        // slice image, N x N
cufftHandle R2C, C2R;

void Guarded(cudaError_t err, int line) {
  if (err == cudaSuccess) return;
  std::fprintf(stderr, "Cuda error in file '%s' in line %i : %s.\n", kSource, line,
               cudaGetErrorString(err));
  std::exit(1);
}

void GuardedSync(cudaError_t err, int line) {
  Guarded(err, line);
  Guarded(cudaDeviceSynchronize(), line);
}

void FftGuarded(cufftResult result, int line) {
  if (result == CUFFT_SUCCESS) return;
  std::fprintf(stderr, "CUFFT error in file '%s' in line %i.\n", kSource, line);
  std::exit(1);
}

void KernelFailed(cudaError_t err, int line) {
  std::fprintf(stderr, "Cuda error: %s in file '%s' in line %i : %s.\n",
               "kernel execution failed.", kSource, line, cudaGetErrorString(err));
  std::exit(1);
}

// Reports a refused or failed launch, then waits for the device.
void KernelCheck(int line) {
  cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) KernelFailed(err, line);
  err = cudaDeviceSynchronize();
  if (err != cudaSuccess) KernelFailed(err, line);
}

// Returns an array of n row pointers into a fresh block of n x width doubles,
// set to zero, or null.
double** AllocRows(int n, int width) {
  double** rows = new (std::nothrow) double*[n > 0 ? n : 1];
  if (rows == nullptr) return nullptr;
  rows[0] = new (std::nothrow) double[static_cast<size_t>(n) * width]();
  if (rows[0] == nullptr) {
    delete[] rows;
    return nullptr;
  }
  for (int i = 1; i < n; ++i) rows[i] = rows[i - 1] + width;
  return rows;
}

void FreeRows(double** rows) {
  delete[] rows[0];
  delete[] rows;
}

int ChooseDevice() {
  int ordinal = 0;
  if (const char* value = std::getenv("CUDA_GPU")) {
    const long parsed = std::strtol(value, nullptr, 10);
    if (parsed < 0) Error("bad device number assigned by CUDA_GPU.");
    ordinal = parsed > 2147483647L ? 2147483647 : static_cast<int>(parsed);
  }
  int count = 0;
  Guarded(cudaGetDeviceCount(&count), 174);
  if (ordinal >= count) Error("no devices supporting CUDA.");
  cudaDeviceProp prop;
  Guarded(cudaGetDeviceProperties(&prop, ordinal), 177);
  if (prop.major < 1) Error("device not supported by CUDA.");
  return ordinal;
}

}  // namespace

double** InitCBP(int width, int projections) {
  N = width;
  M = projections;
  L = FilterLength(N);
  L2 = 2 * L;
  L1 = L + 1;

  // The rows start at zero, so a sample that the caller never loads reads as 0.
  p = AllocRows(M, N);
  if (p == nullptr) return nullptr;
  f = AllocRows(N, N);
  if (f == nullptr) {
    FreeRows(p);
    p = nullptr;
    return nullptr;
  }

  const int ordinal = ChooseDevice();
  GuardedSync(cudaSetDevice(ordinal), 180);
  GuardedSync(cudaMallocHost(&gpf, L2 * sizeof(float)), 183);
  GuardedSync(cudaMalloc(&G, L1 * sizeof(float2)), 185);
  GuardedSync(cudaMalloc(&PQ, static_cast<size_t>(M) * L1 * sizeof(float2)), 190);
  GuardedSync(cudaMalloc(&F, static_cast<size_t>(N) * N * sizeof(float)), 192);

  FillFilterRow(gpf, L);
  GuardedSync(cudaMemcpy(G, gpf, L2 * sizeof(float), cudaMemcpyHostToDevice), 201);
  FftGuarded(cufftPlan1d(&R2C, L2, CUFFT_R2C, 1), 203);
  FftGuarded(cufftExecR2C(R2C, reinterpret_cast<cufftReal*>(G), G), 204);
  FftGuarded(cufftDestroy(R2C), 205);

  FftGuarded(cufftPlan1d(&R2C, L2, CUFFT_R2C, M), 207);
  FftGuarded(cufftPlan1d(&C2R, L2, CUFFT_C2R, M), 208);
  return p;
}

void BeginCBP(double dx, double axis, double offset) {
  const double A = 2.0 * axis + (N - 1) > 0 ? -axis : axis + (N - 1);

  for (int k = 0; k < L; ++k) gpf[k] = 0.0f;
  for (int k = L + N; k < L2; ++k) gpf[k] = 0.0f;
  for (int j = 0; j < M; ++j) {
    const double* row = p[j];
    for (int k = 0; k < N; ++k) gpf[L + k] = static_cast<float>(row[k]);
    GuardedSync(cudaMemcpy(PQ + static_cast<size_t>(j) * L1, gpf, L2 * sizeof(float),
                           cudaMemcpyHostToDevice),
                231);
  }

  FftGuarded(cufftExecR2C(R2C, reinterpret_cast<cufftReal*>(PQ), PQ), 233);
  const float scale = static_cast<float>(kPi / ((M * dx) * L2));
  LaunchGxPQ(dim3((L1 + 31) / 32, M), dim3(32, 1), L1, G, scale, PQ);
  KernelCheck(238);

  FftGuarded(cufftExecC2R(C2R, PQ, reinterpret_cast<cufftReal*>(PQ)), 240);
  LaunchPQ2PQ(dim3((M + 31) / 32, 1), dim3(32, 1), N, M, L1, PQ);
  KernelCheck(247);

  const float half = static_cast<float>((N - 1) * 0.5);
  const float rr = static_cast<float>(A * A);
  const float sn = static_cast<float>(std::sin(offset));
  const float cs = static_cast<float>(std::cos(offset));
  const float dth = static_cast<float>(kPi / M);
  LaunchBP(dim3((N + 7) / 8, (N + 7) / 8), dim3(8, 8), N, M, L1, half, rr, sn, cs, dth,
           static_cast<float>(axis), PQ, F);
}

double** EndCBP() {
  KernelCheck(265);
  for (int i = 0; i < N; ++i) {
    GuardedSync(cudaMemcpy(gpf, F + static_cast<size_t>(i) * N, N * sizeof(float),
                           cudaMemcpyDeviceToHost),
                271);
    double* row = f[i];
    for (int j = 0; j < N; ++j) row[j] = gpf[j];
  }
  return f;
}

double** CBP(double dx, double axis, double offset) {
  BeginCBP(dx, axis, offset);
  return EndCBP();
}

void TermCBP() {
  FftGuarded(cufftDestroy(C2R), 285);
  FftGuarded(cufftDestroy(R2C), 286);
  GuardedSync(cudaFree(F), 288);
  GuardedSync(cudaFree(PQ), 289);
  GuardedSync(cudaFree(G), 290);
  GuardedSync(cudaFreeHost(gpf), 292);
  FreeRows(f);
  FreeRows(p);
  p = f = nullptr;
  gpf = nullptr;
  G = PQ = nullptr;
  F = nullptr;
}
