#include "sorted_columns.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <omp.h>

#include "sample_order.h"
#include "thread_budget.h"

namespace {

// Columns a thread gathers at once: whole cache lines of each row.
const int kColumnBlock = 32;

// Rows of a column block turned round at once: a tile that stays in cache.
const long kTileRows = 64;

// One thread's buffers for a block of columns of M samples each: the keys
// and the samples column by column, and room to sort a column.
struct ColumnBlockBuffers {
  std::vector<uint64_t> keys, spare;
  std::vector<double> samples;
  void Resize(long M) {
    keys.resize(static_cast<size_t>(kColumnBlock * M));
    spare.resize(static_cast<size_t>(M));
    samples.resize(static_cast<size_t>(kColumnBlock * M));
  }
};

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

// The widest digit a pass of the radix sort takes, in bits.
const int kMostDigitBits = 11;

// Sorts keys by their bits low_bit .. low_bit + 31, keeping the order of keys
// equal there (least-significant-digit radix sort). Only the span of bits
// from the lowest to the highest set in varying (bits low_bit .. low_bit + 31
// of the keys, shifted down, that are not the same in every key) is sorted,
// in as few passes of at most kMostDigitBits as cover it: the bits outside
// it are the same in every key. The counts of every pass come from one
// reading of the keys. spare is a buffer of the same size.
void RadixSort(uint64_t* keys, uint64_t* spare, size_t count, int low_bit, uint32_t varying) {
  if (varying == 0) return;
  const int lowest = __builtin_ctz(varying), highest = 31 - __builtin_clz(varying);
  const int span = highest - lowest + 1;
  const int passes = (span + kMostDigitBits - 1) / kMostDigitBits;
  const int digit_bits = (span + passes - 1) / passes;
  const uint64_t digit_mask = (uint64_t{1} << digit_bits) - 1;
  const size_t buckets = size_t{1} << digit_bits;
  int shifts[3];
  for (int p = 0; p < passes; ++p) shifts[p] = low_bit + lowest + p * digit_bits;
  uint32_t bucket[3][size_t{1} << kMostDigitBits];
  for (int p = 0; p < passes; ++p) std::fill(bucket[p], bucket[p] + buckets, 0u);
  for (size_t i = 0; i < count; ++i)
    for (int p = 0; p < passes; ++p) ++bucket[p][(keys[i] >> shifts[p]) & digit_mask];
  for (int p = 0; p < passes; ++p) {
    uint32_t start = 0;
    for (size_t d = 0; d < buckets; ++d) {
      const uint32_t n = bucket[p][d];
      bucket[p][d] = start;
      start += n;
    }
    const int shift = shifts[p];
    uint32_t* next = bucket[p];
    uint64_t* out = spare;
    const uint64_t* in = keys;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t k = in[i];
      out[next[(k >> shift) & digit_mask]++] = k;
    }
    std::swap(keys, spare);
  }
  // After an odd number of passes the sorted keys are in the spare buffer.
  if (passes % 2 != 0) std::memcpy(spare, keys, count * sizeof *keys);
}

// Puts in order the runs of keys (sorted, a row number in their low row_bits)
// whose samples (samples[row]) round to the same float: by sample, then row.
void OrderEqualKeys(uint64_t* k, size_t count, const double* samples, int row_bits) {
  const uint64_t row_mask = (uint64_t{1} << row_bits) - 1;
  auto before = [&](uint64_t a, uint64_t b) {
    const double x = samples[a & row_mask], y = samples[b & row_mask];
    if (SampleBefore(x, y)) return true;
    if (SampleBefore(y, x)) return false;
    return a < b;  // the same key: the lower row first
  };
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
  // Every thread's buffers are made here: nothing is allocated in the team.
  const int threads = OpenMpThreadBudget();
  std::vector<ColumnBlockBuffers> buffers(static_cast<size_t>(threads));
  for (auto& b : buffers) b.Resize(M);
#pragma omp parallel num_threads(threads)
  {
    ColumnBlockBuffers& own = buffers[static_cast<size_t>(omp_get_thread_num())];
    uint64_t* keys = own.keys.data();
    double* samples = own.samples.data();
#pragma omp for schedule(static)
    for (long b = 0; b < blocks; ++b) {
      const long first = b * kColumnBlock;
      const long count = std::min<long>(kColumnBlock, N - first);
      // The bits of each column's keys that are set in all of them, and in
      // any of them: the bits that vary.
      uint32_t all[kColumnBlock], any[kColumnBlock];
      for (long c = 0; c < kColumnBlock; ++c) {
        all[c] = UINT32_MAX;
        any[c] = 0;
      }
      // The block is read a tile of rows at a time and written column by
      // column, each tile's rows held in cache while it is turned round.
      for (long m0 = 0; m0 < M; m0 += kTileRows) {
        const long m1 = std::min(M, m0 + kTileRows);
        for (long m = m0; m < m1; ++m) {
          const double* row = sinogram + m * N + first;
          if (m + kRowsAhead < M) __builtin_prefetch(row + kRowsAhead * N);
        }
        for (long c = 0; c < count; ++c) {
          uint64_t* column_keys = keys + c * M;
          double* column_samples = samples + c * M;
          for (long m = m0; m < m1; ++m) {
            const double sample = sinogram[m * N + first + c];
            const uint32_t key = OrderKey(sample);
            all[c] &= key;
            any[c] |= key;
            column_keys[m] = uint64_t{key} << bits | static_cast<uint64_t>(m);
            column_samples[m] = sample;
          }
        }
      }
      for (long c = 0; c < count; ++c) {
        RadixSort(keys + c * M, own.spare.data(), M, bits, all[c] ^ any[c]);
        OrderEqualKeys(keys + c * M, M, samples + c * M, bits);
      }
      for (long r = 0; r < M; ++r) {
        for (long c = 0; c < count; ++c) {
          const long m = static_cast<long>(keys[c * M + r] & row_mask);
          values[r * N + first + c] = samples[c * M + m];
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
  // Each (rank, column) lands on a place of its own column: rows never clash.
  if (only_columns == nullptr) {
    // A block of columns is put in order in a tile, column by column, then
    // written out a row of the block at a time.
    const long blocks = (N + kColumnBlock - 1) / kColumnBlock;
    const int threads = OpenMpThreadBudget();
    std::vector<double> tiles(static_cast<size_t>(threads * kColumnBlock * M));
#pragma omp parallel num_threads(threads)
    {
      double* tile = tiles.data() + static_cast<long>(omp_get_thread_num()) * kColumnBlock * M;
#pragma omp for schedule(static)
      for (long b = 0; b < blocks; ++b) {
        const long first = b * kColumnBlock;
        const long count = std::min<long>(kColumnBlock, N - first);
        for (long r = 0; r < M; ++r) {
          const int* from = rows + r * N + first;
          const double* value = ranked + r * N + first;
          for (long c = 0; c < count; ++c) tile[c * M + from[c]] = value[c];
        }
        for (long m = 0; m < M; ++m) {
          double* row = sinogram + m * N + first;
          for (long c = 0; c < count; ++c) row[c] = tile[c * M + m];
        }
      }
    }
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
