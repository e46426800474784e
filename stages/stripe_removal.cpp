#include "stripe_removal.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "sample_order.h"
#include "sliding_median.h"
#include "sorted_columns.h"
#include "stripe_detection.h"
#include "thread_budget.h"

namespace {

// Rows a thread smooths at once.
const long kRowBlock = 32;

// Columns a thread sums at once: 64 doubles, whole cache lines of each row.
const long kColumnStrip = 64;

// Median-smooths every row of a projections x width image across the
// detector.
void SmoothRows(const std::vector<double>& image, int projections, int width, int window,
                std::vector<double>* smooth) {
  smooth->resize(image.size());
  const long N = width;
  const long blocks = (projections + kRowBlock - 1) / kRowBlock;
  bool no_memory = false;  // a thread's scratch could not be had (no_memory.h)
#pragma omp parallel num_threads(OpenMpThreadBudget())
  {
    std::vector<double> scratch;
#pragma omp for schedule(static)
    for (long b = 0; b < blocks; ++b) {
      const long first = b * kRowBlock;
      try {
        SlidingMedianRows(image.data() + first * N, std::min<long>(kRowBlock, projections - first),
                          width, window, smooth->data() + first * N, &scratch);
      } catch (const std::bad_alloc&) {
#pragma omp atomic write
        no_memory = true;
      }
    }
  }
  if (no_memory) throw std::bad_alloc();
}

// The window of the moving mean along the angles that measures how much a
// column fluctuates (algorithm 6).
const int kFluctuationWindow = 10;

// The least background of the fluctuation, as a share of its mean.
const double kLeastBackground = 0.1;

// The drop ratio of the large-stripe step that follows algorithm 6.
const double kResidualDropRatio = 0.1;

// Sum over the angles of |sample - moving mean of kFluctuationWindow samples
// along the angles| for every column: how much each column moves.
std::vector<double> ColumnFluctuation(const double* sinogram, int projections, int width) {
  const long M = projections, N = width;
  const long before = kFluctuationWindow / 2;
  const long after = kFluctuationWindow - 1 - before;
  std::vector<double> fluctuation(static_cast<size_t>(N), 0.0);
  bool no_memory = false;  // a thread's sums could not be had (no_memory.h)
#pragma omp parallel num_threads(OpenMpThreadBudget())
  {
    std::vector<double> sum;
    bool ready = true;
    try {
      sum.resize(static_cast<size_t>(N));
    } catch (const std::bad_alloc&) {
      ready = false;
#pragma omp atomic write
      no_memory = true;
    }
#pragma omp for schedule(static)
    for (long j0 = 0; j0 < N; j0 += 64) {
      if (!ready) continue;
      const long j1 = std::min(N, j0 + 64);
      // The window sum of row 0, then moved one row at a time.
      for (long j = j0; j < j1; ++j) sum[j] = 0.0;
      for (long k = -before; k <= after; ++k) {
        const double* row = sinogram + MirroredIndex(k, M) * N;
        for (long j = j0; j < j1; ++j) sum[j] += row[j];
      }
      for (long m = 0; m < M; ++m) {
        const double* row = sinogram + m * N;
        for (long j = j0; j < j1; ++j)
          fluctuation[j] += std::fabs(row[j] - sum[j] / kFluctuationWindow);
        const double* leaving = sinogram + MirroredIndex(m - before, M) * N;
        const double* entering = sinogram + MirroredIndex(m + after + 1, M) * N;
        for (long j = j0; j < j1; ++j) sum[j] += entering[j] - leaving[j];
      }
    }
  }
  if (no_memory) throw std::bad_alloc();
  return fluctuation;
}

// Replaces the marked columns, row by row, by the straight line between the
// nearest unmarked columns either side (the first and last columns are never
// marked).
void InterpolateColumns(double* sinogram, int projections, int width,
                        const std::vector<char>& marked) {
  const long N = width;
  std::vector<long> left(static_cast<size_t>(N)), right(static_cast<size_t>(N));
  long last = 0;
  for (long j = 0; j < N; ++j) left[j] = marked[j] ? last : (last = j);
  last = N - 1;
  for (long j = N - 1; j >= 0; --j) right[j] = marked[j] ? last : (last = j);
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
  for (long m = 0; m < projections; ++m) {
    double* row = sinogram + m * N;
    for (long j = 0; j < N; ++j) {
      if (!marked[j]) continue;
      const double t = static_cast<double>(j - left[j]) / static_cast<double>(right[j] - left[j]);
      row[j] = row[left[j]] + t * (row[right[j]] - row[left[j]]);
    }
  }
}

}  // namespace

void RemoveStripesBySorting(double* sinogram, int projections, int width, int window,
                            StripeBuffers* buffers) {
  StripeBuffers own;
  StripeBuffers& b = buffers != nullptr ? *buffers : own;
  SortColumns(sinogram, projections, width, &b.sorted);
  SmoothRows(b.sorted.values, projections, width, window, &b.smooth);
  UnsortColumns(b.sorted, b.smooth.data(), sinogram);
}

namespace {

// Algorithm 5 on a sinogram whose column sorting is *sorted, the smoothed
// sorted sinogram left in *smooth_buffer. Keeps *sorted the sorting of the
// result and returns true, unless a column was scaled by a
// negative ratio (which turns its order round): then returns false. With
// sorted_only, a caller that goes on from *sorted alone and puts every sample
// back into the sinogram itself, the sinogram is written only when false is
// returned (the caller then sorts it again).
bool RemoveLargeStripesSorted(double* sinogram, SortedColumns* sorted, double snr, int window,
                              double drop_ratio, bool normalise, std::vector<double>* smooth_buffer,
                              bool sorted_only = false) {
  const long M = sorted->projections, N = sorted->width;
  drop_ratio = std::min(std::max(drop_ratio, 0.0), 0.8);
  const long drop = static_cast<long>(0.5 * drop_ratio * M);
  std::vector<double>& smooth = *smooth_buffer;
  SmoothRows(sorted->values, sorted->projections, sorted->width, window, &smooth);
  // Each column's mean over the kept ranks, sorted and smoothed, and their
  // ratio (1 where the smoothed mean is 0).
  // Each column sums its ranks in ascending order, whichever thread takes it.
  std::vector<double> sorted_mean(static_cast<size_t>(N), 0.0);
  std::vector<double> smooth_mean(static_cast<size_t>(N), 0.0);
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
  for (long j0 = 0; j0 < N; j0 += kColumnStrip) {
    const long j1 = std::min(N, j0 + kColumnStrip);
    for (long r = drop; r < M - drop; ++r) {
      for (long j = j0; j < j1; ++j) {
        sorted_mean[j] += sorted->values[r * N + j];
        smooth_mean[j] += smooth[r * N + j];
      }
    }
  }
  std::vector<double> ratio(static_cast<size_t>(N), 1.0);
  for (long j = 0; j < N; ++j)
    if (smooth_mean[j] != 0.0) ratio[j] = sorted_mean[j] / smooth_mean[j];
  std::vector<char> stripes = DetectStripes(ratio, snr);
  WidenStripes(&stripes);
  bool order_kept = true;
  if (normalise) {
    // A ratio of 0 or one that is not finite would wipe the column out.
    std::vector<char> scaled(static_cast<size_t>(N), 0);
    for (long j = 0; j < N; ++j) {
      scaled[j] = ratio[j] != 0.0 && std::isfinite(ratio[j]);
      if (scaled[j] && ratio[j] < 0.0 && !stripes[j]) order_kept = false;
    }
    const bool write_sinogram = !sorted_only || !order_kept;
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
    for (long m = 0; m < M; ++m) {
      for (long j = 0; j < N; ++j) {
        if (!scaled[j]) continue;
        if (write_sinogram) sinogram[m * N + j] /= ratio[j];
        sorted->values[m * N + j] /= ratio[j];
      }
    }
  }
  if (!sorted_only || !order_kept) UnsortColumns(*sorted, smooth.data(), sinogram, &stripes);
  // A replaced column holds its smoothed sorted values, which rise with the
  // rank as the sorted ones do (a median of rising sequences rises): its
  // order stays.
  std::vector<long> replaced;
  for (long j = 0; j < N; ++j)
    if (stripes[j]) replaced.push_back(j);
  if (!replaced.empty()) {
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
    for (long r = 0; r < M; ++r)
      for (long j : replaced) sorted->values[r * N + j] = smooth[r * N + j];
  }
  return order_kept;
}

}  // namespace

void RemoveLargeStripes(double* sinogram, int projections, int width, double snr, int window,
                        double drop_ratio, bool normalise, StripeBuffers* buffers) {
  StripeBuffers own;
  StripeBuffers& b = buffers != nullptr ? *buffers : own;
  SortColumns(sinogram, projections, width, &b.sorted);
  RemoveLargeStripesSorted(sinogram, &b.sorted, snr, window, drop_ratio, normalise, &b.smooth);
}

void RemoveDeadStripes(double* sinogram, int projections, int width, double snr, int window,
                       bool residual, StripeBuffers* buffers) {
  const long N = width;
  const std::vector<double> fluctuation = ColumnFluctuation(sinogram, projections, width);
  std::vector<double> background(static_cast<size_t>(N)), scratch;
  SlidingMedian(fluctuation.data(), width, window, background.data(), &scratch);
  double mean = 0.0;
  for (double b : background) mean += std::fabs(b);
  mean /= static_cast<double>(N);
  // A background far below the mean (air beside the sample, where noise-free
  // data do not move at all) is raised to a tenth of the mean: a column that
  // moves a little there is no stripe.
  const double floor = kLeastBackground * mean;
  std::vector<double> ratio(static_cast<size_t>(N), 1.0);
  for (long j = 0; j < N; ++j) {
    const double b = std::max(background[j], floor);
    if (b > 0.0) ratio[j] = fluctuation[j] / b;
  }
  std::vector<char> stripes = DetectStripes(ratio, snr);
  WidenStripes(&stripes);
  // The two columns at each end stay: they anchor the interpolation.
  for (long j = 0; j < std::min<long>(2, N); ++j) stripes[j] = stripes[N - 1 - j] = 0;
  long marked = 0;
  for (char s : stripes) marked += s;
  // With a third of the detector marked or more the detection has failed.
  if (marked > 0 && marked < N / 3) InterpolateColumns(sinogram, projections, width, stripes);
  if (residual)
    RemoveLargeStripes(sinogram, projections, width, snr, window, kResidualDropRatio, true,
                       buffers);
}

void RemoveAllStripes(double* sinogram, int projections, int width, double snr, int large_window,
                      int small_window, double drop_ratio, StripeBuffers* buffers) {
  StripeBuffers own;
  StripeBuffers& b = buffers != nullptr ? *buffers : own;
  RemoveDeadStripes(sinogram, projections, width, snr, large_window, false);
  // The large-stripe step keeps the columns' sorting for the sorting step.
  SortColumns(sinogram, projections, width, &b.sorted);
  // Every sample goes back from the sorted columns at the end: the large-stripe
  // step need not write the sinogram unless it has to be sorted again.
  if (!RemoveLargeStripesSorted(sinogram, &b.sorted, snr, large_window, drop_ratio, true,
                                &b.smooth, true))
    SortColumns(sinogram, projections, width, &b.sorted);
  SmoothRows(b.sorted.values, projections, width, small_window, &b.smooth);
  UnsortColumns(b.sorted, b.smooth.data(), sinogram);
}
