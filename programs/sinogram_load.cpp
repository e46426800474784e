#include "sinogram_load.h"

#include <cstddef>

bool Loadable(double v) {
  // NaN fails both comparisons; values beyond the 32-bit range fail one.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  const long t = static_cast<long>(v);  // truncation toward zero
  return t >= -99 && t <= 99;
}

void LoadSinogram(double** p, const double* sinogram, int M, int N) {
  for (int i = 0; i < M; ++i) {
    const double* in = sinogram + static_cast<size_t>(i) * N;
    double* row = p[i];
    for (int j = 0; j < N; ++j)
      if (Loadable(in[j])) row[j] = in[j];
  }
}
