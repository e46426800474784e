// One slice by an iterative algorithm, from a sinogram as the engine takes
// it: what the programs and the Python package call, so that both give the
// same slice.
//
// The sinogram's values strictly between -100 and 100 are used (any other
// counts as 0, as the engine's loading rule), divided by the sample spacing:
// the image is in the engine's units, the filtered back-projection's. SIRT
// and total variation start from the filtered back-projection (the caller's,
// or one made here with the same engine options); CGLS starts from zero.
#pragma once

#include <vector>

#include "engine.h"
#include "solve.h"

struct IterativeSliceSetup {
  int width = 0;        // N
  int projections = 0;  // M
  EngineOptions engine;  // filter, method, angles (radians; empty: m pi / M), device, cancel
  double dx = 1.0;       // sample spacing
  double centre = 0.0;   // samples from the row's first sample
  double offset = 0.0;   // radians, added to every angle
};

// Whether the algorithm starts from the filtered back-projection.
bool StartsFromFbp(Algorithm algorithm);

// Reconstructs sinogram (M rows of N doubles) into image (N x N floats).
// fbp, when not null, is the engine's slice of the same sinogram and setup
// (N rows of N), used as the start where the algorithm takes one.
Status ReconstructIterative(const IterativeSliceSetup& setup, const double* const* sinogram,
                            const double* const* fbp, const SolveOptions& options, float* image,
                            int* done = nullptr);
