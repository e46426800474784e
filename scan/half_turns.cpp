// Offset-axis full-turn scans: pairing, overlap search, stitching (see half_turns.h).
#include "half_turns.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sinogram_centre.h"

namespace {

const size_t kMaxOverlapPairs = 32;

// The widest gap (degrees) round the circle a full turn may leave between
// two neighbouring angles: three mean steps, or one step and the shortfall a
// real scan has (one that stops a degree early, angles jittered by the stage).
double WidestGap(double step) { return std::max(3.0 * step, step + kFullTurnShortfall); }

// An angle (degrees) folded into [0, 360).
double Turned(double degrees) {
  double a = std::fmod(degrees, 360.0);
  if (a < 0) a += 360.0;
  return a >= 360.0 ? a - 360.0 : a;
}

// The opposed projection of pair i at sample position p (0 <= p <= N - 1),
// linear in position and angle; NaN when a value used is not finite.
double Opposed(const double* sinogram, int N, const HalfTurnPairs& pairs, size_t i, double p) {
  const int at = std::min(static_cast<int>(std::floor(p)), N - 1);
  const double f = p - at;
  auto row_value = [&](int m) {
    const double* row = sinogram + static_cast<size_t>(m) * N;
    if (f == 0.0 || at == N - 1) return row[at];
    return (1.0 - f) * row[at] + f * row[at + 1];
  };
  const double w = pairs.weight[i];
  if (w == 0.0) return row_value(pairs.opposed_below[i]);
  if (w == 1.0) return row_value(pairs.opposed_above[i]);
  return (1.0 - w) * row_value(pairs.opposed_below[i]) + w * row_value(pairs.opposed_above[i]);
}

double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// The mismatch at shift l (twice the centre) of the pairs' rows a[x] and
// b[l - x], over the samples that shift k pairs (so that neighbouring shifts
// compare alike): the summed squared difference over the summed spread of
// both about their means. NaN when fewer than 2 samples pair.
double Mismatch(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b,
                int n, int k, int l) {
  const int first = std::max(k + 1 - (n - 1), 0);
  const int last = std::min(k - 1, n - 1);
  if (last - first < 1) return NAN;
  double diff = 0.0, spread = 0.0;
  const double count = last - first + 1;
  for (size_t i = 0; i < a.size(); ++i) {
    double sa = 0.0, sb = 0.0;
    for (int x = first; x <= last; ++x) {
      const int y = std::clamp(l - x, 0, n - 1);
      sa += a[i][x];
      sb += b[i][y];
    }
    const double ma = sa / count, mb = sb / count;
    for (int x = first; x <= last; ++x) {
      const int y = std::clamp(l - x, 0, n - 1);
      const double d = a[i][x] - b[i][y];
      diff += d * d;
      spread += (a[i][x] - ma) * (a[i][x] - ma) + (b[i][y] - mb) * (b[i][y] - mb);
    }
  }
  if (!(spread > 0.0)) return diff > 0.0 ? 1.0 : NAN;
  return diff / spread;
}

}  // namespace

bool IsFullTurn(const std::vector<double>& degrees) {
  if (degrees.size() < 4) return false;
  for (double d : degrees)
    if (!std::isfinite(d)) return false;
  const auto [lo, hi] = std::minmax_element(degrees.begin(), degrees.end());
  const double span = *hi - *lo;
  if (!std::isfinite(span) || span >= 720.0) return false;
  const double step = span / static_cast<double>(degrees.size() - 1);
  return span + std::max(1.5 * step, step + kFullTurnShortfall) >= 360.0;
}

Status PairHalfTurns(const std::vector<double>& degrees, HalfTurnPairs* pairs) {
  for (size_t m = 0; m < degrees.size(); ++m)
    if (!std::isfinite(degrees[m]))
      return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                     "half turns: angle %zu is not finite.\n", m);
  if (!IsFullTurn(degrees))
    return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                   "half turns: the %zu angles do not cover a full turn.\n", degrees.size());
  const int M = static_cast<int>(degrees.size());
  const double start = *std::min_element(degrees.begin(), degrees.end());
  const double step = 360.0 / M;
  // Around the circle from the first angle.
  std::vector<std::pair<double, int>> around(M);
  for (int m = 0; m < M; ++m) around[m] = {Turned(degrees[m] - start), m};
  std::sort(around.begin(), around.end());
  HalfTurnPairs p;
  for (int m = 0; m < M; ++m) {
    if (degrees[m] - start >= 180.0) continue;
    const double target = Turned(degrees[m] - start + 180.0);
    const int at = static_cast<int>(
        std::lower_bound(around.begin(), around.end(), std::make_pair(target, -1)) -
        around.begin());
    const auto& above = around[at % M];
    const auto& below = around[(at + M - 1) % M];
    double gap = above.first - below.first;
    if (gap < 0) gap += 360.0;
    double from_below = target - below.first;
    if (from_below < 0) from_below += 360.0;
    if (above.first == target) {  // exactly opposed
      gap = 0.0;
      from_below = 0.0;
    }
    if (gap > WidestGap(step))
      return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                     "half turns: no projection within %.3g degrees of %.6g (opposite angle "
                     "%d).\n",
                     gap, degrees[m] + 180.0, m);
    double w = gap > 0.0 ? from_below / gap : 1.0;
    if (w < 1e-9) w = 0.0;
    if (w > 1.0 - 1e-9) w = 1.0;
    p.first.push_back(m);
    p.opposed_below.push_back(below.second);
    p.opposed_above.push_back(above.second);
    p.weight.push_back(above.first == target ? 1.0 : w);
    p.degrees.push_back(degrees[m]);
  }
  *pairs = std::move(p);
  return Status{};
}

Status FindHalfTurnOverlap(const double* sinogram, int projections, int width,
                           const HalfTurnPairs& pairs, HalfTurnOverlap* found) {
  const int n = width;
  if (n < 16)
    return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                   "overlap search: %d samples a row, at least 16 needed.\n", n);
  if (pairs.first.empty())
    return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                   "overlap search: no opposed projections.\n");
  for (size_t i = 0; i < pairs.first.size(); ++i)
    if (std::max({pairs.first[i], pairs.opposed_below[i], pairs.opposed_above[i]}) >= projections)
      return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                     "overlap search: pairs beyond %d projections.\n", projections);
  // The rows compared, at most kMaxOverlapPairs spread over the half turn.
  const size_t count = std::min(pairs.first.size(), kMaxOverlapPairs);
  std::vector<std::vector<double>> a(count, std::vector<double>(n)), b = a;
  for (size_t j = 0; j < count; ++j) {
    const size_t i = j * pairs.first.size() / count;
    const double* row = sinogram + static_cast<size_t>(pairs.first[i]) * n;
    for (int x = 0; x < n; ++x) {
      a[j][x] = Finite(row[x]);
      b[j][x] = Finite(Opposed(sinogram, n, pairs, i, x));
    }
  }
  // Shifts k = 2c whose overlap n - |k - (n - 1)| is at least the least one.
  const int least = std::max(8, n / 32);
  const int lo = (n - 1) - (n - least), hi = (n - 1) + (n - least);
  int k = n - 1;
  double best = INFINITY;
  std::vector<double> tried;
  for (int l = lo; l <= hi; ++l) {
    const double here = Mismatch(a, b, n, l, l);
    if (!std::isfinite(here)) continue;
    tried.push_back(here);
    if (here < best) {
      best = here;
      k = l;
    }
  }
  // The differences summed at the best shift, for the confidence.
  const double compared =
      static_cast<double>(std::min(k - 1, n - 1) - std::max(k + 1 - (n - 1), 0) + 1) * a.size();
  const bool at_end = k == lo || k == hi;
  if (tried.empty())
    return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                   "overlap search: the rows have no structure to match.\n");
  std::nth_element(tried.begin(), tried.begin() + tried.size() / 2, tried.end());
  const double median = tried[tried.size() / 2];
  double centre = 0.5 * k;
  for (int step = 0; step < n; ++step) {
    const double below = Mismatch(a, b, n, k, k - 1);
    const double here = Mismatch(a, b, n, k, k);
    const double above = Mismatch(a, b, n, k, k + 1);
    if (!std::isfinite(below) || !std::isfinite(here) || !std::isfinite(above)) break;
    if (below < here && below <= above && k - 1 > lo) {
      --k;
      continue;
    }
    if (above < here && above < below && k + 1 < hi) {
      ++k;
      continue;
    }
    centre = 0.5 * k;
    const double curve = below - 2 * here + above;
    if (curve > 0) centre = 0.5 * (k + std::clamp(0.5 * (below - above) / curve, -1.0, 1.0));
    break;
  }
  found->centre = centre;
  found->side = centre > 0.5 * (n - 1) ? 1 : -1;
  found->overlap = n - std::fabs(2.0 * centre - (n - 1));
  found->confidence = at_end ? 0.0 : MirrorConfidence(best, median, compared, tried.size());
  return Status{};
}

Status StitchedSpanFor(int detector_width, double lowest, double highest, StitchedSpan* span) {
  const double limit = 1e6;
  if (!std::isfinite(lowest) || !std::isfinite(highest) || lowest < -limit ||
      highest > detector_width + limit || lowest > highest)
    return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                   "stitching: centres %g .. %g are not usable.\n", lowest, highest);
  const int N = detector_width;
  const double from = std::min(0.0, 2.0 * lowest - (N - 1));
  const double to = std::max(static_cast<double>(N - 1), 2.0 * highest);
  const long x0 = static_cast<long>(std::ceil(from - 1e-9));
  const long x1 = static_cast<long>(std::floor(to + 1e-9));
  if (x1 - x0 + 1 > 2147483647L / 4)
    return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                   "stitching: a stitched row of %ld samples is too wide.\n", x1 - x0 + 1);
  span->x0 = x0;
  span->width = static_cast<int>(x1 - x0 + 1);
  return Status{};
}

void StitchHalfTurns(const double* sinogram, int detector_width, double centre,
                     const HalfTurnPairs& pairs, const StitchedSpan& span, double* out) {
  const int N = detector_width;
  const double last = N - 1;
  // This centre's own coverage: the detector's [0, N - 1] and the opposed
  // projection's [2c - (N - 1), 2c]; both over [lo, hi].
  const double lo = std::max(0.0, 2.0 * centre - last), hi = std::min(last, 2.0 * centre);
  const double from = std::min(0.0, 2.0 * centre - last), to = std::max(last, 2.0 * centre);
  const bool right = centre > 0.5 * last;
  for (size_t i = 0; i < pairs.first.size(); ++i) {
    const double* row = sinogram + static_cast<size_t>(pairs.first[i]) * N;
    double* o = out + i * static_cast<size_t>(span.width);
    for (int j = 0; j < span.width; ++j) {
      double x = static_cast<double>(span.x0 + j);
      if (x < from) x = std::ceil(from - 1e-9);
      if (x > to) x = std::floor(to + 1e-9);
      const bool direct = x >= 0.0 && x <= last;
      const double p = 2.0 * centre - x;
      const bool opposed = p >= 0.0 && p <= last;
      const double d = direct ? row[static_cast<long>(x)] : NAN;
      const double m = opposed ? Opposed(sinogram, N, pairs, i, p) : NAN;
      // The detector's own weight: 1 on its side of the overlap, 0 on the
      // opposed one's, linear between.
      double w = 1.0;
      if (direct && opposed) {
        w = hi > lo ? (right ? (hi - x) / (hi - lo) : (x - lo) / (hi - lo)) : 0.5;
        w = std::clamp(w, 0.0, 1.0);
      } else if (!direct) {
        w = 0.0;
      }
      const bool dv = std::isfinite(d), mv = std::isfinite(m);
      if (w == 1.0 && dv) o[j] = d;
      else if (w == 0.0 && mv) o[j] = m;
      else if (dv && mv) o[j] = w * d + (1.0 - w) * m;
      else o[j] = dv ? d : m;
    }
  }
}
