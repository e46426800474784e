#include "sliding_median.h"

#include <algorithm>

#include "sample_order.h"

void SlidingMedian(const double* in, int count, int size, double* out,
                   std::vector<double>* scratch) {
  if (count <= 0) return;
  if (size <= 1) {
    std::copy(in, in + count, out);
    return;
  }
  // The window stays sorted: each step takes out the sample that leaves and
  // puts in the one that enters (a shift of at most size samples).
  const long before = size / 2;
  std::vector<double>& window = *scratch;
  window.resize(static_cast<size_t>(size));
  for (long k = 0; k < size; ++k) window[k] = in[MirroredIndex(k - before, count)];
  std::sort(window.begin(), window.end(), SampleBefore);
  const long middle = size / 2;
  for (long i = 0; i < count; ++i) {
    out[i] = window[middle];
    if (i + 1 == count) break;
    const double leaving = in[MirroredIndex(i - before, count)];
    const double entering = in[MirroredIndex(i - before + size, count)];
    auto gone = std::lower_bound(window.begin(), window.end(), leaving, SampleBefore);
    auto place = std::lower_bound(window.begin(), window.end(), entering, SampleBefore);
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
