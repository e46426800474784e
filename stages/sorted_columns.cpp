#include "sorted_columns.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Columns a thread gathers at once: one cache line of each row.
const int kColumnBlock = 8;

// How many rows ahead the gathering of a block asks for its samples.
const long kRowsAhead = 16;

// A key whose unsigned order is the samples' order (SampleBefore): the bits
// of the double, turned so that negative numbers come first; every NaN last.
uint64_t OrderKey(double value) {
  if (std::isnan(value)) return UINT64_MAX;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

// Bits that hold a row number below projections.
int RowBits(long projections) {
  int bits = 1;
  while ((1L << bits) < projections) ++bits;
  return bits;
}

// Sorts keys by their bits from low_bit up, keeping the order of keys equal
// there (least-significant-digit radix sort, a byte a pass; a pass in which
// every key has the same byte is skipped). spare is a buffer of the same size.
void RadixSort(std::vector<uint64_t>* keys, std::vector<uint64_t>* spare, int low_bit) {
  const size_t count = keys->size();
  for (int shift = low_bit; shift < 64; shift += 8) {
    size_t bucket[257] = {0};
    for (uint64_t k : *keys) ++bucket[((k >> shift) & 255) + 1];
    bool one_bucket = false;
    for (int d = 1; d <= 256; ++d) one_bucket = one_bucket || bucket[d] == count;
    if (one_bucket) continue;
    for (int d = 1; d <= 256; ++d) bucket[d] += bucket[d - 1];
    uint64_t* out = spare->data();
    for (uint64_t k : *keys) out[bucket[(k >> shift) & 255]++] = k;
    keys->swap(*spare);
  }
}

}  // namespace

void SortColumns(const double* sinogram, int projections, int width, SortedColumns* sorted) {
  const long M = projections, N = width;
  sorted->projections = projections;
  sorted->width = width;
  sorted->values.resize(static_cast<size_t>(M * N));
  sorted->rows.resize(static_cast<size_t>(M * N));
  double* values = sorted->values.data();
  int* rows = sorted->rows.data();
  // Each sample is sorted as one integer: its order key with the lowest bits
  // replaced by its row. Samples whose keys differ in those bits only (equal
  // to within 2^(bits - 52) of their size) rank by row; every sorted value
  // is then taken from its row, exactly as it was.
  const int bits = RowBits(M);
  const uint64_t row_mask = (uint64_t{1} << bits) - 1;
  const long blocks = (N + kColumnBlock - 1) / kColumnBlock;
#pragma omp parallel
  {
    std::vector<uint64_t> column[kColumnBlock], spare(static_cast<size_t>(M));
    for (auto& c : column) c.resize(static_cast<size_t>(M));
#pragma omp for schedule(static)
    for (long b = 0; b < blocks; ++b) {
      const long first = b * kColumnBlock;
      const long count = std::min<long>(kColumnBlock, N - first);
      for (long m = 0; m < M; ++m) {
        const double* row = sinogram + m * N + first;
        // Rows lie a page or more apart, too far for the processor to see
        // the next coming: ask for it a few rows ahead.
        if (m + kRowsAhead < M) __builtin_prefetch(row + kRowsAhead * N);
        for (long c = 0; c < count; ++c)
          column[c][m] = (OrderKey(row[c]) & ~row_mask) | static_cast<uint64_t>(m);
      }
      // Rows go in ascending, so a stable sort above the row bits leaves
      // equal keys by row.
      for (long c = 0; c < count; ++c) RadixSort(&column[c], &spare, bits);
      for (long r = 0; r < M; ++r) {
        for (long c = 0; c < count; ++c) {
          const long m = static_cast<long>(column[c][r] & row_mask);
          values[r * N + first + c] = sinogram[m * N + first + c];
          rows[r * N + first + c] = static_cast<int>(m);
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
