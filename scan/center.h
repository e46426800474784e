// Rotation-centre search from the first two frames and the two frames after
// the last logged one.
#pragma once

#include <cstdint>
#include <vector>

#include "scan.h"
#include "status.h"

// The two profiles the search compares, scan width samples each, dark-corrected:
// A = ln(frame 2 / frame 1), the first projection, and B = ln(frame n_total /
// frame n_total - 1), the projection half a turn later.
struct CentreProfiles {
  std::vector<double> A, B;
};

// Reads the layer's row of frames 1, 2, n_total - 1 and n_total, in this
// order, and makes the profiles. Stops at the first frame that fails: with
// ReadHipic's code and messages, then "something wrong -- return value is %d"
// (standard output), or with kScanWidthMismatch when the frame is not as wide
// as the scan. dark is the layer's dark row.
Status ReadCentreProfiles(const Scan& scan, long layer, const std::vector<int16_t>& dark,
                          CentreProfiles* profiles);

// The mirror point of B that best matches A: the centre in samples from the
// row's first sample, in steps of 0.5. Ties go to the smaller shift, then to
// the one right of the middle; an undefined unshifted match keeps the middle.
float MirrorCentre(const CentreProfiles& profiles);

// The best mirror point to a fraction of a sample: the mean squared
// difference of A and mirrored B at the half-sample grid's best point and at
// its two neighbours, and the vertex of the parabola through the three. A
// neighbour that matches better moves the three along first. Falls back on
// MirrorCentre's result where the match measure is not finite or not curved
// upwards (flat or undefined profiles) and where it vanishes at the grid's
// point (an exact mirror).
double RefinedMirrorCentre(const CentreProfiles& profiles);

// How FindCentre places the centre: on the half-sample grid (MirrorCentre,
// the programs' search) or refined between its points (RefinedMirrorCentre).
enum class CentreMethod { kHalfSample, kRefined };

// Both: the centre of layer, or -1.0 with the failure's status.
Status FindCentre(const Scan& scan, long layer, const std::vector<int16_t>& dark, float* centre,
                  CentreMethod method = CentreMethod::kRefined);

// The same after reading the layer's dark row (ReadLayerDark).
Status FindCentre(const Scan& scan, long layer, float* centre,
                  CentreMethod method = CentreMethod::kRefined);
