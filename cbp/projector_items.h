// The arithmetic of the projector pair's work items (projector.h), shared by
// every platform: where a pixel's ray meets the detector, and the linear
// interpolation weights of the two samples beside it. The forward projection
// spreads a pixel's value onto those two samples with the weights the
// unfiltered back-projection reads them with, so the two are exact transposes.
#pragma once

#include <cuda_runtime.h>

#include <cmath>

// Pixel (ix, iy) of an N x N slice lies at x = ix - half, y = half - iy, with
// half = (N - 1) / 2. It is in the reconstruction circle when x^2 + y^2 <= rr.
__host__ __device__ inline bool ProjectorInCircle(int ix, int iy, float half, float rr) {
  const float x = static_cast<float>(ix) - half;
  const float y = half - static_cast<float>(iy);
  return rr >= x * x + y * y;
}

// The detector position of pixel (ix, iy) in a projection whose angle has
// cosine cs and sine sn: x cos + y sin + centre, in samples from the row's
// first sample.
__host__ __device__ inline float ProjectorPosition(int ix, int iy, float half, float cs, float sn,
                                                   float centre) {
  const float x = static_cast<float>(ix) - half;
  const float y = half - static_cast<float>(iy);
  return (x * cs + y * sn) + centre;
}

// The two samples k and k + 1 beside detector position d and their weights
// 1 - w and w. A sample outside 0 .. N - 1 counts as zero: its index is set
// to -1 and the caller skips it.
struct ProjectorTaps {
  int k0, k1;
  float w0, w1;
};

__host__ __device__ inline ProjectorTaps ProjectorTapsAt(float d, int N) {
  ProjectorTaps t;
  const float fk = floorf(d);
  const float w = d - fk;
  t.w0 = 1.0f - w;
  t.w1 = w;
  t.k0 = -1;
  t.k1 = -1;
  if (fk >= 0.0f && fk < static_cast<float>(N)) t.k0 = static_cast<int>(fk);
  if (fk >= -1.0f && fk + 1.0f < static_cast<float>(N)) t.k1 = static_cast<int>(fk) + 1;
  return t;
}

// Back-projection, one projection's share of one pixel: the row q of N
// samples linearly interpolated at the pixel's position.
__host__ __device__ inline float ProjectorBackTerm(const float* q, int N, float d) {
  const ProjectorTaps t = ProjectorTapsAt(d, N);
  float v = 0.0f;
  if (t.k0 >= 0) v = v + t.w0 * q[t.k0];
  if (t.k1 >= 0) v = v + t.w1 * q[t.k1];
  return v;
}

// Forward projection, one pixel's share of one projection: value spread onto
// the row q with the same weights.
__host__ __device__ inline void ProjectorForwardTerm(float* q, int N, float d, float value) {
  const ProjectorTaps t = ProjectorTapsAt(d, N);
  if (t.k0 >= 0) q[t.k0] = q[t.k0] + t.w0 * value;
  if (t.k1 >= 0) q[t.k1] = q[t.k1] + t.w1 * value;
}

// Back-projection, pixel (ix, iy): the sum of the M rows (row m at q + m N)
// at its positions; 0 outside the circle. CS holds each projection's cosine
// (x) and sine (y).
__host__ __device__ inline float ProjectorBackItem(int ix, int iy, int N, int M, float half,
                                                   float rr, float centre, const float2* CS,
                                                   const float* q) {
  if (!ProjectorInCircle(ix, iy, half, rr)) return 0.0f;
  float sum = 0.0f;
  for (int m = 0; m < M; ++m) {
    const float d = ProjectorPosition(ix, iy, half, CS[m].x, CS[m].y, centre);
    sum = sum + ProjectorBackTerm(q + static_cast<size_t>(m) * N, N, d);
  }
  return sum;
}

// Forward projection, projection m: row q (N samples, set to zero here) from
// the pixels of the circle of the N x N image f.
__host__ __device__ inline void ProjectorForwardItem(int m, int N, float half, float rr,
                                                     float centre, const float2* CS,
                                                     const float* f, float* q) {
  float* row = q + static_cast<size_t>(m) * N;
  for (int k = 0; k < N; ++k) row[k] = 0.0f;
  const float cs = CS[m].x, sn = CS[m].y;
  for (int iy = 0; iy < N; ++iy) {
    const float* pixels = f + static_cast<size_t>(iy) * N;
    for (int ix = 0; ix < N; ++ix) {
      if (!ProjectorInCircle(ix, iy, half, rr)) continue;
      const float value = pixels[ix];
      if (value == 0.0f) continue;
      ProjectorForwardTerm(row, N, ProjectorPosition(ix, iy, half, cs, sn, centre), value);
    }
  }
}
