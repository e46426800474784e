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
// A pair of layers goes the same way through a second set of buffers (p2,
// PQ2, F2, f2): both layers are staged and filtered, then one Fourier step
// takes both (or, with the direct method, the two back-projections are
// queued one after the other).
//
// Every copy, kernel and transform of an engine runs on its own stream, and
// every wait is for that stream, so that engines driven from several threads
// run side by side.
//
// The line numbers passed to the checks below are fixed numbers that name
// each step in the engine's messages; they are not __LINE__.
#include <cuda_runtime.h>
#include <cufft.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "cbp.h"
#include "fourier_step.h"
#include "kernels.h"
#include "numbers.h"
#include "projection_angles.h"

// What Init sets up; the engine holds it from Init to Term.
struct Engine::State {
  int N = 0, M = 0;           // slice width = samples per projection; projections per slice
  int L = 0, L1 = 0, L2 = 0;  // power of two >= N; complex bins per row; FFT length
  double** p = nullptr;       // projection rows: M pointers into one block of M x N doubles
  double** f = nullptr;       // slice rows: N pointers into one block of N x N doubles
  double** p2 = nullptr;      // with pairs: the second layer's rows, slice rows, spectra
  double** f2 = nullptr;      //   and image; null without
  float2* PQ2 = nullptr;
  float* F2 = nullptr;
  float* gpf = nullptr;       // page-locked staging buffer: M rows of 2 L1 floats up, N x N back
  float2* G = nullptr;        // filter spectrum, L1 bins
  float2* PQ = nullptr;       // M rows of L1 bins, then the table CS
  float2* CS = nullptr;       // per projection: cosine and sine of its angle (in PQ's allocation)
  float* F = nullptr;         // slice image, N x N
  int device = 0;                 // the device's ordinal
  cudaStream_t stream = nullptr;  // where all of the engine's work runs
  bool has_stream = false;
  cufftHandle R2C = 0, C2R = 0;
  bool has_R2C = false, has_C2R = false;  // the Fourier method has no C2R
  FourierStep* fourier_step = nullptr;    // the Fourier method's plan, else null
  const std::atomic<bool>* cancel = nullptr;  // the caller's flag, or null
  bool running = false;  // a back-projection started by Begin awaits its End
  int layers = 0;        // the layers of that run: 1 (Begin) or 2 (BeginPair)
  std::vector<double> weights;  // per projection, for angles as given; empty: all 1

  // Stages one layer's rows, sends them to spectra and filters them there.
  bool StageAndFilter(double** rows, float2* spectra, float scale, Status* status) const;
  void Settle();   // waits for a run that Begin started and End will not collect
  void Release();  // frees what is held, without checks
};

namespace {

const char kSource[] = "cbp.cu";

// A CUDA runtime call's result; on failure the message with the step's line.
bool Guarded(cudaError_t err, int line, Status* status) {
  if (err == cudaSuccess) return true;
  *status =
      FailErr(Failure::kDevice, kEngineDeviceFailed, "Cuda error in file '%s' in line %i : %s.\n",
              kSource, line, cudaGetErrorString(err));
  return false;
}

// As Guarded; after a successful call, waits for the stream and checks that.
bool GuardedSync(cudaError_t err, cudaStream_t stream, int line, Status* status) {
  return Guarded(err, line, status) && Guarded(cudaStreamSynchronize(stream), line, status);
}

bool FftGuarded(cufftResult result, int line, Status* status) {
  if (result == CUFFT_SUCCESS) return true;
  *status = FailErr(Failure::kDevice, kEngineDeviceFailed, "CUFFT error in file '%s' in line %i.\n",
                    kSource, line);
  return false;
}

// A kernel that failed for want of host memory is reported as the programs
// report any host allocation failure.
bool KernelFailed(cudaError_t err, int line, Status* status) {
  cudaGetLastError();  // a failed wait leaves its error as the last one: the report takes it
  if (err == cudaErrorMemoryAllocation) {
    *status = FailErr(Failure::kNoMemory, kEngineNoMemory, "memory allocation error.\n");
  } else {
    *status = FailErr(Failure::kDevice, kEngineDeviceFailed,
                      "Cuda error: %s in file '%s' in line %i : %s.\n", "kernel execution failed.",
                      kSource, line, cudaGetErrorString(err));
  }
  return false;
}

// Reports a refused or failed launch, then waits for the stream and reports
// a failure of the work.
bool KernelCheck(cudaStream_t stream, int line, Status* status) {
  cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) return KernelFailed(err, line, status);
  err = cudaStreamSynchronize(stream);
  if (err != cudaSuccess) return KernelFailed(err, line, status);
  return true;
}

// The run stops where the caller asked it to.
bool NotCancelled(const std::atomic<bool>* cancel, Status* status) {
  if (cancel == nullptr || !cancel->load()) return true;
  *status = FailErr(Failure::kCancelled, kEngineCancelled, "cancelled.\n");
  return false;
}

template <class T>
bool DeviceAlloc(T** ptr, size_t bytes, cudaStream_t stream, int line, Status* status) {
  T* got = nullptr;
  const cudaError_t err = cudaMalloc(&got, bytes);
  if (err == cudaSuccess) *ptr = got;
  return GuardedSync(err, stream, line, status);
}

template <class T>
bool HostAlloc(T** ptr, size_t bytes, cudaStream_t stream, int line, Status* status) {
  T* got = nullptr;
  const cudaError_t err = cudaMallocHost(&got, bytes);
  if (err == cudaSuccess) *ptr = got;
  return GuardedSync(err, stream, line, status);
}

bool MakeStream(cudaStream_t* stream, bool* held, int line, Status* status) {
  cudaStream_t got = nullptr;
  const cudaError_t err = cudaStreamCreate(&got);
  if (err == cudaSuccess) {
    *stream = got;
    *held = true;
  }
  return Guarded(err, line, status);
}

// A plan whose transforms run on the stream.
bool MakePlan(cufftHandle* plan, bool* held, int length, cufftType type, int batch,
              cudaStream_t stream, int line, Status* status) {
  cufftHandle got = 0;
  const cufftResult result = cufftPlan1d(&got, length, type, batch);
  if (result == CUFFT_SUCCESS) {
    *plan = got;
    *held = true;
  }
  return FftGuarded(result, line, status) && FftGuarded(cufftSetStream(got, stream), line, status);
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

// CUDA_GPU's value as an ordinal: decimal digits (a leading '-' gives the
// message for a negative number); ordinals beyond an int are kept as the
// largest int, which no device has.
bool ParseCudaGpu(const char* value, int* ordinal, Status* status) {
  const bool negative = value[0] == '-';
  const char* digits = negative ? value + 1 : value;
  bool number = digits[0] != '\0';
  for (const char* c = digits; *c != '\0'; ++c) number = number && *c >= '0' && *c <= '9';
  if (!number) {
    *status = FailErr(Failure::kBadArgument, kEngineBadArgument, "bad CUDA_GPU '%s'.\n", value);
    return false;
  }
  if (negative) {
    *status = FailErr(Failure::kBadArgument, kEngineBadArgument,
                      "bad device number assigned by CUDA_GPU.\n");
    return false;
  }
  errno = 0;
  const long parsed = std::strtol(digits, nullptr, 10);
  *ordinal = errno == ERANGE || parsed > 2147483647L ? 2147483647 : static_cast<int>(parsed);
  return true;
}

// The device ordinal: the one asked for, or CUDA_GPU's (unset or empty: 0);
// checked against the devices present.
bool ChooseDevice(int device, int* ordinal, Status* status) {
  if (device < kDeviceFromEnvironment) {
    *status = FailErr(Failure::kBadArgument, kEngineBadArgument, "bad device number %d.\n", device);
    return false;
  }
  *ordinal = device;
  const char* value = device == kDeviceFromEnvironment ? std::getenv("CUDA_GPU") : nullptr;
  if (device == kDeviceFromEnvironment) {
    *ordinal = 0;
    if (value != nullptr && value[0] != '\0' && !ParseCudaGpu(value, ordinal, status))
      return false;
  }
  int count = 0;
  if (!Guarded(cudaGetDeviceCount(&count), 174, status)) return false;
  if (count < 1) {
    *status = FailErr(Failure::kDevice, kEngineDeviceFailed, "no devices supporting CUDA.\n");
    return false;
  }
  if (*ordinal >= count) {
    const std::string devices = count == 1 ? "1 device" : std::to_string(count) + " devices";
    const std::string named = value != nullptr && value[0] != '\0'
                                  ? std::string("CUDA_GPU ") + value
                                  : "device " + std::to_string(*ordinal);
    *status = FailErr(Failure::kBadArgument, kEngineBadArgument, "%s : only %s (0 .. %d).\n",
                      named.c_str(), devices.c_str(), count - 1);
    return false;
  }
  cudaDeviceProp prop;
  if (!Guarded(cudaGetDeviceProperties(&prop, *ordinal), 177, status)) return false;
  if (prop.major < 1) {
    *status = FailErr(Failure::kDevice, kEngineDeviceFailed, "device not supported by CUDA.\n");
    return false;
  }
  return true;
}


// The page-locked buffer: the M rows in PQ's layout going up (the filter row
// at set-up), then the N x N image coming back. Only the samples of the rows
// change from run to run; their zeros are written once, at set-up.
size_t RowFloats(int M, int L1) { return static_cast<size_t>(M) * 2 * L1; }
size_t StagingFloats(int N, int M, int L1) {
  return RowFloats(M, L1) + static_cast<size_t>(N) * N;
}


}  // namespace

Engine::Engine() = default;

Engine::~Engine() {
  if (state_) state_->Release();
}

double** Engine::rows() const { return state_ ? state_->p : nullptr; }

double** Engine::secondRows() const { return state_ ? state_->p2 : nullptr; }

int Engine::width() const { return state_ ? state_->N : 0; }

int Engine::projections() const { return state_ ? state_->M : 0; }

Status Engine::Init(int width, int projections, int device) {
  EngineOptions options;
  options.device = device;
  return Init(width, projections, options);
}

Status Engine::Init(int width, int projections, const EngineOptions& options) {
  if (options.method == BackProjection::kFourier && !FourierStepBuilt()) {
    BackProjection unused;
    return ParseBackProjection(BackProjectionName(options.method), &unused);  // not built in
  }
  if (state_) return FailErr(Failure::kOutOfOrder, kEngineOutOfOrder, "engine already set up.\n");
  if (width < 1 || width > kEngineMaxWidth || projections < 1)
    return FailErr(Failure::kBadArgument, kEngineBadArgument,
                   "bad slice size: width %d, projections %d.\n", width, projections);
  const Status angles = CheckProjectionAngles(options.angles, projections);
  if (!angles.ok()) return angles;
  state_.reset(new (std::nothrow) State);
  if (!state_) return FailErr(Failure::kNoMemory, kEngineNoMemory, "memory allocation error.\n");
  State& s = *state_;
  const int N = s.N = width;
  const int M = s.M = projections;
  const int L = s.L = FilterLength(N);
  const int L2 = s.L2 = 2 * L;
  const int L1 = s.L1 = L + 1;
  s.cancel = options.cancel;

  // The rows start at zero, so a sample that the caller never loads reads as 0.
  s.p = AllocRows(M, N);
  s.f = s.p == nullptr ? nullptr : AllocRows(N, N);
  if (options.pairs && s.f != nullptr) {
    s.p2 = AllocRows(M, N);
    s.f2 = s.p2 == nullptr ? nullptr : AllocRows(N, N);
  }
  if (s.f == nullptr || (options.pairs && s.f2 == nullptr)) {
    s.Release();
    state_.reset();
    return FailErr(Failure::kNoMemory, kEngineNoMemory, "memory allocation error.\n");
  }

  Status status;
  bool ok = ChooseDevice(options.device, &s.device, &status) &&
            Guarded(cudaSetDevice(s.device), 180, &status) &&
            MakeStream(&s.stream, &s.has_stream, 180, &status) &&
            HostAlloc(&s.gpf, StagingFloats(N, M, L1) * sizeof(float), s.stream, 183, &status) &&
            DeviceAlloc(&s.G, L1 * sizeof(float2), s.stream, 185, &status) &&
            DeviceAlloc(&s.PQ, (static_cast<size_t>(M) * L1 + M) * sizeof(float2), s.stream,
                        190, &status) &&
            DeviceAlloc(&s.F, static_cast<size_t>(N) * N * sizeof(float), s.stream, 192, &status) &&
            (!options.pairs ||
             (DeviceAlloc(&s.PQ2, static_cast<size_t>(M) * L1 * sizeof(float2), s.stream, 190,
                          &status) &&
              DeviceAlloc(&s.F2, static_cast<size_t>(N) * N * sizeof(float), s.stream, 192,
                          &status)));
  if (ok) {
    s.CS = s.PQ + static_cast<size_t>(M) * L1;
    FillFilterRow(s.gpf, L, FilterKernelOf(options.filter));
    ok = GuardedSync(cudaMemcpyAsync(s.G, s.gpf, L2 * sizeof(float), cudaMemcpyHostToDevice,
                                     s.stream),
                     s.stream, 201, &status) &&
         MakePlan(&s.R2C, &s.has_R2C, L2, CUFFT_R2C, 1, s.stream, 203, &status) &&
         FftGuarded(cufftExecR2C(s.R2C, reinterpret_cast<cufftReal*>(s.G), s.G), 204, &status);
    if (s.has_R2C) {
      s.has_R2C = false;
      const cufftResult destroyed = cufftDestroy(s.R2C);
      ok = ok && FftGuarded(destroyed, 205, &status);
    }
    std::fill(s.gpf, s.gpf + RowFloats(M, L1), 0.0f);
  }
  // Angles as given: their table goes to CS once, their weights scale the
  // rows as they are staged.
  if (ok && !options.angles.empty()) {
    float2* const table = reinterpret_cast<float2*>(s.gpf);
    TabulateGivenAngles(options.angles, table);
    ok = GuardedSync(cudaMemcpyAsync(s.CS, table, M * sizeof(float2), cudaMemcpyHostToDevice,
                                     s.stream),
                     s.stream, 206, &status);
    std::fill(s.gpf, s.gpf + 2 * M, 0.0f);
    if (ok && !WeighProjections(options.angles, &s.weights)) {
      status = FailErr(Failure::kNoMemory, kEngineNoMemory, "memory allocation error.\n");
      ok = false;
    }
  }
  ok = ok && MakePlan(&s.R2C, &s.has_R2C, L2, CUFFT_R2C, M, s.stream, 207, &status);
  // The Fourier step replaces the inverse transform; its plan comes after the
  // engine's.
  if (options.method == BackProjection::kFourier) {
    if (ok) {
      status = MakeFourierStep(N, M, options.angles, options.pairs, &s.fourier_step);
      ok = status.ok();
    }
  } else {
    ok = ok && MakePlan(&s.C2R, &s.has_C2R, L2, CUFFT_C2R, M, s.stream, 208, &status);
  }
  if (!ok) {
    s.Release();
    state_.reset();
  }
  return status;
}

// Stages one layer's rows in PQ's layout, sends them to the device's spectra
// and filters them there (forward transform, GxPQ), waiting for it.
bool Engine::State::StageAndFilter(double** rows, float2* spectra, float scale,
                                   Status* status) const {
  const State& s = *this;
  const int N = s.N, M = s.M, L = s.L, L1 = s.L1;
  // Each staged row holds L zeros, the N samples, L - N zeros and two floats
  // of output room (zeros as well); only the samples are written here.
  for (int j = 0; j < M; ++j) {
    float* staged = s.gpf + static_cast<size_t>(j) * 2 * L1 + L;
    const double* row = rows[j];
    const double weight = s.weights.empty() ? 1.0 : s.weights[j];  // exact when 1
    for (int k = 0; k < N; ++k) staged[k] = static_cast<float>(row[k] * weight);
  }
  if (!GuardedSync(cudaMemcpyAsync(spectra, s.gpf, RowFloats(M, L1) * sizeof(float),
                                   cudaMemcpyHostToDevice, s.stream),
                   s.stream, 231, status))
    return false;
  if (!FftGuarded(cufftExecR2C(s.R2C, reinterpret_cast<cufftReal*>(spectra), spectra), 233,
                  status))
    return false;
  LaunchGxPQ(dim3((L1 + 31) / 32, M), dim3(32, 1), s.stream, L1, s.G, scale, spectra);
  return KernelCheck(s.stream, 238, status) && NotCancelled(s.cancel, status);
}

namespace {

// The slice parameters that the kernels take for a rotation centre: the
// squared radius of the reconstruction circle and the axis (minus the centre).
struct Circle {
  float rr, axis;
};

Circle CircleFor(int N, double centre) {
  const double axis = -centre;
  const double A = 2.0 * axis + (N - 1) > 0 ? -axis : axis + (N - 1);
  return {static_cast<float>(A * A), static_cast<float>(axis)};
}

}  // namespace

Status Engine::Begin(double dx, double centre, double offset) {
  return Start(dx, &centre, 1, offset);
}

Status Engine::BeginPair(double dx, double centre, double secondCentre, double offset) {
  if (state_ && state_->p2 == nullptr)
    return FailErr(Failure::kOutOfOrder, kEngineOutOfOrder, "engine not set up for pairs.\n");
  const double centres[2] = {centre, secondCentre};
  return Start(dx, centres, 2, offset);
}

Status Engine::Start(double dx, const double* centres, int layers, double offset) {
  if (!state_) return FailErr(Failure::kOutOfOrder, kEngineOutOfOrder, "engine not set up.\n");
  State& s = *state_;
  if (s.running)
    return FailErr(Failure::kOutOfOrder, kEngineOutOfOrder, "slice run already under way.\n");
  const int N = s.N, M = s.M, L1 = s.L1, L2 = s.L2;
  Status status;
  // The engine may be driven from any thread: each takes the engine's device.
  if (!Guarded(cudaSetDevice(s.device), 180, &status) || !NotCancelled(s.cancel, &status))
    return status;

  const float scale = static_cast<float>(kPi / ((M * dx) * L2));
  float2* const spectra[2] = {s.PQ, s.PQ2};
  double** const rows[2] = {s.p, s.p2};
  float* const images[2] = {s.F, s.F2};
  Circle circles[2] = {};
  for (int layer = 0; layer < layers; ++layer) {
    if (!s.StageAndFilter(rows[layer], spectra[layer], scale, &status)) return status;
    circles[layer] = CircleFor(N, centres[layer]);
  }

  const float sn = static_cast<float>(std::sin(offset));
  const float cs = static_cast<float>(std::cos(offset));
  const float dth = static_cast<float>(kPi / M);
  if (s.fourier_step != nullptr) {
    // Failures stay for End to report, as BP's do.
    if (layers == 2) {
      LaunchFourierPairStep(s.fourier_step, s.stream, s.PQ, s.PQ2, circles[0].rr, circles[1].rr,
                            sn, cs, dth, circles[0].axis, circles[1].axis, s.F, s.F2, s.cancel);
    } else {
      LaunchFourierStep(s.fourier_step, s.stream, s.PQ, circles[0].rr, sn, cs, dth,
                        circles[0].axis, s.F, s.cancel);
    }
    s.running = true;
    s.layers = layers;
    return status;
  }

  for (int layer = 0; layer < layers; ++layer) {
    if (!FftGuarded(cufftExecC2R(s.C2R, spectra[layer], reinterpret_cast<cufftReal*>(spectra[layer])),
                    240, &status))
      return status;
    LaunchPQ2PQ(dim3(M, 1), dim3(kPQ2PQWidth, 1), s.stream, N, M, L1, spectra[layer]);
  }
  if (!KernelCheck(s.stream, 247, &status) || !NotCancelled(s.cancel, &status)) return status;

  const float half = static_cast<float>((N - 1) * 0.5);
  // No check here: a refused launch or a failure stays for End to report.
  // Angles as given are in CS since Init.
  if (s.weights.empty())
    LaunchAngles(dim3((M + kAnglesWidth - 1) / kAnglesWidth, 1), dim3(kAnglesWidth, 1), s.stream,
                 M, dth, s.CS);
  for (int layer = 0; layer < layers; ++layer)
    LaunchBP(dim3((N + 7) / 8, (N + 7) / 8), dim3(8, 8), s.stream, N, M, L1, half,
             circles[layer].rr, sn, cs, dth, circles[layer].axis, s.CS, spectra[layer],
             images[layer], s.cancel);
  s.running = true;
  s.layers = layers;
  return status;
}

Status Engine::End(double*** slice) { return Finish(slice, nullptr, 1); }

Status Engine::EndPair(double*** slice, double*** secondSlice) {
  return Finish(slice, secondSlice, 2);
}

Status Engine::Finish(double*** slice, double*** secondSlice, int layers) {
  if (!state_ || !state_->running)
    return FailErr(Failure::kOutOfOrder, kEngineOutOfOrder, "no slice run under way.\n");
  State& s = *state_;
  if (s.layers != layers)
    return FailErr(Failure::kOutOfOrder, kEngineOutOfOrder,
                   layers == 2 ? "no run of two layers under way.\n"
                               : "a run of two layers is under way.\n");
  const int N = s.N;
  s.running = false;
  Status status;
  if (!Guarded(cudaSetDevice(s.device), 180, &status) || !KernelCheck(s.stream, 265, &status))
    return status;
  if (s.fourier_step != nullptr) {
    status = FourierStepResult(s.fourier_step);
    if (!status.ok()) return status;
  }
  if (!NotCancelled(s.cancel, &status)) return status;
  float* const image = s.gpf + RowFloats(s.M, s.L1);
  float* const images[2] = {s.F, s.F2};
  double** const slices[2] = {s.f, s.f2};
  for (int layer = 0; layer < layers; ++layer) {
    if (!GuardedSync(cudaMemcpyAsync(image, images[layer], static_cast<size_t>(N) * N * sizeof(float),
                                     cudaMemcpyDeviceToHost, s.stream),
                     s.stream, 271, &status))
      return status;
    for (int i = 0; i < N; ++i) {
      const float* pixels = image + static_cast<size_t>(i) * N;
      double* row = slices[layer][i];
      for (int j = 0; j < N; ++j) row[j] = pixels[j];
    }
  }
  *slice = s.f;
  if (secondSlice != nullptr) *secondSlice = s.f2;
  return status;
}

Status Engine::Run(double dx, double centre, double offset, double*** slice) {
  Status status = Begin(dx, centre, offset);
  if (!status.ok()) return status;
  return End(slice);
}

Status Engine::RunPair(double dx, double centre, double secondCentre, double offset,
                       double*** slice, double*** secondSlice) {
  Status status = BeginPair(dx, centre, secondCentre, offset);
  if (!status.ok()) return status;
  return EndPair(slice, secondSlice);
}

Status Engine::Term() {
  Status status;
  if (!state_) return status;
  State& s = *state_;
  s.Settle();
  FreeFourierStep(s.fourier_step);
  s.fourier_step = nullptr;
  // Every step runs until the first failure; the rest is released unchecked.
  bool ok = true;
  if (s.has_C2R) {
    s.has_C2R = false;
    ok = FftGuarded(cufftDestroy(s.C2R), 285, &status);
  }
  if (ok && s.has_R2C) {
    s.has_R2C = false;
    ok = FftGuarded(cufftDestroy(s.R2C), 286, &status);
  }
  if (ok && s.F2 != nullptr) {
    float* const held = s.F2;
    s.F2 = nullptr;
    ok = GuardedSync(cudaFree(held), s.stream, 288, &status);
  }
  if (ok && s.PQ2 != nullptr) {
    float2* const held = s.PQ2;
    s.PQ2 = nullptr;
    ok = GuardedSync(cudaFree(held), s.stream, 289, &status);
  }
  if (ok && s.F != nullptr) {
    float* const held = s.F;
    s.F = nullptr;
    ok = GuardedSync(cudaFree(held), s.stream, 288, &status);
  }
  if (ok && s.PQ != nullptr) {
    float2* const held = s.PQ;
    s.PQ = s.CS = nullptr;
    ok = GuardedSync(cudaFree(held), s.stream, 289, &status);
  }
  if (ok && s.G != nullptr) {
    float2* const held = s.G;
    s.G = nullptr;
    ok = GuardedSync(cudaFree(held), s.stream, 290, &status);
  }
  if (ok && s.gpf != nullptr) {
    float* const held = s.gpf;
    s.gpf = nullptr;
    ok = GuardedSync(cudaFreeHost(held), s.stream, 292, &status);
  }
  s.Release();
  state_.reset();
  return status;
}

void Engine::State::Settle() {
  if (!running) return;
  // The run's image is no longer wanted, but the work must finish before its
  // buffers go, and its failure must not stay behind for the next check.
  cudaStreamSynchronize(stream);
  cudaGetLastError();
  running = false;
}

void Engine::State::Release() {
  Settle();
  FreeFourierStep(fourier_step);
  fourier_step = nullptr;
  if (has_C2R) cufftDestroy(C2R);
  if (has_R2C) cufftDestroy(R2C);
  has_C2R = has_R2C = false;
  if (F2 != nullptr) cudaFree(F2);
  if (PQ2 != nullptr) cudaFree(PQ2);
  F2 = nullptr;
  PQ2 = nullptr;
  if (F != nullptr) cudaFree(F);
  if (PQ != nullptr) cudaFree(PQ);
  if (G != nullptr) cudaFree(G);
  if (gpf != nullptr) cudaFreeHost(gpf);
  F = nullptr;
  PQ = G = CS = nullptr;
  gpf = nullptr;
  // The stream goes last: everything queued on it has finished.
  if (has_stream) cudaStreamDestroy(stream);
  has_stream = false;
  stream = nullptr;
  FreeRows(f2);
  FreeRows(p2);
  FreeRows(f);
  FreeRows(p);
  f = p = f2 = p2 = nullptr;
  weights.clear();
  N = M = L = L1 = L2 = 0;
}
