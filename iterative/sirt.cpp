// SIRT: x += C P^T R (b - P x), with R and C the inverse row and column sums
// of P (0 where a sum is 0: a ray through no pixel, a pixel no ray meets).
#include <cmath>

#include "solvers.h"
#include "vectors.h"

Status RunSirt(const Projector& P, const float* b, float* x, const SolveOptions& options,
               int* done) {
  const size_t pixels = static_cast<size_t>(P.width()) * P.width();
  const size_t samples = static_cast<size_t>(P.projections()) * P.width();
  std::vector<float> R, C, r, u;
  if (!Allocate(&R, samples) || !Allocate(&C, pixels) || !Allocate(&r, samples) ||
      !Allocate(&u, pixels))
    return NoMemory();
  // Row sums: the projection of ones; column sums: the back-projection of ones.
  Fill(1.0f, u.data(), pixels);
  Status status = P.Forward(u.data(), R.data());
  if (!status.ok()) return status;
  Fill(1.0f, r.data(), samples);
  status = P.Back(r.data(), C.data());
  if (!status.ok()) return status;
  // A sum far below a pixel's worth is a ray that grazes the circle (or the
  // Fourier pair's ripple): it is left out rather than amplified.
  Reciprocal(1e-3f, R.data(), samples);
  Reciprocal(1e-3f, C.data(), pixels);
  IterationLoop loop(options, done);
  const double bnorm = std::sqrt(SquaredNorm(b, samples));
  const double scale = bnorm > 0 ? 1.0 / bnorm : 1.0;
  const bool clamp = options.settings.nonnegative;
  if (clamp) ClampBelowZero(x, pixels);
  for (int k = 1; k <= loop.iterations(); ++k) {
    if (!loop.MayStart()) return Stopped();
    status = P.Forward(x, r.data());
    if (!status.ok()) return status;
    Subtract(b, r.data(), samples);
    const double residual = std::sqrt(SquaredNorm(r.data(), samples)) * scale;
    Multiply(R.data(), r.data(), samples);
    status = P.Back(r.data(), u.data());
    if (!status.ok()) return status;
    double moved = 0.0;
    {
      const float* cw = C.data();
      float* uv = u.data();
      for (size_t i = 0; i < pixels; ++i) {
        const float before = x[i];
        float after = before + cw[i] * uv[i];
        if (clamp && after < 0.0f) after = 0.0f;
        x[i] = after;
        uv[i] = after - before;
      }
      moved = std::sqrt(SquaredNorm(u.data(), pixels));
    }
    const double xnorm = std::sqrt(SquaredNorm(x, pixels));
    if (loop.Finished(k, residual, xnorm > 0 ? moved / xnorm : 0.0, x)) break;
  }
  return Status();
}
