/*
 * Builds a projector for the setup, scales the sinogram into float data, seeds the image and hands
 * both to Solve. The seed is zero for CGLS. For SIRT and total variation it is the filtered
 * back-projection, either the caller's or one run here with an Engine, cut to the projector's
 * circle.
 */
#include "slice.h"

#include <cmath>
#include <new>

#include "solvers.h"

bool StartsFromFbp(Algorithm algorithm) {
  return algorithm == Algorithm::kSirt || algorithm == Algorithm::kTv;
}

Status ReconstructIterative(const IterativeSliceSetup& setup, const double* const* sinogram,
                            const double* const* fbp, const SolveOptions& options, float* image,
                            int* done) {
  const int N = setup.width, M = setup.projections;
  // The negated test also rejects NaN, which fails every comparison.
  if (!(std::isfinite(setup.dx) && setup.dx > 0))
    return FailErr(Failure::kBadArgument, kIterativeBadArgument,
                   "bad sample spacing: not a positive finite number.\n");
  ProjectorGeometry geometry;
  geometry.width = N;
  geometry.projections = M;
  geometry.angles = setup.engine.angles;
  geometry.offset = setup.offset;
  geometry.centre = setup.centre;
  Projector projector;
  Status status = projector.Init(geometry, setup.engine.method);
  if (!status.ok()) return status;

  std::vector<float> data;
  if (!Allocate(&data, static_cast<size_t>(M) * N)) return NoMemory();
  for (int m = 0; m < M; ++m)
    for (int k = 0; k < N; ++k) {
      const double v = sinogram[m][k];
      data[static_cast<size_t>(m) * N + k] =
          v > -100.0 && v < 100.0 ? static_cast<float>(v / setup.dx) : 0.0f;
    }

  for (size_t i = 0; i < static_cast<size_t>(N) * N; ++i) image[i] = 0.0f;
  if (StartsFromFbp(options.settings.algorithm)) {
    Engine engine;
    const double* const* slice = fbp;
    if (fbp == nullptr) {
      status = engine.Init(N, M, setup.engine);
      if (!status.ok()) return status;
      double** rows = engine.rows();
      for (int m = 0; m < M; ++m)
        for (int k = 0; k < N; ++k) {
          const double v = sinogram[m][k];
          // The engine gets the raw values, with dx passed to Run, so its slice is in the same
          // units as the scaled data.
          rows[m][k] = v > -100.0 && v < 100.0 ? v : 0.0;
        }
      double** made = nullptr;
      status = engine.Run(setup.dx, setup.centre, setup.offset, &made);
      if (!status.ok()) return status;
      slice = made;
    }
    for (int iy = 0; iy < N; ++iy)
      for (int ix = 0; ix < N; ++ix)
        image[static_cast<size_t>(iy) * N + ix] =
            projector.InCircle(ix, iy) ? static_cast<float>(slice[iy][ix]) : 0.0f;
  }
  return Solve(projector, data.data(), image, options, done);
}
