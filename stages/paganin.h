// Single-material phase retrieval (Paganin et al., J. Microsc. 206 (2002) 33)
// on projections of corrected intensity I/I0:
//
//   mu x thickness = -log IFFT( FFT(I/I0) / (1 + pi lambda z (delta/beta) |u|^2) )
//
// with u the FFT's own frequencies in cycles per metre, lambda = 1.23984 nm /
// E[keV] and z the distance from the sample to the detector. The projection is
// padded by repeating its edge samples to a fast FFT size of at least the
// projection plus the margin on each side; the margin is the larger of the
// Fresnel length (pi lambda z / pixel^2 samples) and four decay lengths of the
// filter's kernel (sqrt(pi lambda z delta/beta) / (2 pi) metres), beyond which
// the kernel holds about 5 % of its weight and repeated edges stand in for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "projection_stage.h"
#include "status.h"

struct PaganinSettings {
  double delta_beta = 0.0;     // delta / beta of the material, above 0
  double energy_kev = 0.0;     // photon energy, keV
  double distance_m = 0.0;     // sample to detector, metres
  double pixel_size_um = 0.0;  // detector sample, micrometres
};

// delta / beta from the other common spelling, alpha = 1 / (4 pi^2 delta/beta).
double DeltaBetaFromAlpha(double alpha);

// The wavelength in metres of photons of energy keV.
double WavelengthMetres(double energy_kev);

// pi lambda z delta/beta, square metres: the filter is 1 / (1 + this x |u|^2).
double PaganinCoefficient(const PaganinSettings& settings);

// pi lambda z / pixel^2, samples.
double FresnelLength(const PaganinSettings& settings);

// Rows (and columns) of padding either side, as above.
long PaganinMargin(const PaganinSettings& settings);

// Fails with kStageFailed and "phase retrieval: <name> must be ..." for a
// value that is not a finite number above 0.
Status CheckPaganinSettings(const PaganinSettings& settings);

// The smallest size at or above n whose only prime factors are 2, 3, 5 and 7.
long FastFftSize(long n);

// The largest side of a projection phase retrieval takes, in samples.
const long kMaxProjectionSide = 1L << 24;

// count projections (each rows x width intensities, row-major, one after
// another) filtered whole into out (mu x thickness; out may be in, not
// otherwise overlapping it), each padded by its edges as above. The
// transforms are planned once for the size and the projections filtered in
// parallel within the thread budget. Fails on settings CheckPaganinSettings
// refuses, an empty or too large projection (kBadArgument), a value that is
// not a positive finite ratio ("... projection k: ... at row r, column c",
// kBadInput), or without memory (kNoMemory).
Status RetrievePhaseStack(const PaganinSettings& settings, const float* in, long count,
                          long rows, long width, float* out);

// One projection, as RetrievePhaseStack.
Status RetrievePhase(const PaganinSettings& settings, const float* in, long rows, int width,
                     float* out);

// The stage for a source: tiles of rows as projection_stage.h says, the
// transforms and one workspace a thread of the thread budget made once per
// padded size and reused, the projections of a call filtered in parallel.
// Make it with MakePaganinStage (settings checked).
Status MakePaganinStage(const PaganinSettings& settings, std::unique_ptr<ProjectionStage>* stage);

// "paganin:delta_beta=R,energy=E,distance=Z,pixel_size=P" in shortest text.
std::string DescribePaganin(const PaganinSettings& settings);
