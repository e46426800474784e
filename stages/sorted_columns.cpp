#include "sorted_columns.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "sample_order.h"
#include "thread_budget.h"

namespace {

// Columns a thread gathers at once: one cache line of each row.
const int kColumnBlock = 8;

// How many rows ahead the gathering of a block asks for its samples.
const long kRowsAhead = 16;

// A key whose unsigned order follows the samples' order (SampleBefore): the
// bits of the sample rounded to float, turned so that negative numbers come
// first; every NaN last. Rounding keeps the order but may make unequal
// samples' keys equal (those are put in order afterwards).
uint32_t OrderKey(double value) {
  if (std::isnan(value)) return UINT32_MAX;
  const float rounded = static_cast<float>(value);
  uint32_t bits;
  std::memcpy(&bits, &rounded, sizeof bits);
  return (bits >> 31) != 0 ? ~bits : bits | (uint32_t{1} << 31);
}

// Bits that hold a row number below projections.
int RowBits(long projections) {
  int bits = 1;
  while ((1L << bits) < projections) ++bits;
  return bits;
}

// Sorts keys by their bits low_bit .. low_bit + 31, keeping the order of keys
// equal there (least-significant-digit radix sort, a byte a pass). Only the
// bytes set in varying (bits low_bit .. low_bit + 31 of the keys, shifted
// down, that are not the same in every key) take a pass: in the others every
// key falls in one bucket. The counts of every pass come from one reading of
// the keys. spare is a buffer of the same size.
void RadixSort(std::vector<uint64_t>* keys, std::vector<uint64_t>* spare, int low_bit,
               uint32_t varying) {
  int shifts[4], passes = 0;
  for (int byte = 0; byte < 4; ++byte)
    if (((varying >> (8 * byte)) & 255) != 0) shifts[passes++] = low_bit + 8 * byte;
  if (passes == 0) return;
  const size_t count = keys->size();
  uint32_t bucket[4][256] = {};
  for (uint64_t k : *keys)
    for (int p = 0; p < passes; ++p) ++bucket[p][(k >> shifts[p]) & 255];
  for (int p = 0; p < passes; ++p) {
    uint32_t start = 0;
    for (int d = 0; d < 256; ++d) {
      const uint32_t n = bucket[p][d];
      bucket[p][d] = start;
      start += n;
    }
    const int shift = shifts[p];
    uint32_t* next = bucket[p];
    uint64_t* out = spare->data();
    const uint64_t* in = keys->data();
    for (size_t i = 0; i < count; ++i) {
      const uint64_t k = in[i];
      out[next[(k >> shift) & 255]++] = k;
    }
    keys->swap(*spare);
  }
}

// Puts in order the runs of keys (sorted, a row number in their low row_bits)
// whose samples (samples[row]) round to the same float: by sample, then row.
void OrderEqualKeys(std::vector<uint64_t>* keys, const double* samples, int row_bits) {
  const uint64_t row_mask = (uint64_t{1} << row_bits) - 1;
  auto before = [&](uint64_t a, uint64_t b) {
    const double x = samples[a & row_mask], y = samples[b & row_mask];
    if (SampleBefore(x, y)) return true;
    if (SampleBefore(y, x)) return false;
    return a < b;  // the same key: the lower row first
  };
  const size_t count = keys->size();
  uint64_t* k = keys->data();
  size_t run = 0;
  for (size_t i = 1; i <= count; ++i) {
    if (i < count && (k[i] >> row_bits) == (k[run] >> row_bits)) continue;
    // Long runs are mostly equal samples, already by row: sort only if not.
    if (i - run > 1 && !std::is_sorted(k + run, k + i, before)) std::sort(k + run, k + i, before);
    run = i;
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
  // Each sample is sorted as one integer: its float order key above its row
  // (radix sorted on the key; rows go in ascending, so equal keys stay by
  // row), then the runs of equal keys by the samples themselves. Every
  // sorted value is taken from its row, exactly as it was.
  const int bits = RowBits(M);
  const uint64_t row_mask = (uint64_t{1} << bits) - 1;
  const long blocks = (N + kColumnBlock - 1) / kColumnBlock;
  bool no_memory = false;  // a thread's buffers could not be had (no_memory.h)
#pragma omp parallel num_threads(OpenMpThreadBudget())
  {
    std::vector<uint64_t> column[kColumnBlock], spare;
    // The block's samples, column by column.
    std::vector<double> samples;
    bool ready = true;
    try {
      spare.resize(static_cast<size_t>(M));
      for (auto& c : column) c.resize(static_cast<size_t>(M));
      samples.resize(static_cast<size_t>(kColumnBlock * M));
    } catch (const std::bad_alloc&) {
      ready = false;
#pragma omp atomic write
      no_memory = true;
    }
#pragma omp for schedule(static)
    for (long b = 0; b < blocks; ++b) {
      if (!ready) continue;
      const long first = b * kColumnBlock;
      const long count = std::min<long>(kColumnBlock, N - first);
      // The bits of each column's keys that are set in all of them, and in
      // any of them: the bits that vary.
      uint32_t all[kColumnBlock], any[kColumnBlock];
      for (long c = 0; c < kColumnBlock; ++c) {
        all[c] = UINT32_MAX;
        any[c] = 0;
      }
      for (long m = 0; m < M; ++m) {
        const double* row = sinogram + m * N + first;
        // Rows lie a page or more apart, too far for the processor to see
        // the next coming: ask for it a few rows ahead.
        if (m + kRowsAhead < M) __builtin_prefetch(row + kRowsAhead * N);
        for (long c = 0; c < count; ++c) {
          const uint32_t key = OrderKey(row[c]);
          all[c] &= key;
          any[c] |= key;
          column[c][m] = uint64_t{key} << bits | static_cast<uint64_t>(m);
          samples[c * M + m] = row[c];
        }
      }
      for (long c = 0; c < count; ++c) {
        RadixSort(&column[c], &spare, bits, all[c] ^ any[c]);
        OrderEqualKeys(&column[c], samples.data() + c * M, bits);
      }
      for (long r = 0; r < M; ++r) {
        for (long c = 0; c < count; ++c) {
          const long m = static_cast<long>(column[c][r] & row_mask);
          values[r * N + first + c] = samples[c * M + m];
          rows[r * N + first + c] = static_cast<int>(m);
        }
      }
    }
  }
  if (no_memory) throw std::bad_alloc();
}

void UnsortColumns(const SortedColumns& sorted, const double* ranked, double* sinogram,
                   const std::vector<char>* only_columns) {
  const long M = sorted.projections, N = sorted.width;
  const int* rows = sorted.rows.data();
  // Each (rank, column) lands on a place of its own column: rows never clash.
  if (only_columns == nullptr) {
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
    for (long r = 0; r < M; ++r)
      for (long j = 0; j < N; ++j)
        sinogram[static_cast<long>(rows[r * N + j]) * N + j] = ranked[r * N + j];
    return;
  }
  // Only the columns asked for (mostly a few): the others are not read.
  std::vector<long> columns;
  for (long j = 0; j < N; ++j)
    if ((*only_columns)[j]) columns.push_back(j);
  if (columns.empty()) return;
#pragma omp parallel for schedule(static) num_threads(OpenMpThreadBudget())
  for (long r = 0; r < M; ++r)
    for (long j : columns) sinogram[static_cast<long>(rows[r * N + j]) * N + j] = ranked[r * N + j];
}
