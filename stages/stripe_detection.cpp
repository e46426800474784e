#include "stripe_detection.h"

#include <algorithm>
#include <cmath>

#include "sample_order.h"

namespace {

// The smallest noise level the detection works with. The statistics it sees
// are ratios near 1, so this is a relative deviation: on noise-free data only
// columns that differ by more than snr / 2 of it from the trend are marked.
const double kNoiseFloor = 1e-5;

}  // namespace

std::vector<char> DetectStripes(const std::vector<double>& statistic, double snr) {
  const long count = static_cast<long>(statistic.size());
  std::vector<char> mask(statistic.size(), 0);
  const long drop = static_cast<long>(0.25 * count);
  // The fitted range: sorted entries drop .. count - drop - 2.
  const long first = drop, end = count - drop - 1;
  if (end - first < 2) return mask;
  std::vector<double> sorted = statistic;
  std::sort(sorted.begin(), sorted.end(), SampleBefore);
  // Least-squares line through (x, sorted[x]) over the fitted range.
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (long x = first; x < end; ++x) {
    sx += x;
    sy += sorted[x];
    sxx += static_cast<double>(x) * x;
    sxy += x * sorted[x];
  }
  const double n = static_cast<double>(end - first);
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double intercept = (sy - slope * sx) / n;
  if (!std::isfinite(slope) || !std::isfinite(intercept)) return mask;
  const double line_end = intercept + slope * static_cast<double>(count - 1);
  const double noise = std::max(std::fabs(line_end - intercept), kNoiseFloor);
  const bool high = std::fabs(sorted[count - 1] - line_end) / noise >= snr;
  const bool low = std::fabs(intercept - sorted[0]) / noise >= snr;
  const double upper = line_end + noise * snr * 0.5;
  const double lower = intercept - noise * snr * 0.5;
  for (long j = 0; j < count; ++j) {
    if ((high && statistic[j] > upper) || (low && statistic[j] <= lower)) mask[j] = 1;
  }
  return mask;
}

void WidenStripes(std::vector<char>* mask) {
  const std::vector<char> marked = *mask;
  const long count = static_cast<long>(marked.size());
  for (long j = 0; j < count; ++j) {
    if (!marked[j]) continue;
    if (j > 0) (*mask)[j - 1] = 1;
    if (j + 1 < count) (*mask)[j + 1] = 1;
  }
}
