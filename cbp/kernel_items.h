// The arithmetic of one work item of each engine kernel, shared by the CUDA
// kernels and the host platform's runners.
#pragma once

#include <cuda_runtime.h>

#include <cmath>

// The device's fast single-precision sine and cosine; the host uses the
// library's single-precision functions.
__host__ __device__ inline float cbpSin(float a) {
#ifdef __CUDA_ARCH__
  return __sinf(a);
#else
  return std::sin(a);
#endif
}

__host__ __device__ inline float cbpCos(float a) {
#ifdef __CUDA_ARCH__
  return __cosf(a);
#else
  return std::cos(a);
#endif
}

// GxPQ, bin i of row m: multiplies the bin by scale times the real part of
// the filter spectrum's bin.
__host__ __device__ inline void GxPQItem(int i, int m, int L1, const float2* G, float scale,
                                         float2* PQ) {
  if (i >= L1) return;
  const float g = scale * G[i].x;
  float2& v = PQ[static_cast<size_t>(m) * L1 + i];
  v.x = v.x * g;
  v.y = v.y * g;
}

// PQ2PQ, row j: rewrites the N filtered samples of the row in place into
// pairs (q[k], q[k+1] - q[k]) with q[N] = 0.
__host__ __device__ inline void PQ2PQItem(int j, int N, int M, int L1, float2* PQ) {
  if (j >= M) return;
  float* r = reinterpret_cast<float*>(PQ + static_cast<size_t>(j) * L1);
  r[2 * N] = 0.0f;
  for (int k = N - 1; k >= 0; --k) {
    const float a = r[k];
    const float b = r[2 * k + 2];
    r[2 * k] = a;
    r[2 * k + 1] = b - a;
  }
}

// The filtered projection of one row in pair layout, linearly interpolated at
// detector position d. Outside the detector the projection is taken as zero:
// between sample -1 and 0 it rises linearly from 0 to q[0], and from sample N
// on it is 0, so no read leaves the row's N pairs.
__host__ __device__ inline float BPSample(const float2* row, int N, float d) {
  const float fk = floorf(d);
  const float w = d - fk;
  if (fk >= 0.0f && fk < static_cast<float>(N)) {
    const float2 ab = row[static_cast<int>(fk)];
    return fmaf(ab.y, w, ab.x);
  }
  if (fk == -1.0f) return row[0].x * w;
  return 0.0f;
}

// A product added to another product is one fused multiply-add whose addend,
// the other product, is rounded first: the way a device evaluates it.

// BP, pixel (ix, iy): sums the M filtered projections at the pixel's detector
// positions; pixels outside the reconstruction circle are 0.
__host__ __device__ inline float BPItem(int ix, int iy, int N, int M, int L1, float half,
                                        float rr, float sn, float cs, float dth, float axis,
                                        const float2* PQ) {
  const float x = static_cast<float>(ix) - half;
  const float y = half - static_cast<float>(iy);
  const float r2 = fmaf(x, x, y * y);
  if (!(rr >= r2)) return 0.0f;
  const float t = fmaf(cs, x, sn * y);
  const float s = fmaf(cs, y, -(sn * x));
  float sum = 0.0f;
  float phi = 0.0f;
  for (int m = 0; m < M; ++m) {
    const float u = fmaf(cbpCos(phi), t, cbpSin(phi) * s);
    const float d = u - axis;
    sum = sum + BPSample(PQ + static_cast<size_t>(m) * L1, N, d);
    phi = phi + dth;
  }
  return sum;
}
