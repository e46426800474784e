#include "sliding_median.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sample_order.h"

namespace {

// The first place in the sorted window that value may take (std::lower_bound
// under SampleBefore), without branches that depend on the data: the window
// is searched by halving, each step a conditional move.
const double* LowerBound(const double* first, long count, double value) {
  while (count > 1) {
    const long half = count / 2;
    first = SampleBefore(first[half - 1], value) ? first + half : first;
    count -= half;
  }
  return first + (count == 1 && SampleBefore(first[0], value));
}

}  // namespace

void SlidingMedian(const double* in, int count, int size, double* out,
                   std::vector<double>* scratch) {
  if (count <= 0) return;
  if (size <= 1) {
    std::copy(in, in + count, out);
    return;
  }
  // The row with its mirrored ends, so that the window's samples are read
  // straight: extended[k] is sample k - size / 2.
  std::vector<double>& buffer = *scratch;
  buffer.resize(static_cast<size_t>(size) + count + size);
  double* window = buffer.data();
  double* extended = window + size;
  for (long k = 0; k < count + size; ++k) extended[k] = in[MirroredIndex(k - size / 2, count)];
  // The window stays sorted: each step takes out the sample that leaves and
  // puts in the one that enters (a shift of the samples between the two).
  std::copy(extended, extended + size, window);
  std::sort(window, window + size, SampleBefore);
  const long middle = size / 2;
  for (long i = 0; i < count; ++i) {
    out[i] = window[middle];
    if (i + 1 == count) break;
    const double entering = extended[i + size];
    double* gone = const_cast<double*>(LowerBound(window, size, extended[i]));
    double* place = const_cast<double*>(LowerBound(window, size, entering));
    // Move the samples between the two places by one and drop the new one in.
    if (place <= gone) {
      std::move_backward(place, gone, gone + 1);
      *place = entering;
    } else {
      std::move(gone + 1, place, gone);
      *(place - 1) = entering;
    }
  }
}

namespace {

// Rows smoothed together, one to a lane: one AVX2 vector of doubles, two SSE2
// vectors (wider vectors than the processor has are not compiled into vector
// instructions).
const int kLanes = 4;

// kLanes doubles, one a lane (a GCC vector: the comparisons and selections
// below work lane by lane, in as many vector registers as it takes), read and
// written in place over rows of doubles.
typedef double Lanes
    __attribute__((vector_size(kLanes * sizeof(double)), aligned(sizeof(double)), may_alias));

bool HasNan(const double* samples, long count) {
  bool nan = false;
  for (long i = 0; i < count; ++i) nan = nan || std::isnan(samples[i]);
  return nan;
}

// Smooths kLanes rows without NaN at once: in[l] and out[l] are lane l's rows.
// Each lane keeps its window sorted, as SlidingMedian does, but updates it
// without searching: with s the sorted window, a the sample that leaves and b
// the one that enters, the window without a is u[k] = s[k] < a ? s[k] :
// s[k + 1] (a's first place is the first k with s[k] >= a), and the new
// window is t[k] = min(max(u[k - 1], b), u[k]) (u[-1] = -inf, u[size - 1] =
// +inf). Both are the same few operations at every place for every lane,
// which vectorise across the lanes. buffer holds (count + 2 * size) * kLanes +
// size values.
__attribute__((target_clones("avx2", "default")))
void SlidingMedianLanes(const double* const* in, int count, int size, double* const* out,
                        double* buffer) {
  double* window = buffer;                    // size x kLanes, lane-minor
  double* extended = window + size * kLanes;  // (count + size) x kLanes
  for (long k = 0; k < count + size; ++k) {
    const long i = MirroredIndex(k - size / 2, count);
    for (int l = 0; l < kLanes; ++l) extended[k * kLanes + l] = in[l][i];
  }
  for (int l = 0; l < kLanes; ++l) {
    for (long k = 0; k < size; ++k) window[k * kLanes + l] = extended[k * kLanes + l];
  }
  // Each lane's first window sorted, through a row of its own.
  double* first = extended + (static_cast<long>(count) + size) * kLanes;
  for (int l = 0; l < kLanes; ++l) {
    for (long k = 0; k < size; ++k) first[k] = window[k * kLanes + l];
    std::sort(first, first + size);
    for (long k = 0; k < size; ++k) window[k * kLanes + l] = first[k];
  }
  const long middle = size / 2;
  for (long i = 0; i < count; ++i) {
    for (int l = 0; l < kLanes; ++l) out[l][i] = window[middle * kLanes + l];
    if (i + 1 == count) break;
    const Lanes gone = *reinterpret_cast<const Lanes*>(extended + i * kLanes);
    const Lanes entering = *reinterpret_cast<const Lanes*>(extended + (i + size) * kLanes);
    Lanes below = Lanes{} - INFINITY;  // u[k - 1]
    Lanes* lanes = reinterpret_cast<Lanes*>(window);  // window place k: lanes[k]
    Lanes s = lanes[0];
    // t[k] is written over s[k], which no later place reads.
    for (long k = 0; k + 1 < size; ++k) {
      const Lanes next = lanes[k + 1];
      const Lanes kept = s < gone ? s : next;
      const Lanes raised = below > entering ? below : entering;
      lanes[k] = raised < kept ? raised : kept;
      below = kept;
      s = next;
    }
    lanes[size - 1] = below > entering ? below : entering;
  }
}

}  // namespace

void SlidingMedianRows(const double* in, long rows, int count, int size, double* out,
                       std::vector<double>* scratch) {
  if (rows <= 0 || count <= 0) return;
  if (size <= 1) {
    std::copy(in, in + rows * count, out);
    return;
  }
  const long N = count;
  std::vector<double>& buffer = *scratch;
  // Lanes beyond the last row repeat it and write to a row of their own.
  const size_t lanes_buffer = (static_cast<size_t>(count) + 2 * size) * kLanes + size;
  buffer.resize(lanes_buffer + count);
  double* spare_row = buffer.data() + lanes_buffer;
  for (long first = 0; first < rows; first += kLanes) {
    const long taken = std::min<long>(kLanes, rows - first);
    if (HasNan(in + first * N, taken * N)) {
      // SlidingMedian ranks NaN after every number; the lanes do not.
      std::vector<double> row_scratch;
      for (long m = first; m < first + taken; ++m)
        SlidingMedian(in + m * N, count, size, out + m * N, &row_scratch);
      continue;
    }
    const double* lane_in[kLanes];
    double* lane_out[kLanes];
    for (long l = 0; l < kLanes; ++l) {
      lane_in[l] = in + (first + std::min(l, taken - 1)) * N;
      lane_out[l] = l < taken ? out + (first + l) * N : spare_row;
    }
    SlidingMedianLanes(lane_in, count, size, lane_out, buffer.data());
  }
}
