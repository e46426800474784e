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

// PQ2PQ, sample k of a filtered row r (0 <= k < N): the pair
// (q[k], q[k+1] - q[k]) with q[N] = 0, from the samples at floats k and k + 1.
__host__ __device__ inline float2 PQ2PQPair(const float* r, int k, int N) {
  const float a = r[k];
  const float b = k + 1 < N ? r[k + 1] : 0.0f;
  float2 pair;
  pair.x = a;
  pair.y = b - a;
  return pair;
}

// PQ2PQ, row j: rewrites the N filtered samples of the row in place into
// pairs (q[k], q[k+1] - q[k]) with q[N] = 0. Going down from the last sample,
// pair k lands on floats 2k and 2k + 1, above every sample still to be read.
__host__ __device__ inline void PQ2PQItem(int j, int N, int M, int L1, float2* PQ) {
  if (j >= M) return;
  float2* row = PQ + static_cast<size_t>(j) * L1;
  float* r = reinterpret_cast<float*>(row);
  r[2 * N] = 0.0f;
  for (int k = N - 1; k >= 0; --k) row[k] = PQ2PQPair(r, k, N);
}

// PQ2PQ by samples, as the CUDA kernel does it: one thread per sample of a
// stretch of `width` samples, the stretches taken from the top of the row
// down; PQ2PQTop gives the first sample of the first stretch, each next one
// starts `width` samples lower. The pairs of the stretch from sample k0 land
// on floats 2 k0 and up: above every float that a lower stretch reads (0 ..
// k0), but over some that the stretch itself reads (k0 .. k0 + width), so all
// of its pairs are read before any is written.
__host__ __device__ inline int PQ2PQTop(int N, int width) { return (N - 1) / width * width; }

// The same rewrite of one row, stretch by stretch, on one thread: what the
// CUDA kernel's threads do, in an order they may take. pairs holds `width`
// pairs.
__host__ __device__ inline void PQ2PQRowByStretches(float2* row, int N, int width,
                                                    float2* pairs) {
  float* r = reinterpret_cast<float*>(row);
  r[2 * N] = 0.0f;
  for (int k0 = PQ2PQTop(N, width); k0 >= 0; k0 -= width) {
    const int n = N - k0 < width ? N - k0 : width;
    for (int t = 0; t < n; ++t) pairs[t] = PQ2PQPair(r, k0 + t, N);
    for (int t = 0; t < n; ++t) row[k0 + t] = pairs[t];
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

// BP, the set-up of pixel (ix, iy): false when it lies outside the
// reconstruction circle; otherwise its coordinates rotated by the offset
// angle in t and s.
__host__ __device__ inline bool BPPixel(int ix, int iy, float half, float rr, float sn, float cs,
                                        float* t, float* s) {
  const float x = static_cast<float>(ix) - half;
  const float y = half - static_cast<float>(iy);
  const float r2 = fmaf(x, x, y * y);
  if (!(rr >= r2)) return false;
  *t = fmaf(cs, x, sn * y);
  *s = fmaf(cs, y, -(sn * x));
  return true;
}

// BP, what projection m adds to a pixel with rotated coordinates t and s;
// cosine and sine are those of the projection's accumulated angle.
__host__ __device__ inline float BPTerm(const float2* PQ, int m, int N, int L1, float cosine,
                                        float sine, float t, float s, float axis) {
  const float u = fmaf(cosine, t, sine * s);
  const float d = u - axis;
  return BPSample(PQ + static_cast<size_t>(m) * L1, N, d);
}

// BP, pixel (ix, iy): sums the M filtered projections at the pixel's detector
// positions; pixels outside the reconstruction circle are 0.
__host__ __device__ inline float BPItem(int ix, int iy, int N, int M, int L1, float half,
                                        float rr, float sn, float cs, float dth, float axis,
                                        const float2* PQ) {
  float t, s;
  if (!BPPixel(ix, iy, half, rr, sn, cs, &t, &s)) return 0.0f;
  float sum = 0.0f;
  float phi = 0.0f;
  for (int m = 0; m < M; ++m) {
    sum = sum + BPTerm(PQ, m, N, L1, cbpCos(phi), cbpSin(phi), t, s, axis);
    phi = phi + dth;
  }
  return sum;
}

// The accumulated angle of projection m: dth added m times to 0, in float,
// as BPItem steps it.
__host__ __device__ inline float ProjectionAngle(int m, float dth) {
  float phi = 0.0f;
  for (int i = 0; i < m; ++i) phi = phi + dth;
  return phi;
}

// Angles, projection m: the cosine (x) and sine (y) of its accumulated angle
// into CS[m], the table that BPTableItem reads.
__host__ __device__ inline void AnglesItem(int m, int M, float dth, float2* CS) {
  if (m >= M) return;
  const float phi = ProjectionAngle(m, dth);
  CS[m].x = cbpCos(phi);
  CS[m].y = cbpSin(phi);
}

// The same table in one pass, stepping the angle from one projection to the
// next: the form for a single thread.
__host__ __device__ inline void TabulateAngles(int M, float dth, float2* CS) {
  float phi = 0.0f;
  for (int m = 0; m < M; ++m) {
    CS[m].x = cbpCos(phi);
    CS[m].y = cbpSin(phi);
    phi = phi + dth;
  }
}

// BP, pixel (ix, iy), with the cosines and sines of the M projections' angles
// read from the table CS: the same value as BPItem.
__host__ __device__ inline float BPTableItem(int ix, int iy, int N, int M, int L1, float half,
                                             float rr, float sn, float cs, float axis,
                                             const float2* CS, const float2* PQ) {
  float t, s;
  if (!BPPixel(ix, iy, half, rr, sn, cs, &t, &s)) return 0.0f;
  float sum = 0.0f;
  for (int m = 0; m < M; ++m) {
    const float2 angle = CS[m];
    sum = sum + BPTerm(PQ, m, N, L1, angle.x, angle.y, t, s, axis);
  }
  return sum;
}
