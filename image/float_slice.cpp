/*
 * Converts the engine's double slice values into scaled single-precision values and reports the
 * range of the finite results.
 */
#include "float_slice.h"

#include <cmath>
#include <cstddef>

double VolumeValueScale(double pixel_size) { return pixel_size > 0 ? 10000.0 / pixel_size : 1.0; }

void ScaleSliceToFloat(const double* const* rows, int N, double scale, float* out,
                       double* minimum, double* maximum) {
  // Starting from infinite bounds, low stays above high when no value is finite, which is how the
  // end chooses 0 and 0.
  double low = INFINITY, high = -INFINITY;
  for (int i = 0; i < N; ++i) {
    const double* row = rows[i];
    float* to = out + static_cast<size_t>(i) * N;
    for (int j = 0; j < N; ++j) {
      const float value = static_cast<float>(row[j] * scale);
      to[j] = value;
      if (std::isfinite(value)) {
        low = value < low ? value : low;
        high = value > high ? value : high;
      }
    }
  }
  *minimum = low <= high ? low : 0.0;
  *maximum = low <= high ? high : 0.0;
}
