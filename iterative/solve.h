// The iterative reconstructions of one slice over a projector pair
// (projector.h): SIRT, CGLS and total variation.
//
// Each solves for the image x whose projection P x matches the data b (the
// sinogram over the sample spacing, so that x is in the engine's units):
// - SIRT: x += C P^T R (b - P x), R and C the inverse row and column sums of
//   P; optionally no value below 0.
// - CGLS: conjugate gradients on the normal equations, least squares; the
//   data residual |b - P x| never rises from one iteration to the next.
// - total variation: min 1/2 |P x - b|^2 + lambda TV(x) (isotropic, over
//   neighbouring pixels of the reconstruction circle), optionally x >= 0, by
//   the primal-dual method with diagonal preconditioning. lambda is the weight
//   times M times the data's mean attenuation over the circle (the mean row
//   sum over the circle's area), so that one weight serves scans of any size,
//   angle count and contrast.
//
// The image passed in is the start (zeros, or a filtered back-projection);
// it holds the result. After each iteration the progress callback (when
// given) sees the iteration's report; between iterations a stop flag (when
// given and set) ends the run with kIterativeStopped, the image holding the
// last whole iteration. Nothing here prints.
#pragma once

#include <atomic>
#include <functional>

#include "algorithm.h"
#include "projector.h"
#include "status.h"

// Result codes (besides the projector's).
const int kIterativeStopped = 3;       // kind kCancelled: the stop flag was set
const int kIterativeNoMemory = 4;      // kind kNoMemory
const int kIterativeBadArgument = 5;   // kind kBadArgument

struct IterationReport {
  int iteration;        // 1 .. iterations
  int iterations;       // the most the run will take
  double residual;      // |b - P x| / |b| of the latest image the algorithm knows it for
  double change;        // |x - x_before| / |x| of this iteration
  const float* image;   // the image after the iteration (valid during the call)
};

struct SolveOptions {
  AlgorithmSettings settings;  // not fbp; defaults filled in where left open
  std::function<void(const IterationReport&)> progress;
  const std::atomic<bool>* stop = nullptr;
};

// Runs the algorithm on data (M x N) into image (N x N, the start on entry).
// *done (when given) gets the number of iterations taken (fewer than asked
// when the tolerance was met).
Status Solve(const Projector& projector, const float* data, float* image,
             const SolveOptions& options, int* done = nullptr);

// lambda of a total-variation run: weight times M times the data's mean
// attenuation over the reconstruction circle.
double TvLambda(const Projector& projector, const float* data, double weight);
