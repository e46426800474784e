/*
 * Holds the iteration bookkeeping shared by the solvers, their common failures, allocation and the
 * total-variation lambda. Solve checks the projector and the iteration count before dispatching to
 * RunSirt, RunCgls or RunTv.
 */
#include "solve.h"

#include <cmath>
#include <new>

#include "solvers.h"
#include "vectors.h"

bool IterationLoop::Finished(int k, double residual, double change, const float* image) {
  if (done_ != nullptr) *done_ = k;
  if (options_.progress) options_.progress({k, iterations(), residual, change, image});
  return options_.settings.tolerance > 0 && change < options_.settings.tolerance;
}

Status Stopped() {
  return FailErr(Failure::kCancelled, kIterativeStopped, "reconstruction stopped.\n");
}

Status NoMemory() {
  return FailErr(Failure::kNoMemory, kIterativeNoMemory, "memory allocation error.\n");
}

bool Allocate(std::vector<float>* v, size_t n) {
  try {
    v->assign(n, 0.0f);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

double TvLambda(const Projector& projector, const float* data, double weight) {
  const int N = projector.width(), M = projector.projections();
  long long pixels = 0;
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) pixels += projector.InCircle(ix, iy) ? 1 : 0;
  // An empty circle gives lambda 0 rather than dividing by zero.
  if (pixels == 0) return 0.0;
  // E.g. 12 circle pixels, M 2 and an absolute data sum of 24 give a mean of 1, so a weight of 0.1
  // yields lambda 0.2.
  const double mean = AbsoluteSum(data, static_cast<size_t>(M) * N) / M / pixels;
  return weight * M * mean;
}

Status Solve(const Projector& projector, const float* data, float* image,
             const SolveOptions& options, int* done) {
  // Width 0 means the projector was never initialised.
  if (projector.width() == 0)
    return FailErr(Failure::kOutOfOrder, kIterativeBadArgument, "projector not set up.\n");
  // Settings must already be resolved: iterations 0, the open default, is rejected here.
  if (options.settings.iterations < 1)
    return FailErr(Failure::kBadArgument, kIterativeBadArgument,
                   "bad iterations %d (1 or more).\n", options.settings.iterations);
  switch (options.settings.algorithm) {
    case Algorithm::kSirt:
      return RunSirt(projector, data, image, options, done);
    case Algorithm::kCgls:
      return RunCgls(projector, data, image, options, done);
    case Algorithm::kTv:
      return RunTv(projector, data, image, options, done);
    case Algorithm::kFbp:
      break;
  }
  return FailErr(Failure::kBadArgument, kIterativeBadArgument,
                 "filtered back-projection is not an iterative algorithm.\n");
}
