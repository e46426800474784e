// Host back-projection. The sine and cosine of every projection's accumulated
// angle are tabulated once per run (the angle does not depend on the pixel, so
// the table holds exactly what each pixel would compute); each pixel then sums
// its projections in ascending order, as BPItem does.
#include "bp_host.h"

#include <vector>

#include "kernel_items.h"

void BPHost(const BPParams& p, const float2* PQ, float* F) {
  std::vector<float> cosines(p.M), sines(p.M);
  float phi = 0.0f;
  for (int m = 0; m < p.M; ++m) {
    cosines[m] = cbpCos(phi);
    sines[m] = cbpSin(phi);
    phi = phi + p.dth;
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int iy = 0; iy < p.N; ++iy) {
    const float y = p.half - static_cast<float>(iy);
    for (int ix = 0; ix < p.N; ++ix) {
      const float x = static_cast<float>(ix) - p.half;
      const float r2 = fmaf(x, x, y * y);
      float sum = 0.0f;
      if (p.rr >= r2) {
        const float t = fmaf(p.cs, x, p.sn * y);
        const float s = fmaf(p.cs, y, -(p.sn * x));
        for (int m = 0; m < p.M; ++m) {
          const float u = fmaf(cosines[m], t, sines[m] * s);
          sum = sum + BPSample(PQ + static_cast<size_t>(m) * p.L1, p.N, u - p.axis);
        }
      }
      F[static_cast<size_t>(iy) * p.N + ix] = sum;
    }
  }
}
