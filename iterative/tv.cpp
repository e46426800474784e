// Total variation: min 1/2 |P x - b|^2 + lambda TV(x) [+ x >= 0] by the
// primal-dual method (Chambolle and Pock) with diagonal preconditioning: the
// step of each dual variable is the inverse of its row's absolute sum, the
// step of each pixel the inverse of its column's (P's column sum plus the
// gradient's 4), so no operator norm need be estimated.
//
// The gradient takes the forward differences between neighbouring pixels
// that are both in the reconstruction circle; its transpose is written out
// below as such.
#include <cmath>

#include "solvers.h"
#include "thread_budget.h"
#include "vectors.h"

namespace {

// gx, gy += s (D x): forward differences to the right and downwards.
void AddGradient(const Projector& P, float s, const float* x, float* gx, float* gy) {
  const int N = P.width();
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget()) if (N >= 256)
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const size_t i = static_cast<size_t>(iy) * N + ix;
      if (!P.InCircle(ix, iy)) continue;
      if (ix + 1 < N && P.InCircle(ix + 1, iy)) gx[i] += s * (x[i + 1] - x[i]);
      if (iy + 1 < N && P.InCircle(ix, iy + 1)) gy[i] += s * (x[i + N] - x[i]);
    }
}

// out = D^T (gx, gy), the transpose of the differences above.
void GradientTranspose(const Projector& P, const float* gx, const float* gy, float* out) {
  const int N = P.width();
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget()) if (N >= 256)
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const size_t i = static_cast<size_t>(iy) * N + ix;
      float v = 0.0f;
      if (P.InCircle(ix, iy)) {
        if (ix + 1 < N && P.InCircle(ix + 1, iy)) v -= gx[i];
        if (ix > 0 && P.InCircle(ix - 1, iy)) v += gx[i - 1];
        if (iy + 1 < N && P.InCircle(ix, iy + 1)) v -= gy[i];
        if (iy > 0 && P.InCircle(ix, iy - 1)) v += gy[i - N];
      }
      out[i] = v;
    }
}

}  // namespace

Status RunTv(const Projector& P, const float* b, float* x, const SolveOptions& options,
             int* done) {
  const int N = P.width();
  const size_t pixels = static_cast<size_t>(N) * N;
  const size_t samples = static_cast<size_t>(P.projections()) * N;
  std::vector<float> sigma, tau, y, t, gx, gy, bar, u;
  if (!Allocate(&sigma, samples) || !Allocate(&tau, pixels) || !Allocate(&y, samples) ||
      !Allocate(&t, samples) || !Allocate(&gx, pixels) || !Allocate(&gy, pixels) ||
      !Allocate(&bar, pixels) || !Allocate(&u, pixels))
    return NoMemory();
  const double lambda = TvLambda(P, b, options.settings.weight);
  const bool clamp = options.settings.nonnegative;

  // The steps: sigma = 1 / row sums of P; tau = 1 / (column sums + 4).
  Fill(1.0f, u.data(), pixels);
  Status status = P.Forward(u.data(), sigma.data());
  if (!status.ok()) return status;
  Reciprocal(1e-3f, sigma.data(), samples);
  Fill(1.0f, t.data(), samples);
  status = P.Back(t.data(), tau.data());
  if (!status.ok()) return status;
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const size_t i = static_cast<size_t>(iy) * N + ix;
      tau[i] = P.InCircle(ix, iy) && tau[i] > 0.0f ? 1.0f / (tau[i] + 4.0f) : 0.0f;
      if (tau[i] == 0.0f) x[i] = 0.0f;
      if (clamp && x[i] < 0.0f) x[i] = 0.0f;
    }
  const float sigmaGradient = 0.5f;
  const float bound = static_cast<float>(lambda);

  IterationLoop loop(options, done);
  const double bnorm = std::sqrt(SquaredNorm(b, samples));
  const double scale = bnorm > 0 ? 1.0 / bnorm : 1.0;
  bar.assign(x, x + pixels);
  for (int k = 1; k <= loop.iterations(); ++k) {
    if (!loop.MayStart()) return Stopped();
    // Data's dual: y = (y + sigma (P bar - b)) / (1 + sigma).
    status = P.Forward(bar.data(), t.data());
    if (!status.ok()) return status;
    const double residual = std::sqrt(SquaredDistance(t.data(), b, samples)) * scale;
    {
      const float* sv = sigma.data();
      const float* tv = t.data();
      float* yv = y.data();
      const long long n = static_cast<long long>(samples);
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget()) if (n >= 65536)
      for (long long i = 0; i < n; ++i) yv[i] = (yv[i] + sv[i] * (tv[i] - b[i])) / (1.0f + sv[i]);
    }
    // Gradient's dual: projected onto the disc of radius lambda, pixel by pixel.
    AddGradient(P, sigmaGradient, bar.data(), gx.data(), gy.data());
    {
      float* xv = gx.data();
      float* yv = gy.data();
      const long long n = static_cast<long long>(pixels);
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget()) if (n >= 65536)
      for (long long i = 0; i < n; ++i) {
        const float norm = std::sqrt(xv[i] * xv[i] + yv[i] * yv[i]);
        if (norm > bound) {
          const float f = norm > 0.0f ? bound / norm : 0.0f;
          xv[i] *= f;
          yv[i] *= f;
        }
      }
    }
    // Primal: x = x - tau (P^T y + D^T g); then bar = 2 x_new - x_old.
    status = P.Back(y.data(), u.data());
    if (!status.ok()) return status;
    GradientTranspose(P, gx.data(), gy.data(), bar.data());
    double moved = 0.0, xnorm = 0.0;
    {
      const float* tv = tau.data();
      const float* uv = u.data();
      float* bv = bar.data();
      const long long n = static_cast<long long>(pixels);
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget()) if (n >= 65536)
      for (long long i = 0; i < n; ++i) {
        const float before = x[i];
        float after = before - tv[i] * (uv[i] + bv[i]);
        if (clamp && after < 0.0f) after = 0.0f;
        x[i] = after;
        bv[i] = after - before;  // the step, for now
      }
      moved = std::sqrt(SquaredNorm(bv, pixels));
      xnorm = std::sqrt(SquaredNorm(x, pixels));
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget()) if (n >= 65536)
      for (long long i = 0; i < n; ++i) bv[i] = x[i] + bv[i];
    }
    if (loop.Finished(k, residual, xnorm > 0 ? moved / xnorm : 0.0, x)) break;
  }
  return Status();
}
