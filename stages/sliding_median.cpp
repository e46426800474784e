#include "sliding_median.h"

#include <algorithm>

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
