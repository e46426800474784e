#include "sinogram_load.h"

#include <cstddef>

bool Loadable(double v) {
  // Truncated toward zero, exactly the values strictly between -100 and 100
  // give -99..99; NaN fails both comparisons.
  return v > -100.0 && v < 100.0;
}

void LoadSinogram(double** p, const double* sinogram, int M, int N) {
  for (int i = 0; i < M; ++i) {
    const double* in = sinogram + static_cast<size_t>(i) * N;
    double* row = p[i];
    // Every element rewritten, with itself where the value does not go in:
    // the compiler runs the loop on vectors.
    for (int j = 0; j < N; ++j) row[j] = Loadable(in[j]) ? in[j] : row[j];
  }
}
