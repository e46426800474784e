/*
 * Replaces each sample that lies more than the threshold from the median of its 3 x 3
 * neighbourhood by that median, with rows filtered in parallel.
 */
#include "zingers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sample_order.h"
#include "thread_budget.h"

void RemoveZingers(double* sinogram, int projections, int width, double threshold) {
  const long M = projections, N = width;
  // The medians come from the samples as they were: the rows are filtered
  // into a copy.
  const std::vector<double> original(sinogram, sinogram + M * N);
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
  for (long m = 0; m < M; ++m) {
    // At the first and last rows, and below at the first and last columns, the edge is repeated,
    // so every neighbourhood still holds nine samples.
    const double* rows[3] = {original.data() + std::max(m - 1, 0L) * N,
                             original.data() + m * N,
                             original.data() + std::min(m + 1, M - 1) * N};
    double near[9];
    for (long j = 0; j < N; ++j) {
      const long columns[3] = {std::max(j - 1, 0L), j, std::min(j + 1, N - 1)};
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) near[a * 3 + b] = rows[a][columns[b]];
      // Partial sorting puts the fifth smallest of the nine, their median, at near[4].
      std::nth_element(near, near + 4, near + 9, SampleBefore);
      const double median = near[4];
      if (std::fabs(rows[1][j] - median) > threshold) sinogram[m * N + j] = median;
    }
  }
}
