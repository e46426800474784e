// The reconstruction engine: filtered back-projection of one slice at a time,
// for slices of N x N pixels from M projections of N samples.
//
// The caller owns the engine; several may exist at once, each with its own
// N, M, buffers and FFT plans. Init sets one up and chooses its device;
// rows() gives the M projection rows, which the caller fills before each
// slice. Begin stages and filters the rows and starts the back-projection;
// End waits for it and gives the N slice rows. Run does both. Term releases
// everything; the destructor releases whatever is still held.
//
// Between Begin and End the caller may refill the projection rows (their
// content is on the device once Begin returns) and read the slice rows, which
// hold the image of the previous End until the next End overwrites them. The
// rows stay valid until Term; the caller never frees them.
//
// Nothing here prints or ends the process: every operation returns a Status
// whose message is the line the programs print on standard error. Engines on
// different devices must not be driven from one host thread: Init makes the
// engine's device the calling thread's current one.
#pragma once

#include <cuda_runtime.h>
#include <cufft.h>

#include <string>
#include <vector>

#include "status.h"

const int kEngineFailed = 1;    // device or FFT failure, or a call out of order
const int kEngineNoMemory = 2;  // host memory; the message is "memory allocation error."
const int kDeviceFromEnvironment = -1;  // the ordinal in CUDA_GPU, else 0

struct FourierStep;  // fourier_step.h

// How an engine is set up. The defaults are the programs' engine.
struct EngineOptions {
  int device = kDeviceFromEnvironment;  // device ordinal, or CUDA_GPU's
  std::string filter = "chesler";       // convolution kernel, by name (KnownFilters())
  std::string method = "direct";        // back-projection, by name (KnownMethods())
  // Projection m's angle in radians, one per projection, as the scan gives
  // it; each projection is weighted by the stretch of directions it covers
  // (projection_angles.h). Empty: projection m at m pi / M.
  std::vector<double> angles;
};

// The back-projection methods by name, comma-separated, the default first:
// "direct" (PQ2PQ and BP, on every platform) and, where it is built,
// "fourier" (the same slice from the filtered spectra through one
// non-uniform FFT: within 3e-4 of the direct slice's range, rms; faster from
// N of about 1024 on).
std::string KnownMethods();

// Whether the options name a known filter and a back-projection that is
// built in: the status Init gives for them (code kEngineFailed and
// "unknown filter '<name>' (known: ...).\n", "unknown back-projection ..."
// or "back-projection 'fourier' is not built in ..."), without setting
// anything up. The device is not looked at.
Status CheckEngineOptions(const EngineOptions& options);

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Sets the engine up for width N (1 <= N <= 2^29) and M >= 1 projections on
  // the given device ordinal (>= 0), or on the one that CUDA_GPU names. On
  // failure nothing stays held and Init may be called again.
  Status Init(int N, int M, int device = kDeviceFromEnvironment);
  // The same with a filter and a back-projection method chosen by name; an
  // unknown name fails with a message that lists the known ones.
  Status Init(int N, int M, const EngineOptions& options);
  // The M projection rows, each of N doubles (null before Init). They start
  // at zero.
  double** rows() const { return p; }
  // Starts a slice run: dx is the detector sample spacing, axis minus the
  // rotation centre in samples, offset the angle in radians added to every
  // projection's (with no angles given, the first projection's angle).
  // Returns while the back-projection runs.
  Status Begin(double dx, double axis, double offset);
  // Waits for the run that Begin started and gives the N slice rows of N
  // doubles in *slice.
  Status End(double*** slice);
  // Begin, then End.
  Status Run(double dx, double axis, double offset, double*** slice);
  // Releases everything; the engine may be set up again. A failure is
  // reported, and everything is released all the same.
  Status Term();

  int width() const { return N; }
  int projections() const { return M; }

 private:
  void Settle();   // waits for a run that Begin started and End will not collect
  void Release();  // frees what is held, without checks

  int N = 0, M = 0;         // slice width = samples per projection; projections per slice
  int L = 0, L1 = 0, L2 = 0;  // power of two >= N; complex bins per row; FFT length
  double** p = nullptr;     // projection rows: M pointers into one block of M x N doubles
  double** f = nullptr;     // slice rows: N pointers into one block of N x N doubles
  float* gpf = nullptr;     // page-locked staging buffer: M rows of 2 L1 floats up, N x N back
  float2* G = nullptr;      // filter spectrum, L1 bins
  float2* PQ = nullptr;     // M rows of L1 bins, then the table CS
  float2* CS = nullptr;     // per projection: cosine and sine of its angle (in PQ's allocation)
  float* F = nullptr;       // slice image, N x N
  cufftHandle R2C = 0, C2R = 0;
  bool has_R2C = false, has_C2R = false;  // the Fourier method has no C2R
  FourierStep* fourier_step = nullptr;    // the Fourier method's plan, else null
  bool running = false;     // a back-projection started by Begin awaits its End
  std::vector<double> weights;  // per projection, for angles as given; empty: all 1
};
