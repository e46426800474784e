/*
 * Measures sharpness inside a circle about the slice centre. Inside tests one pixel against the
 * circle, SliceVariation and NegativeShare sum over the pixels it admits, and WholeViewRadius
 * gives the radius to pass them.
 */
#include "slice_sharpness.h"

#include <algorithm>
#include <cmath>

namespace {

bool Inside(int ix, int iy, int N, double radius) {
  // The centre is at (N - 1) / 2 with y pointing up: for N = 4, pixel (0, 0) sits at (-1.5, 1.5).
  const double x = ix - (N - 1) / 2.0, y = (N - 1) / 2.0 - iy;
  return x * x + y * y <= radius * radius;
}

}  // namespace

double SliceVariation(const double* slice, int N, double radius) {
  double sum = 0.0;
  long count = 0;
  // The loops stop one short of N, so v[1] and v[N] stay inside the slice.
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

double NegativeShare(const double* slice, int N, double radius) {
  double negative = 0.0, absolute = 0.0;
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const double v = slice[static_cast<long>(iy) * N + ix];
      if (!Inside(ix, iy, N, radius) || !std::isfinite(v)) continue;
      absolute += std::fabs(v);
      if (v < 0) negative -= v;
    }
  return absolute > 0.0 ? negative / absolute : NAN;
}

double WholeViewRadius(int detector_width, double centre, bool stitched) {
  // For a width of 100 and a centre of 40, near is 40 and far is 59.
  const double near = std::min(centre, detector_width - 1 - centre);
  const double far = std::max(centre, detector_width - 1 - centre);
  return stitched ? far : near;
}
