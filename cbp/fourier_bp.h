// Back-projection in the Fourier domain: the slice that the direct path
// (PQ2PQ, then BP) gives, computed from the filtered spectra of the
// projections through one type-1 non-uniform FFT from the polar grid of the
// spectra to the pixel grid.
//
// Projection m's filtered row q (the N filtered samples, zero beyond them, as
// BP reads it), linearly interpolated at detector position d, is the sum over
// the frequencies nu of q's spectrum of its bin times sinc^2(nu + p) times
// exp(2 pi i (nu + p) d), over every alias band p. The pixel (x, y) takes
// d = x cos(theta_m) + y sin(theta_m) + c, so the whole slice is a sum of plane
// waves with frequencies on the polar grid (nu cos(theta_m), -nu sin(theta_m)):
// one type-1 transform of the bins, each weighted by sinc^2 and by the phase of
// the rotation centre c and of the pixel grid's half-sample offset (even N).
// The rows are real, so the frequencies from zero up suffice, doubled above
// zero, and the slice is the transform's real part.
//
// The engine's spectra have 2L >= 2N samples a period. The filter spectrum
// that GxPQ multiplies by is centred at the same float of the padded row as
// the samples, so the two padding offsets cancel: after GxPQ, row m is the
// spectrum of the filtered projection with sample j at position j. Each row is
// transformed back, cut to its N samples and transformed again with the
// shortest fast period P > N, which halves the polar grid and gives the zeros
// that BP takes beyond the detector.
//
// The bands up to maxFrequency cycles per sample are kept (0.5: the spectrum
// alone; 1.5: with the first alias band on either side). The defaults, 1.25
// and a tolerance of 1e-3, are the cheapest that keep generated phantoms within
// 3e-4 (rms) of the direct slice's range from N = 255 on and down to M = N / 4
// projections; 1.0 falls short at N = 255, M = 180 and at N = 1024, M = 128,
// a tolerance of 4e-3 (a narrower spreading kernel) everywhere. The deviation
// shrinks as N and M grow.
//
// Two layers per run: RunPair gives the transform both layers' strengths on
// the one polar grid (a batch of two), so the points are sorted once, the
// grid's 2-D FFTs run as one batch and the rows and strengths of both layers
// share one pass; each layer keeps its own rotation centre. A layer's points
// and strengths are the very floats of its single run, so each slice equals
// that run but for the order of the spreading's sums over threads. (A single
// transform with the second layer times i and every point mirrored, its
// conjugate strength at the opposite position, would save one FFT but not
// keep the layers apart: the transform rounds a point's position on its fine
// grid and picks the cells a point spreads to so that a mirrored point is not
// spread as the exact mirror of its original, and each layer's part leaks
// into the other's, a few 1e-5 of the range at widths whose period is a power
// of two and at 2048.)
//
// Bytes: with one thread, the same run gives the same bytes. With more,
// FINUFFT spreads the points in parts on several threads and adds each part
// to the fine grid as it finishes; a part that spans the grid's whole width
// meets itself at the seam, so some cells take four sums whose order depends
// on which thread finished first, and the slice may change in its last bits
// from run to run.
//
// An engine uses it in place of its inverse transform, PQ2PQ and BP: Init
// once at set-up (its FFTW planning holds the platform's planner lock); then,
// per slice, Run (or RunPair for two layers)
// on PQ right after GxPQ, with the slice parameters it would pass to BP, into
// F. Run reads PQ and writes only F and its own buffers.
#pragma once

#include <cuda_runtime.h>

#include <atomic>
#include <complex>
#include <vector>

#include "status.h"

struct FourierBPOptions {
  double maxFrequency = 1.25;  // highest frequency kept, cycles per sample (at least 0.5)
  double tolerance = 1e-3;     // relative tolerance of the non-uniform transform
  int threads = 0;             // threads of the transform; 0 for OpenMP's default (either
                               // capped at the processors available)
  std::vector<double> angles;  // projection m's angle in radians, M of them; none: m pi / M
  bool pairs = false;          // also plan two layers per transform (RunPair)
};

// One slice's parameters, the float values the engine passes to BP.
struct FourierBPSlice {
  float rr;      // squared radius of the reconstruction circle
  float sn, cs;  // sine and cosine of the offset angle
  float dth;     // angular step between projections
  float axis;    // minus the rotation centre, in samples
};

// The slice parameters that the engine derives from its run's arguments.
FourierBPSlice FourierBPSliceFor(int N, int M, double axis, double offset);

// One plan for slices of N x N pixels from M projections, made once by Init
// and used by any number of Runs.
class FourierBP {
 public:
  FourierBP() = default;
  ~FourierBP();
  FourierBP(const FourierBP&) = delete;
  FourierBP& operator=(const FourierBP&) = delete;

  // Makes the plan. On failure the object stays unplanned.
  Status Init(int N, int M, const FourierBPOptions& options = FourierBPOptions());

  // Writes the N x N slice F (row-major, row 0 at the top) from PQ: M rows of
  // L + 1 bins (the engine's row stride), each the spectrum of a zero-padded
  // projection multiplied by the filter spectrum and the scale, as GxPQ
  // leaves it. Pixels outside the reconstruction circle are 0, and so are
  // those that the direct path leaves at 0 because no projection reaches the
  // detector from them (a rotation centre beyond the detector). Once *cancel
  // (when given) is true, the run stops before its next step and returns
  // kEngineCancelled, F unfinished.
  Status Run(const float2* PQ, const FourierBPSlice& slice, float* F,
             const std::atomic<bool>* cancel = nullptr);

  // Two layers at once: the slices of PQ into F and of secondPQ into secondF,
  // with their own parameters. Both must share the offset angle (sn, cs) and
  // the step dth; rr and axis may differ (a tilted rotation axis). Needs a plan
  // made with options.pairs; otherwise, or with other angles, kBadArgument /
  // kOutOfOrder failures as Run gives them.
  Status RunPair(const float2* PQ, const FourierBPSlice& slice, float* F, const float2* secondPQ,
                 const FourierBPSlice& secondSlice, float* secondF,
                 const std::atomic<bool>* cancel = nullptr);

  bool pairs() const { return pairPlan_ != nullptr; }
  int width() const { return N_; }
  int projections() const { return M_; }

 private:
  void Release();
  Status Check(const float2* PQ, const FourierBPSlice& slice, const float* F) const;
  Status Grid(const FourierBPSlice& slice);
  void SetPoints(const FourierBPSlice& slice);
  bool Spectra(const float2* PQ, std::complex<float>* spectra);
  void CentrePhases(const FourierBPSlice& slice, std::vector<std::complex<float>>* centre) const;
  void Strengths(const FourierBPSlice& slice, const std::complex<float>* spectra,
                 std::complex<float>* c) const;
  void Store(const FourierBPSlice& slice, const std::complex<float>* out, float* F) const;

  int N_ = 0, M_ = 0, L_ = 0, P_ = 0;
  int threads_ = 0;             // 0: OpenMP's default
  int bins_ = 0;                // frequencies per projection: 0, 1, ..., bins_ - 1 over P
  size_t points_ = 0;           // M x bins_: a single run's points
  void* plan_ = nullptr;        // the non-uniform transform's plan
  void* pairPlan_ = nullptr;    // the same for a batch of two layers, or null
  void* toRow_ = nullptr;       // FFTW plans, one row at a time: spectrum of 2L to
  void* toSpectrum_ = nullptr;  //   samples, N samples padded to P to spectrum

  // The polar grid, M x bins_ points in the order of cells of the pixel
  // grid's frequency square, so that the transform reads them in sequence.
  // Point i is frequency n[i] of one projection; its strength is
  // factor[i] * centre phase of n[i] * bin source[i] / 2 of spectra_,
  // conjugated when source[i] is odd.
  std::vector<float> kx_, ky_;                // folded into [-pi, pi]
  std::vector<int> n_, source_;
  std::vector<std::complex<float>> factor_;   // sinc^2 / P, doubled above 0, pixel grid phase
  std::vector<std::complex<float>> spectra_;  // per projection: bins 0..P/2 of its N samples
                                              //   (with pairs, the second layer's after)
  std::vector<std::complex<float>> c_;        // strengths (with pairs, the second layer's after)
  std::vector<std::complex<float>> out_;      // the transform's N x N output (two with pairs)
  std::vector<double> angles_;                // as given; empty: the angles that dth accumulates
  std::vector<float2> table_;                 // the direct path's cosines and sines of the angles
  bool haveGrid_ = false;
  float gridSn_ = 0, gridCs_ = 0, gridDth_ = 0;  // the angles the grid was made for
};
