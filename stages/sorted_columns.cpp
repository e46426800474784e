#include "sorted_columns.h"

#include <algorithm>

#include "sample_order.h"

namespace {

struct RankedSample {
  double value;
  int row;
};

// Columns a thread gathers at once: one cache line of each row.
const int kColumnBlock = 8;

}  // namespace

void SortColumns(const double* sinogram, int projections, int width, SortedColumns* sorted) {
  const long M = projections, N = width;
  sorted->projections = projections;
  sorted->width = width;
  sorted->values.resize(static_cast<size_t>(M * N));
  sorted->rows.resize(static_cast<size_t>(M * N));
  double* values = sorted->values.data();
  int* rows = sorted->rows.data();
  const long blocks = (N + kColumnBlock - 1) / kColumnBlock;
#pragma omp parallel
  {
    std::vector<RankedSample> column[kColumnBlock];
    for (auto& c : column) c.resize(static_cast<size_t>(M));
#pragma omp for schedule(static)
    for (long b = 0; b < blocks; ++b) {
      const long first = b * kColumnBlock;
      const long count = std::min<long>(kColumnBlock, N - first);
      for (long m = 0; m < M; ++m) {
        const double* row = sinogram + m * N + first;
        for (long c = 0; c < count; ++c) column[c][m] = {row[c], static_cast<int>(m)};
      }
      for (long c = 0; c < count; ++c)
        std::sort(column[c].begin(), column[c].end(),
                  [](const RankedSample& a, const RankedSample& b) {
                    return SampleBefore(a.value, b.value);
                  });
      for (long r = 0; r < M; ++r) {
        for (long c = 0; c < count; ++c) {
          values[r * N + first + c] = column[c][r].value;
          rows[r * N + first + c] = column[c][r].row;
        }
      }
    }
  }
}

void UnsortColumns(const SortedColumns& sorted, const double* ranked, double* sinogram,
                   const std::vector<char>* only_columns) {
  const long M = sorted.projections, N = sorted.width;
  const int* rows = sorted.rows.data();
  const char* take = only_columns != nullptr ? only_columns->data() : nullptr;
  // Each (rank, column) lands on a place of its own column: rows never clash.
#pragma omp parallel for schedule(static)
  for (long r = 0; r < M; ++r) {
    for (long j = 0; j < N; ++j) {
      if (take != nullptr && !take[j]) continue;
      sinogram[static_cast<long>(rows[r * N + j]) * N + j] = ranked[r * N + j];
    }
  }
}
