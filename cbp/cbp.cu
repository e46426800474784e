// The reconstruction engine: set-up, slice runs and teardown.
//
// A slice run stages the M projection rows in PQ's layout (L zeros, the N
// samples, L - N zeros and two floats of output room each) in the page-locked
// buffer and sends them to PQ in one copy, transforms all rows forward,
// multiplies them by the filter spectrum (GxPQ), transforms them back,
// rewrites them into pairs of sample and forward difference (PQ2PQ),
// tabulates the cosine and sine of every projection's angle (Angles; angles
// given at set-up are tabulated once, there) and back-projects into F (BP).
// The image comes back in one copy. With the Fourier method, one step from
// the filtered spectra to F (fourier_step.h) takes the place of the inverse
// transform, PQ2PQ, Angles and BP.
//
// The line numbers passed to the checks below are fixed numbers that name
// each step in the engine's messages; they are not __LINE__.
#include <cuda_runtime.h>
#include <cufft.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "cbp.h"
#include "fourier_step.h"
#include "kernels.h"
#include "numbers.h"
#include "projection_angles.h"

namespace {

const char kSource[] = "cbp.cu";

// A CUDA runtime call's result; on failure the message with the step's line.
bool Guarded(cudaError_t err, int line, Status* status) {
  if (err == cudaSuccess) return true;
  *status = FailErr(kEngineFailed, "Cuda error in file '%s' in line %i : %s.\n", kSource, line,
                    cudaGetErrorString(err));
  return false;
}

// As Guarded; after a successful call, waits for the device and checks that.
bool GuardedSync(cudaError_t err, int line, Status* status) {
  return Guarded(err, line, status) && Guarded(cudaDeviceSynchronize(), line, status);
}

bool FftGuarded(cufftResult result, int line, Status* status) {
  if (result == CUFFT_SUCCESS) return true;
  *status = FailErr(kEngineFailed, "CUFFT error in file '%s' in line %i.\n", kSource, line);
  return false;
}

// A kernel that failed for want of host memory is reported as the programs
// report any host allocation failure.
bool KernelFailed(cudaError_t err, int line, Status* status) {
  cudaGetLastError();  // a failed wait leaves its error as the last one: the report takes it
  if (err == cudaErrorMemoryAllocation) {
    *status = FailErr(kEngineNoMemory, "memory allocation error.\n");
  } else {
    *status = FailErr(kEngineFailed, "Cuda error: %s in file '%s' in line %i : %s.\n",
                      "kernel execution failed.", kSource, line, cudaGetErrorString(err));
  }
  return false;
}

// Reports a refused or failed launch, then waits for the device and reports
// a failure of the work.
bool KernelCheck(int line, Status* status) {
  cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) return KernelFailed(err, line, status);
  err = cudaDeviceSynchronize();
  if (err != cudaSuccess) return KernelFailed(err, line, status);
  return true;
}

template <class T>
bool DeviceAlloc(T** ptr, size_t bytes, int line, Status* status) {
  T* got = nullptr;
  const cudaError_t err = cudaMalloc(&got, bytes);
  if (err == cudaSuccess) *ptr = got;
  return GuardedSync(err, line, status);
}

template <class T>
bool HostAlloc(T** ptr, size_t bytes, int line, Status* status) {
  T* got = nullptr;
  const cudaError_t err = cudaMallocHost(&got, bytes);
  if (err == cudaSuccess) *ptr = got;
  return GuardedSync(err, line, status);
}

bool MakePlan(cufftHandle* plan, bool* held, int length, cufftType type, int batch, int line,
              Status* status) {
  cufftHandle got = 0;
  const cufftResult result = cufftPlan1d(&got, length, type, batch);
  if (result == CUFFT_SUCCESS) {
    *plan = got;
    *held = true;
  }
  return FftGuarded(result, line, status);
}

// Returns an array of n row pointers into a fresh block of n x width doubles,
// set to zero, or null.
double** AllocRows(int n, int width) {
  double** rows = new (std::nothrow) double*[n];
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
  if (rows == nullptr) return;
  delete[] rows[0];
  delete[] rows;
}

// The device ordinal: the one asked for, or CUDA_GPU's, or 0; checked
// against the devices present.
bool ChooseDevice(int device, int* ordinal, Status* status) {
  if (device < kDeviceFromEnvironment) {
    *status = FailErr(kEngineFailed, "bad device number %d.\n", device);
    return false;
  }
  *ordinal = device;
  if (device == kDeviceFromEnvironment) {
    *ordinal = 0;
    if (const char* value = std::getenv("CUDA_GPU")) {
      const long parsed = std::strtol(value, nullptr, 10);
      if (parsed < 0) {
        *status = FailErr(kEngineFailed, "bad device number assigned by CUDA_GPU.\n");
        return false;
      }
      *ordinal = parsed > 2147483647L ? 2147483647 : static_cast<int>(parsed);
    }
  }
  int count = 0;
  if (!Guarded(cudaGetDeviceCount(&count), 174, status)) return false;
  if (*ordinal >= count) {
    *status = FailErr(kEngineFailed, "no devices supporting CUDA.\n");
    return false;
  }
  cudaDeviceProp prop;
  if (!Guarded(cudaGetDeviceProperties(&prop, *ordinal), 177, status)) return false;
  if (prop.major < 1) {
    *status = FailErr(kEngineFailed, "device not supported by CUDA.\n");
    return false;
  }
  return true;
}

const int kMaxWidth = 1 << 29;  // keeps the FFT length 2L within an int

// The page-locked buffer: the M rows in PQ's layout going up (the filter row
// at set-up), then the N x N image coming back. Only the samples of the rows
// change from run to run; their zeros are written once, at set-up.
size_t RowFloats(int M, int L1) { return static_cast<size_t>(M) * 2 * L1; }
size_t StagingFloats(int N, int M, int L1) {
  return RowFloats(M, L1) + static_cast<size_t>(N) * N;
}

}  // namespace

Engine::Engine() = default;

Engine::~Engine() { Release(); }

std::string KnownMethods() { return FourierStepBuilt() ? "direct, fourier" : "direct"; }

Status Engine::Init(int width, int projections, int device) {
  EngineOptions options;
  options.device = device;
  return Init(width, projections, options);
}

Status CheckEngineOptions(const EngineOptions& options) {
  if (FilterByName(options.filter) == nullptr)
    return FailErr(kEngineFailed, "unknown filter '%s' (known: %s).\n", options.filter.c_str(),
                   KnownFilters().c_str());
  const bool fourier = options.method == "fourier";
  if (fourier && !FourierStepBuilt())
    return FailErr(kEngineFailed, "back-projection 'fourier' is not built in (known: %s).\n",
                   KnownMethods().c_str());
  if (options.method != "direct" && !fourier)
    return FailErr(kEngineFailed, "unknown back-projection '%s' (known: %s).\n",
                   options.method.c_str(), KnownMethods().c_str());
  return Status();
}

Status Engine::Init(int width, int projections, const EngineOptions& options) {
  const Status checked = CheckEngineOptions(options);
  if (!checked.ok()) return checked;
  const FilterKernel kernel = FilterByName(options.filter);
  const bool fourier = options.method == "fourier";
  const int device = options.device;
  if (p != nullptr) return FailErr(kEngineFailed, "engine already set up.\n");
  if (width < 1 || width > kMaxWidth || projections < 1)
    return FailErr(kEngineFailed, "bad slice size: width %d, projections %d.\n", width,
                   projections);
  const Status angles = CheckProjectionAngles(options.angles, projections);
  if (!angles.ok()) return angles;
  N = width;
  M = projections;
  L = FilterLength(N);
  L2 = 2 * L;
  L1 = L + 1;

  // The rows start at zero, so a sample that the caller never loads reads as 0.
  p = AllocRows(M, N);
  f = p == nullptr ? nullptr : AllocRows(N, N);
  if (f == nullptr) {
    Release();
    return FailErr(kEngineNoMemory, "memory allocation error.\n");
  }

  Status status;
  int ordinal = 0;
  bool ok = ChooseDevice(device, &ordinal, &status) &&
            GuardedSync(cudaSetDevice(ordinal), 180, &status) &&
            HostAlloc(&gpf, StagingFloats(N, M, L1) * sizeof(float), 183, &status) &&
            DeviceAlloc(&G, L1 * sizeof(float2), 185, &status) &&
            DeviceAlloc(&PQ, (static_cast<size_t>(M) * L1 + M) * sizeof(float2), 190, &status) &&
            DeviceAlloc(&F, static_cast<size_t>(N) * N * sizeof(float), 192, &status);
  if (ok) {
    CS = PQ + static_cast<size_t>(M) * L1;
    FillFilterRow(gpf, L, kernel);
    ok = GuardedSync(cudaMemcpy(G, gpf, L2 * sizeof(float), cudaMemcpyHostToDevice), 201,
                     &status) &&
         MakePlan(&R2C, &has_R2C, L2, CUFFT_R2C, 1, 203, &status) &&
         FftGuarded(cufftExecR2C(R2C, reinterpret_cast<cufftReal*>(G), G), 204, &status);
    std::fill(gpf, gpf + RowFloats(M, L1), 0.0f);
    if (has_R2C) {
      has_R2C = false;
      const cufftResult destroyed = cufftDestroy(R2C);
      ok = ok && FftGuarded(destroyed, 205, &status);
    }
  }
  // Angles as given: their table goes to CS once, their weights scale the
  // rows as they are staged.
  if (ok && !options.angles.empty()) {
    float2* const table = reinterpret_cast<float2*>(gpf);
    TabulateGivenAngles(options.angles, table);
    ok = GuardedSync(cudaMemcpy(CS, table, M * sizeof(float2), cudaMemcpyHostToDevice), 206,
                     &status);
    std::fill(gpf, gpf + 2 * M, 0.0f);
    if (ok && !WeighProjections(options.angles, &weights)) {
      status = FailErr(kEngineNoMemory, "memory allocation error.\n");
      ok = false;
    }
  }
  ok = ok && MakePlan(&R2C, &has_R2C, L2, CUFFT_R2C, M, 207, &status);
  // The Fourier step replaces the inverse transform; its plan comes after the
  // engine's, with nothing queued.
  if (fourier) {
    if (ok) {
      status = MakeFourierStep(N, M, options.angles, &fourier_step);
      ok = status.ok();
    }
  } else {
    ok = ok && MakePlan(&C2R, &has_C2R, L2, CUFFT_C2R, M, 208, &status);
  }
  if (!ok) Release();
  return status;
}

Status Engine::Begin(double dx, double axis, double offset) {
  if (p == nullptr) return FailErr(kEngineFailed, "engine not set up.\n");
  if (running) return FailErr(kEngineFailed, "slice run already under way.\n");
  Status status;
  const double A = 2.0 * axis + (N - 1) > 0 ? -axis : axis + (N - 1);

  // Each staged row holds L zeros, the N samples, L - N zeros and two floats
  // of output room (zeros as well); only the samples are written here.
  for (int j = 0; j < M; ++j) {
    float* staged = gpf + static_cast<size_t>(j) * 2 * L1 + L;
    const double* row = p[j];
    const double weight = weights.empty() ? 1.0 : weights[j];  // exact when 1
    for (int k = 0; k < N; ++k) staged[k] = static_cast<float>(row[k] * weight);
  }
  if (!GuardedSync(cudaMemcpy(PQ, gpf, RowFloats(M, L1) * sizeof(float), cudaMemcpyHostToDevice),
                   231, &status))
    return status;

  if (!FftGuarded(cufftExecR2C(R2C, reinterpret_cast<cufftReal*>(PQ), PQ), 233, &status))
    return status;
  const float scale = static_cast<float>(kPi / ((M * dx) * L2));
  LaunchGxPQ(dim3((L1 + 31) / 32, M), dim3(32, 1), L1, G, scale, PQ);
  if (!KernelCheck(238, &status)) return status;

  const float rr = static_cast<float>(A * A);
  const float sn = static_cast<float>(std::sin(offset));
  const float cs = static_cast<float>(std::cos(offset));
  const float dth = static_cast<float>(kPi / M);
  if (fourier_step != nullptr) {
    // Failures stay for End to report, as BP's do.
    LaunchFourierStep(fourier_step, PQ, rr, sn, cs, dth, static_cast<float>(axis), F);
    running = true;
    return status;
  }

  if (!FftGuarded(cufftExecC2R(C2R, PQ, reinterpret_cast<cufftReal*>(PQ)), 240, &status))
    return status;
  LaunchPQ2PQ(dim3(M, 1), dim3(kPQ2PQWidth, 1), N, M, L1, PQ);
  if (!KernelCheck(247, &status)) return status;

  const float half = static_cast<float>((N - 1) * 0.5);
  // No check here: a refused launch or a failure stays for End to report.
  // Angles as given are in CS since Init.
  if (weights.empty())
    LaunchAngles(dim3((M + kAnglesWidth - 1) / kAnglesWidth, 1), dim3(kAnglesWidth, 1), M, dth, CS);
  LaunchBP(dim3((N + 7) / 8, (N + 7) / 8), dim3(8, 8), N, M, L1, half, rr, sn, cs, dth,
           static_cast<float>(axis), CS, PQ, F);
  running = true;
  return status;
}

Status Engine::End(double*** slice) {
  if (!running) return FailErr(kEngineFailed, "no slice run under way.\n");
  running = false;
  Status status;
  if (!KernelCheck(265, &status)) return status;
  if (fourier_step != nullptr) {
    status = FourierStepResult(fourier_step);
    if (!status.ok()) return status;
  }
  float* const image = gpf + RowFloats(M, L1);
  if (!GuardedSync(cudaMemcpy(image, F, static_cast<size_t>(N) * N * sizeof(float),
                              cudaMemcpyDeviceToHost),
                   271, &status))
    return status;
  for (int i = 0; i < N; ++i) {
    const float* pixels = image + static_cast<size_t>(i) * N;
    double* row = f[i];
    for (int j = 0; j < N; ++j) row[j] = pixels[j];
  }
  *slice = f;
  return status;
}

Status Engine::Run(double dx, double axis, double offset, double*** slice) {
  Status status = Begin(dx, axis, offset);
  if (!status.ok()) return status;
  return End(slice);
}

Status Engine::Term() {
  Status status;
  if (p == nullptr) return status;
  Settle();
  FreeFourierStep(fourier_step);
  fourier_step = nullptr;
  // Every step runs until the first failure; the rest is released unchecked.
  bool ok = true;
  if (has_C2R) {
    has_C2R = false;
    ok = FftGuarded(cufftDestroy(C2R), 285, &status);
  }
  if (ok && has_R2C) {
    has_R2C = false;
    ok = FftGuarded(cufftDestroy(R2C), 286, &status);
  }
  if (ok && F != nullptr) {
    float* const held = F;
    F = nullptr;
    ok = GuardedSync(cudaFree(held), 288, &status);
  }
  if (ok && PQ != nullptr) {
    float2* const held = PQ;
    PQ = CS = nullptr;
    ok = GuardedSync(cudaFree(held), 289, &status);
  }
  if (ok && G != nullptr) {
    float2* const held = G;
    G = nullptr;
    ok = GuardedSync(cudaFree(held), 290, &status);
  }
  if (ok && gpf != nullptr) {
    float* const held = gpf;
    gpf = nullptr;
    ok = GuardedSync(cudaFreeHost(held), 292, &status);
  }
  Release();
  return status;
}

void Engine::Settle() {
  if (!running) return;
  // The run's image is no longer wanted, but the work must finish before its
  // buffers go, and its failure must not stay behind for the next check.
  cudaDeviceSynchronize();
  cudaGetLastError();
  running = false;
}

void Engine::Release() {
  Settle();
  FreeFourierStep(fourier_step);
  fourier_step = nullptr;
  if (has_C2R) cufftDestroy(C2R);
  if (has_R2C) cufftDestroy(R2C);
  has_C2R = has_R2C = false;
  if (F != nullptr) cudaFree(F);
  if (PQ != nullptr) cudaFree(PQ);
  if (G != nullptr) cudaFree(G);
  if (gpf != nullptr) cudaFreeHost(gpf);
  F = nullptr;
  PQ = G = CS = nullptr;
  gpf = nullptr;
  FreeRows(f);
  FreeRows(p);
  f = p = nullptr;
  weights.clear();
  N = M = L = L1 = L2 = 0;
}
