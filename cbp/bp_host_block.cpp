// One block of the host back-projection, one pixel at a time, for processors
// without the wider loops. Each pixel's detector position is
// d = fmaf(cos, t, sin * s) - axis, exactly as BPItem forms it; the
// interpolated value is fmaf(b[k], w, a[k]) with k = floor(d), w = d - k, and
// is added to the pixel's sum.
#include <cmath>
#include <cstddef>

#include "bp_host_block.h"

void BackProjectBlockScalar(const ProjectionRun& run, const BlockGeometry& g, float* sums) {
  float acc[kBlock * kBlock];
  for (int j = 0; j < kBlock * kBlock; ++j) acc[j] = sums[j];
  for (int i = 0; i < run.count; ++i) {
    const float cm = run.cosines[i];
    const float sm = run.sines[i];
    const int w0 = run.w0[i];
    const float* a = run.a + static_cast<size_t>(i) * run.W;
    const float* b = run.b + static_cast<size_t>(i) * run.W;
    for (int j = 0; j < kBlock * kBlock; ++j) {
      const float d = fmaf(cm, g.t[j], sm * g.s[j]) - run.axis;
      const float kf = std::floor(d);
      const float w = d - kf;
      const int k = static_cast<int>(kf) - w0;
      acc[j] = acc[j] + fmaf(b[k], w, a[k]);
    }
  }
  for (int j = 0; j < kBlock * kBlock; ++j) sums[j] = acc[j];
}
