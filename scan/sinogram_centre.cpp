// Rotation-centre search on a plain sinogram (see sinogram_centre.h).
#include "sinogram_centre.h"

#include <algorithm>
#include <cmath>

namespace {

const double kMaxMismatch = 10.0; // degrees off half a turn that a pair may be

// A pair of projections nearly half a turn apart: b mirrored matches a.
struct MirrorPair {
  const double *a;
  const double *b;
};

// How far two angles (degrees) are from half a turn apart, in [0, 180].
double Mismatch(double first, double second) {
  double d = std::fmod(second - first - 180.0, 360.0);
  if (d < 0)
    d += 360.0;
  return std::min(d, 360.0 - d);
}

// The pairs the search compares: for every projection its nearest partner
// half a turn away, kept when within a quarter of the mean step of the best
// pair; each pair once. Empty when no pair is within kMaxMismatch; *best is
// the best pair's mismatch.
std::vector<MirrorPair> ChoosePairs(const double *sinogram, int M, int width,
                                    const std::vector<double> &degrees,
                                    double *best) {
  std::vector<int> partner(M);
  std::vector<double> mismatch(M);
  for (int a = 0; a < M; ++a) {
    mismatch[a] = INFINITY;
    for (int b = 0; b < M; ++b) {
      if (b == a)
        continue;
      const double d = Mismatch(degrees[a], degrees[b]);
      if (d < mismatch[a]) {
        mismatch[a] = d;
        partner[a] = b;
      }
    }
  }
  *best = *std::min_element(mismatch.begin(), mismatch.end());
  std::vector<MirrorPair> pairs;
  if (!(*best <= kMaxMismatch))
    return pairs;
  const double keep = *best + 0.25 * 180.0 / M;
  for (int a = 0; a < M; ++a) {
    const int b = partner[a];
    // A pair that both ends choose is taken once, from its lower end.
    if (mismatch[a] > keep || (partner[b] == a && b < a))
      continue;
    pairs.push_back({sinogram + static_cast<size_t>(a) * width,
                     sinogram + static_cast<size_t>(b) * width});
  }
  return pairs;
}

// The mean squared difference of a[x] and b[k + l - x] over the samples x that
// shifts k - 1, k and k + 1 all pair (so that the three compare alike),
// averaged over the pairs; l is the shift tried, k the shift whose range is
// taken. NaN when no sample is paired.
double Match(const std::vector<MirrorPair> &pairs, int n, int k, int l) {
  const int first = std::max(k + 1 - (n - 1), 0);
  const int last = std::min(k - 1, n - 1);
  if (last < first)
    return NAN;
  double sum = 0.0;
  for (const MirrorPair &p : pairs)
    for (int x = first; x <= last; ++x) {
      const double d = p.a[x] - p.b[l - x];
      sum += d * d;
    }
  return sum / (static_cast<double>(last - first + 1) * pairs.size());
}

} // namespace

Status FindSinogramCentre(const double *sinogram, int projections, int width,
                          const std::vector<double> &degrees, double *centre) {
  if (width < 4)
    return FailErr(
        kSinogramCentreRefused,
        "centre search: sinogram of %d samples, at least 4 needed.\n", width);
  if (projections < 2)
    return FailErr(kSinogramCentreRefused,
                   "centre search: %d projections, at least 2 needed.\n",
                   projections);
  if (!degrees.empty() && degrees.size() != static_cast<size_t>(projections))
    return FailErr(kSinogramCentreRefused,
                   "centre search: %zu angles given for %d projections.\n",
                   degrees.size(), projections);
  std::vector<double> angles = degrees;
  if (angles.empty())
    for (int m = 0; m < projections; ++m)
      angles.push_back(180.0 * m / projections);
  for (int m = 0; m < projections; ++m)
    if (!std::isfinite(angles[m]))
      return FailErr(kSinogramCentreRefused,
                     "centre search: angle %d is not finite.\n", m);
  const size_t samples = static_cast<size_t>(projections) * width;
  for (size_t i = 0; i < samples; ++i)
    if (!std::isfinite(sinogram[i]))
      return FailErr(
          kSinogramCentreRefused,
          "centre search: sample %zu of projection %zu is not finite.\n",
          i % width, i / width);

  double best_mismatch = 0.0;
  const std::vector<MirrorPair> pairs =
      ChoosePairs(sinogram, projections, width, angles, &best_mismatch);
  if (pairs.empty())
    return FailErr(kSinogramCentreRefused,
                   "centre search: no two projections half a turn apart (the "
                   "nearest are %.3g "
                   "degrees off).\n",
                   best_mismatch);

  // Coarse: mirror shifts k = 2 x centre over the middle half of the row.
  const int n = width;
  const int lo = (n - 1) - n / 2 + 1, hi = (n - 1) + n / 2 - 1;
  int k = n - 1;
  double best = INFINITY;
  for (int l = lo; l <= hi; ++l) {
    // Over the samples that l and its two neighbours all pair.
    const double here = Match(pairs, n, l, l);
    if (here < best) {
      best = here;
      k = l;
    }
  }
  // Fine: the parabola's vertex through k and its neighbours, moving along
  // while a neighbour matches better.
  for (int step = 0; step < n; ++step) {
    const double below = Match(pairs, n, k, k - 1);
    const double here = Match(pairs, n, k, k);
    const double above = Match(pairs, n, k, k + 1);
    if (!std::isfinite(below) || !std::isfinite(here) || !std::isfinite(above))
      break;
    if (below < here && below <= above && k - 1 > lo) {
      --k;
      continue;
    }
    if (above < here && above < below && k + 1 < hi) {
      ++k;
      continue;
    }
    const double curve = below - 2 * here + above;
    if (!(curve > 0))
      break;
    const double delta = std::clamp(0.5 * (below - above) / curve, -1.0, 1.0);
    *centre = 0.5 * (k + delta);
    return Status();
  }
  *centre = 0.5 * k;
  return Status();
}

Status CentreLineThrough(double layer_a, double centre_a, double layer_b,
                         double centre_b, SearchedCentreLine *line) {
  if (!std::isfinite(layer_a) || !std::isfinite(centre_a) ||
      !std::isfinite(layer_b) || !std::isfinite(centre_b))
    return FailErr(kSinogramCentreRefused,
                   "centre line: layer or centre not finite.\n");
  if (layer_a == layer_b)
    return FailErr(kSinogramCentreRefused,
                   "centre line: two centres of layer %g.\n", layer_a);
  line->slope = (centre_b - centre_a) / (layer_b - layer_a);
  line->centre0 = centre_a - line->slope * layer_a;
  return Status();
}

double CentreAtLayer(const SearchedCentreLine &line, double layer) {
  return line.centre0 + line.slope * layer;
}
