// CGLS: conjugate gradients on the normal equations P^T P x = P^T b.
#include <cmath>

#include "solvers.h"
#include "vectors.h"

Status RunCgls(const Projector& P, const float* b, float* x, const SolveOptions& options,
               int* done) {
  const size_t pixels = static_cast<size_t>(P.width()) * P.width();
  const size_t samples = static_cast<size_t>(P.projections()) * P.width();
  std::vector<float> r, q, s, p;
  if (!Allocate(&r, samples) || !Allocate(&q, samples) || !Allocate(&s, pixels) ||
      !Allocate(&p, pixels))
    return NoMemory();
  IterationLoop loop(options, done);
  const double bnorm = std::sqrt(SquaredNorm(b, samples));
  // Normalises the reported residual by |b|; an all-zero b leaves it unnormalised with scale 1.
  const double scale = bnorm > 0 ? 1.0 / bnorm : 1.0;
  // r = b - P x, p = s = P^T r.
  Status status = P.Forward(x, r.data());
  if (!status.ok()) return status;
  Subtract(b, r.data(), samples);
  status = P.Back(r.data(), s.data());
  if (!status.ok()) return status;
  p = s;
  double gamma = SquaredNorm(s.data(), pixels);
  for (int k = 1; k <= loop.iterations(); ++k) {
    // A stop between iterations leaves x at the last whole iteration.
    if (!loop.MayStart()) return Stopped();
    // Breaking here leaves *done at the count of iterations already finished.
    if (gamma == 0.0) break;  // the residual is orthogonal to every image: solved
    status = P.Forward(p.data(), q.data());
    if (!status.ok()) return status;
    const double qq = SquaredNorm(q.data(), samples);
    // P p is zero, so no step length along p exists.
    if (qq == 0.0) break;
    const float alpha = static_cast<float>(gamma / qq);
    // alpha times |p| is the length of this iteration's change to x, reported relative to |x|
    // below.
    const double step = alpha * std::sqrt(SquaredNorm(p.data(), pixels));
    Axpy(alpha, p.data(), x, pixels);
    // The residual is updated from q = P p instead of recomputed, which saves a forward projection
    // per iteration.
    Axpy(-alpha, q.data(), r.data(), samples);
    status = P.Back(r.data(), s.data());
    if (!status.ok()) return status;
    const double next = SquaredNorm(s.data(), pixels);
    // beta = |P^T r_new|^2 / |P^T r_old|^2 makes the next direction conjugate to the last.
    const float beta = static_cast<float>(next / gamma);
    gamma = next;
    Xpby(s.data(), beta, p.data(), pixels);
    const double xnorm = std::sqrt(SquaredNorm(x, pixels));
    const double residual = std::sqrt(SquaredNorm(r.data(), samples)) * scale;
    if (loop.Finished(k, residual, xnorm > 0 ? step / xnorm : 0.0, x)) break;
  }
  return Status();
}
