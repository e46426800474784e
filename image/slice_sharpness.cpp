#include "slice_sharpness.h"

#include <cmath>

namespace {

bool Inside(int ix, int iy, int N, double radius) {
  const double x = ix - (N - 1) / 2.0, y = (N - 1) / 2.0 - iy;
  return x * x + y * y <= radius * radius;
}

}  // namespace

double SliceVariation(const double* slice, int N, double radius) {
  double sum = 0.0;
  long count = 0;
  for (int iy = 0; iy + 1 < N; ++iy)
    for (int ix = 0; ix + 1 < N; ++ix) {
      if (!Inside(ix, iy, N, radius) || !Inside(ix + 1, iy, N, radius) ||
          !Inside(ix, iy + 1, N, radius))
        continue;
      const double* v = slice + static_cast<long>(iy) * N + ix;
      sum += std::fabs(v[1] - v[0]) + std::fabs(v[N] - v[0]);
      ++count;
    }
  return count > 0 ? sum / count : 0.0;
}
