// Rotation-centre search on a plain sinogram (see sinogram_centre.h).
#include "sinogram_centre.h"
#include "numbers.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const double kMaxMismatch = 10.0;  // degrees off half a turn that a pair may be
const size_t kMaxPairs = 8;        // pairs compared at most, spread over the kept ones

// A pair of projections nearly half a turn apart: b mirrored matches a.
struct MirrorPair {
  const double* a;
  const double* b;
};

// How far two angles (degrees) are from half a turn apart, in [0, 180].
double Mismatch(double first, double second) {
  double d = std::fmod(second - first - 180.0, 360.0);
  if (d < 0) d += 360.0;
  return std::min(d, 360.0 - d);
}

// An angle (degrees) folded into [0, 360).
double Turned(double degrees) {
  double a = std::fmod(degrees, 360.0);
  if (a < 0) a += 360.0;
  return a >= 360.0 ? a - 360.0 : a;
}

// For every projection, its nearest partner half a turn away and how far the
// two are from that. The angles are sorted once around the circle; the
// nearest to a's opposite direction is one of the two around it, or the next
// one over where that is a itself.
void FindPartners(int M, const std::vector<double>& degrees, std::vector<int>* partner,
                  std::vector<double>* mismatch) {
  std::vector<std::pair<double, int>> around(M);
  for (int m = 0; m < M; ++m) around[m] = {Turned(degrees[m]), m};
  std::sort(around.begin(), around.end());
  partner->assign(M, 0);
  mismatch->assign(M, INFINITY);
  for (int a = 0; a < M; ++a) {
    const double opposite = Turned(degrees[a] + 180.0);
    const int at = static_cast<int>(
        std::lower_bound(around.begin(), around.end(), std::make_pair(opposite, -1)) -
        around.begin());
    for (int k = at - 2; k <= at + 1; ++k) {
      const int b = around[((k % M) + M) % M].second;
      const double d = Mismatch(degrees[a], degrees[b]);
      if (b == a || d > (*mismatch)[a] || (d == (*mismatch)[a] && b > (*partner)[a])) continue;
      (*mismatch)[a] = d;
      (*partner)[a] = b;
    }
  }
}

// The pairs the search compares: for every projection its nearest partner
// half a turn away, kept when within a quarter of the mean step of the best
// pair; each pair once; at most kMaxPairs of them, spread evenly over those
// kept. Empty when no pair is within kMaxMismatch; *best is the best pair's
// mismatch.
std::vector<MirrorPair> ChoosePairs(const double* sinogram, int M, int width,
                                    const std::vector<double>& degrees, double* best) {
  std::vector<int> partner;
  std::vector<double> mismatch;
  FindPartners(M, degrees, &partner, &mismatch);
  *best = *std::min_element(mismatch.begin(), mismatch.end());
  std::vector<MirrorPair> kept;
  if (!(*best <= kMaxMismatch)) return kept;
  const double keep = *best + 0.25 * 180.0 / M;
  for (int a = 0; a < M; ++a) {
    const int b = partner[a];
    // A pair that both ends choose is taken once, from its lower end.
    if (mismatch[a] > keep || (partner[b] == a && b < a)) continue;
    kept.push_back(
        {sinogram + static_cast<size_t>(a) * width, sinogram + static_cast<size_t>(b) * width});
  }
  if (kept.size() <= kMaxPairs) return kept;
  std::vector<MirrorPair> pairs;
  for (size_t i = 0; i < kMaxPairs; ++i) pairs.push_back(kept[i * kept.size() / kMaxPairs]);
  return pairs;
}

// The total variation (summed steps between neighbouring samples) of every
// row of the pairs, a and b alike: how much structure the rows hold.
double RowsVariation(const std::vector<MirrorPair>& pairs, int n) {
  double total = 0.0;
  for (const MirrorPair& p : pairs)
    for (int x = 0; x + 1 < n; ++x) total += std::fabs(p.a[x + 1] - p.a[x]) + std::fabs(p.b[x + 1] - p.b[x]);
  return total;
}

// The mismatch of a[x] and b[l - x] over the samples x that shifts k - 1, k
// and k + 1 all pair (so that the three compare alike): the summed squared
// difference over the summed spread of both about their means there; l is
// the shift tried, k the shift whose range is taken. *compared (when given)
// receives the number of differences summed. NaN when fewer than 2 samples
// pair, and when the samples compared hold less than a quarter of the rows'
// variation (rows_variation): empty field matched with empty field fits
// whatever the centre, and so tells nothing.
double Match(const std::vector<MirrorPair>& pairs, double rows_variation, int n, int k, int l,
             double* compared = nullptr) {
  const int first = std::max(k + 1 - (n - 1), 0);
  const int last = std::min(k - 1, n - 1);
  if (last - first < 1) return NAN;
  const double count = last - first + 1;
  double diff = 0.0, spread = 0.0, held = 0.0;
  for (const MirrorPair& p : pairs) {
    double sa = 0.0, sb = 0.0;
    for (int x = first; x <= last; ++x) {
      sa += p.a[x];
      sb += p.b[l - x];
    }
    const double ma = sa / count, mb = sb / count;
    for (int x = first; x <= last; ++x) {
      const double a = p.a[x], b = p.b[l - x];
      diff += (a - b) * (a - b);
      spread += (a - ma) * (a - ma) + (b - mb) * (b - mb);
      if (x < last) held += std::fabs(p.a[x + 1] - a) + std::fabs(p.b[l - x - 1] - b);
    }
  }
  if (compared != nullptr) *compared = count * static_cast<double>(pairs.size());
  if (!(spread > 0.0) || !(held >= 0.25 * rows_variation)) return NAN;
  return diff / spread;
}

}  // namespace

Status FindSinogramCentre(const double* sinogram, int projections, int width,
                          const std::vector<double>& degrees, double* centre,
                          double* confidence) {
  if (width < 4)
    return FailErr(Failure::kBadArgument, kSinogramCentreRefused,
                   "centre search: sinogram of %d samples, at least 4 needed.\n", width);
  if (projections < 2)
    return FailErr(Failure::kBadArgument, kSinogramCentreRefused,
                   "centre search: %d projections, at least 2 needed.\n", projections);
  if (!degrees.empty() && degrees.size() != static_cast<size_t>(projections))
    return FailErr(Failure::kBadArgument, kSinogramCentreRefused,
                   "centre search: %zu angles given for %d projections.\n", degrees.size(),
                   projections);
  const std::vector<double> angles = degrees.empty() ? UniformHalfTurnDegrees(projections) : degrees;
  for (int m = 0; m < projections; ++m)
    if (!std::isfinite(angles[m]))
      return FailErr(Failure::kBadArgument, kSinogramCentreRefused,
                     "centre search: angle %d is not finite.\n", m);
  const size_t samples = static_cast<size_t>(projections) * width;
  for (size_t i = 0; i < samples; ++i)
    if (!std::isfinite(sinogram[i]))
      return FailErr(Failure::kBadArgument, kSinogramCentreRefused,
                     "centre search: sample %zu of projection %zu is not finite.\n", i % width,
                     i / width);

  double best_mismatch = 0.0;
  const std::vector<MirrorPair> pairs =
      ChoosePairs(sinogram, projections, width, angles, &best_mismatch);
  if (pairs.empty())
    return FailErr(Failure::kBadArgument, kSinogramCentreRefused,
                   "centre search: no two projections half a turn apart (the "
                   "nearest are %.3g "
                   "degrees off).\n",
                   best_mismatch);

  // Coarse: mirror shifts k = 2 x centre over the middle half of the row.
  const int n = width;
  const int lo = (n - 1) - n / 2 + 1, hi = (n - 1) + n / 2 - 1;
  const double rows = RowsVariation(pairs, n);
  int k = n - 1;
  double best = INFINITY, best_compared = 0.0;
  std::vector<double> tried;
  for (int l = lo; l <= hi; ++l) {
    // Over the samples that l and its two neighbours all pair.
    double compared = 0.0;
    const double here = Match(pairs, rows, n, l, l, &compared);
    if (!std::isfinite(here)) continue;
    tried.push_back(here);
    if (here < best) {
      best = here;
      best_compared = compared;
      k = l;
    }
  }
  if (confidence != nullptr) {
    double median = 0.0;
    if (!tried.empty()) {
      std::nth_element(tried.begin(), tried.begin() + tried.size() / 2, tried.end());
      median = tried[tried.size() / 2];
    }
    *confidence = MirrorConfidence(best, median, best_compared, tried.size());
    // A best match at the end of the shifts tried may have a better one beyond.
    if (!tried.empty() && (k == lo || k == hi)) *confidence = 0.0;
  }
  // Fine: the parabola's vertex through k and its neighbours, moving along
  // while a neighbour matches better.
  for (int step = 0; step < n; ++step) {
    const double below = Match(pairs, rows, n, k, k - 1);
    const double here = Match(pairs, rows, n, k, k);
    const double above = Match(pairs, rows, n, k, k + 1);
    if (!std::isfinite(below) || !std::isfinite(here) || !std::isfinite(above)) break;
    if (here == 0.0 && below > 0.0 && above > 0.0) break;  // an exact mirror
    if (below < here && below <= above && k - 1 > lo) {
      --k;
      continue;
    }
    if (above < here && above < below && k + 1 < hi) {
      ++k;
      continue;
    }
    const double curve = below - 2 * here + above;
    if (!(curve > 0)) break;
    const double delta = std::clamp(0.5 * (below - above) / curve, -1.0, 1.0);
    *centre = 0.5 * (k + delta);
    return Status();
  }
  *centre = 0.5 * k;
  return Status();
}

double MirrorConfidence(double best, double median, double compared, size_t tries) {
  if (!(median > 0.0) || !(compared > 0.0) || tries == 0) return 0.0;
  const double depth = 1.0 - best / median;
  // Rows of independent noise match with a spread of 1 / sqrt(compared)
  // about their median; the least of `tries` such matches lies about
  // sqrt(2 ln tries) spreads below it, and hardly ever 2 spreads further.
  const double noise =
      (std::sqrt(2.0 * std::log(static_cast<double>(std::max<size_t>(tries, 2)))) + 2.0) /
      std::sqrt(compared);
  if (!(noise < 1.0)) return 0.0;
  return std::clamp((depth - noise) / (1.0 - noise), 0.0, 1.0);
}

Status CentreLineThrough(double layer_a, double centre_a, double layer_b, double centre_b,
                         SearchedCentreLine* line) {
  if (!std::isfinite(layer_a) || !std::isfinite(centre_a) || !std::isfinite(layer_b) ||
      !std::isfinite(centre_b))
    return FailErr(Failure::kBadArgument, kSinogramCentreRefused,
                   "centre line: layer or centre not finite.\n");
  if (layer_a == layer_b)
    return FailErr(Failure::kBadArgument, kSinogramCentreRefused,
                   "centre line: two centres of layer %g.\n", layer_a);
  line->slope = (centre_b - centre_a) / (layer_b - layer_a);
  line->centre0 = centre_a - line->slope * layer_a;
  return Status();
}

double CentreAtLayer(const SearchedCentreLine& line, double layer) {
  return line.centre0 + line.slope * layer;
}
