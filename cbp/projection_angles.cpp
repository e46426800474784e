// Projection angles: checks, weights and the cosine and sine table.
#include "projection_angles.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

#include "engine.h"
#include "numbers.h"

Status CheckProjectionAngles(const std::vector<double>& radians, int M) {
  if (radians.empty()) return Status();
  if (radians.size() != static_cast<size_t>(M))
    return FailErr(Failure::kBadArgument, kEngineBadArgument,
                   "bad projection angles: %zu given for %d projections.\n", radians.size(), M);
  for (size_t m = 0; m < radians.size(); ++m)
    if (!std::isfinite(radians[m]))
      return FailErr(Failure::kBadArgument, kEngineBadArgument,
                     "bad projection angle %zu: %g is not finite.\n", m, radians[m]);
  return Status();
}

namespace {

// An angle folded into [0, pi): the direction of the lines it sees.
double Direction(double radians) {
  double a = std::fmod(radians, kPi);
  if (a < 0) a += kPi;
  if (a >= kPi) a -= kPi;  // a tiny negative angle folds onto pi itself
  return a;
}

}  // namespace

std::vector<double> ProjectionWeights(const std::vector<double>& radians) {
  const size_t M = radians.size();
  std::vector<double> weights(M);
  if (M == 0) return weights;
  std::vector<double> direction(M);
  for (size_t m = 0; m < M; ++m) direction[m] = Direction(radians[m]);
  // The projections in order of direction, ties in their own order; the
  // gaps run around the circle of period pi.
  std::vector<size_t> order(M);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return direction[a] < direction[b]; });
  const double unit = kPi / static_cast<double>(M);
  for (size_t i = 0; i < M; ++i) {
    const size_t m = order[i];
    const size_t before = order[(i + M - 1) % M], after = order[(i + 1) % M];
    double below = direction[m] - direction[before];
    double above = direction[after] - direction[m];
    if (i == 0) below += kPi;
    if (i + 1 == M) above += kPi;
    // A single projection covers every direction: both gaps are pi.
    weights[m] = 0.5 * (below + above) / unit;
  }
  return weights;
}

bool WeighProjections(const std::vector<double>& radians, std::vector<double>* weights) {
  try {
    *weights = ProjectionWeights(radians);
    return true;
  } catch (const std::bad_alloc&) {
    weights->clear();
    return false;
  }
}

void TabulateGivenAngles(const std::vector<double>& radians, float2* CS) {
  for (size_t m = 0; m < radians.size(); ++m) {
    CS[m].x = static_cast<float>(std::cos(radians[m]));
    CS[m].y = static_cast<float>(std::sin(radians[m]));
  }
}

std::vector<double> UniformHalfTurn(int M) {
  std::vector<double> radians(M > 0 ? M : 0);
  for (int m = 0; m < M; ++m) radians[m] = m * kPi / M;
  return radians;
}
