// The reconstruction engine: filtered back-projection of one slice at a time,
// for slices of N x N pixels from M projections of N samples.
//
// The caller owns the engine; several may exist at once, each with its own
// N, M, buffers, FFT plans and stream, and each may be driven from a thread
// of its own. Init sets one up and chooses its device; rows() gives the M
// projection rows, which the caller fills before each slice. Begin stages
// and filters the rows and starts the back-projection; End waits for it and
// gives the N slice rows. Run does both. Term releases everything; the
// destructor releases whatever is still held.
//
// Two layers per run (EngineOptions::pairs): the second layer's M rows are
// secondRows(); BeginPair starts both slices, each with its own rotation
// centre (a tilted axis) and one offset angle, and EndPair gives both. With
// the Fourier method the two layers go through one batch of the transform on
// one grid of points, which costs less than two runs; each slice is its
// layer's single run but for the order of the transform's sums over threads
// (on one thread, the same bytes).
// With the direct method a pair is two runs queued together. Begin and End
// still run one layer (a stack's odd last one, say) on such an engine. A stack
// runs through it as
//
//   load layers z and z + 1 into rows() and secondRows()
//   BeginPair(dx, centre(z), centre(z + 1), offset)
//   ... load the next two layers meanwhile ...
//   EndPair(&slice, &secondSlice)   // slices of z and z + 1
//
// Between Begin and End the caller may refill the projection rows (their
// content is on the device once Begin returns) and read the slice rows, which
// hold the image of the previous End until the next End overwrites them. The
// rows stay valid until Term; the caller never frees them.
//
// Nothing here prints or ends the process: every operation returns a Status
// whose message is the line the programs print on standard error, and whose
// code says what kind of failure it was. Init, Begin and End make the
// engine's device the calling thread's current one, so one engine may be set
// up in one thread and driven from another (one thread at a time).
//
// This header needs no device platform: the device's buffers, plans and
// stream are the engine's own business (cbp.cu).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "status.h"

// Result codes of the engine's operations.
const int kEngineDeviceFailed = 1;  // the device, a kernel or an FFT failed
const int kEngineNoMemory = 2;      // host memory; the message is "memory allocation error."
const int kEngineBadArgument = 3;   // a size, name or device that cannot be used
const int kEngineOutOfOrder = 4;    // a call out of order (not set up, no run under way, ...)
const int kEngineCancelled = 5;     // the run was cancelled; the message is "cancelled."

// The widest slice an engine takes: keeps the FFT length within an int.
const int kEngineMaxWidth = 1 << 29;

const int kDeviceFromEnvironment = -1;  // the ordinal in CUDA_GPU, else 0

// The convolution filters (cbp.h has their kernels).
enum class Filter { kChesler, kShepp, kRamachandran, kHamming, kCosine };
// The back-projections: "direct" (PQ2PQ and BP, on every platform) and, where
// it is built, "fourier" (the same slice from the filtered spectra through
// one non-uniform FFT: within 3e-4 of the direct slice's range, rms; faster
// from N of about 1024 on).
enum class BackProjection { kDirect, kFourier };

// The names users choose them by, and back. An unknown name fails with
// kEngineBadArgument and a message that lists the known ones; so does
// "fourier" where it is not built.
Status ParseFilter(const std::string& name, Filter* filter);
const char* FilterName(Filter filter);
Status ParseBackProjection(const std::string& name, BackProjection* method);
const char* BackProjectionName(BackProjection method);
// The known names, the default first: as a list, and comma-separated for
// the messages.
std::vector<std::string> FilterNames();
std::vector<std::string> MethodNames();  // those built in
std::string KnownFilters();
std::string KnownMethods();

// How an engine is set up. The defaults are the programs' engine.
struct EngineOptions {
  int device = kDeviceFromEnvironment;               // device ordinal, or CUDA_GPU's
  Filter filter = Filter::kChesler;                  // convolution kernel
  BackProjection method = BackProjection::kDirect;   // back-projection
  // Projection m's angle in radians, one per projection, as the scan gives
  // it; each projection is weighted by the stretch of directions it covers
  // (projection_angles.h). Empty: projection m at m pi / M.
  std::vector<double> angles;
  // When given, a run checks it between its steps (and the host's
  // back-projection between stretches of its work) and, once it is true,
  // stops: End reports kEngineCancelled. The caller owns the flag, keeps it
  // while the engine lives and clears it before the next run.
  const std::atomic<bool>* cancel = nullptr;
  // Room for two layers per run (secondRows, BeginPair, EndPair): another set
  // of rows, spectra and slice buffers.
  bool pairs = false;
};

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
  // The same with a filter, a back-projection and a cancel flag.
  Status Init(int N, int M, const EngineOptions& options);
  // The M projection rows, each of N doubles (null before Init). They start
  // at zero.
  double** rows() const;
  // Starts a slice run: dx is the detector sample spacing, centre the
  // rotation centre in samples from the row's first sample, offset the angle
  // in radians added to every projection's (with no angles given, the first
  // projection's angle). Returns while the back-projection runs.
  Status Begin(double dx, double centre, double offset);
  // Waits for the run that Begin started and gives the N slice rows of N
  // doubles in *slice.
  Status End(double*** slice);
  // Begin, then End.
  Status Run(double dx, double centre, double offset, double*** slice);

  // With pairs: the second layer's M rows of N doubles (else null), and the
  // runs of two layers, as Begin, End and Run with a centre and a slice for
  // each. Without pairs BeginPair fails with kEngineOutOfOrder; EndPair
  // collects only a BeginPair, End only a Begin.
  double** secondRows() const;
  Status BeginPair(double dx, double centre, double secondCentre, double offset);
  Status EndPair(double*** slice, double*** secondSlice);
  Status RunPair(double dx, double centre, double secondCentre, double offset, double*** slice,
                 double*** secondSlice);
  // Releases everything; the engine may be set up again. A failure is
  // reported, and everything is released all the same.
  Status Term();

  int width() const;        // N, 0 before Init
  int projections() const;  // M, 0 before Init

 private:
  struct State;  // everything Init sets up (cbp.cu)
  Status Start(double dx, const double* centres, int layers, double offset);
  Status Finish(double*** slice, double*** secondSlice, int layers);
  std::unique_ptr<State> state_;
};
