// One block of the host back-projection with AVX2 and FMA, eight pixels of a
// vector at a time; the same arithmetic as the scalar loop in the same order.
//
// Eight pixels along a vector fall on at most six neighbouring detector
// samples (positions at most 0.75 apart, plus rounding), so one unaligned load
// of eight packed samples starting just below the lowest of them, and an
// in-register permute by k minus that start, replace a gather. The start for
// every vector of the block is found once per projection from the vectors'
// first and last lanes.
//
// This file is built for AVX2 and FMA and is only called where the processor
// has them; it uses nothing but intrinsics, so no inline function built for
// these instructions can stand in for the baseline build's copy.
#include <immintrin.h>

#include <cstddef>

#include "bp_host_block.h"

void BackProjectBlockAvx2(const ProjectionRun& run, const BlockGeometry& g, float* sums) {
  const __m256 axis = _mm256_set1_ps(run.axis);
  const __m256i one = _mm256_set1_epi32(1);
  // First pass: for every projection, the detector index at which each
  // vector's window starts, and the same counted from the slot's w0.
  alignas(32) int start[kMaxRun][kBlock];
  alignas(32) int offset[kMaxRun][kBlock];
  const __m256 t0 = _mm256_load_ps(g.tEnd), t1 = _mm256_load_ps(g.tEnd + kBlock);
  const __m256 s0 = _mm256_load_ps(g.sEnd), s1 = _mm256_load_ps(g.sEnd + kBlock);
  for (int i = 0; i < run.count; ++i) {
    const __m256 cm = _mm256_set1_ps(run.cosines[i]);
    const __m256 sm = _mm256_set1_ps(run.sines[i]);
    const __m256 first = _mm256_sub_ps(_mm256_fmadd_ps(cm, t0, _mm256_mul_ps(sm, s0)), axis);
    const __m256 last = _mm256_sub_ps(_mm256_fmadd_ps(cm, t1, _mm256_mul_ps(sm, s1)), axis);
    const __m256i k0 = _mm256_sub_epi32(
        _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_min_ps(first, last))), one);
    _mm256_store_si256(reinterpret_cast<__m256i*>(start[i]), k0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(offset[i]),
                       _mm256_sub_epi32(k0, _mm256_set1_epi32(run.w0[i])));
  }

  __m256 acc[kBlock];
  for (int v = 0; v < kBlock; ++v) acc[v] = _mm256_loadu_ps(sums + kBlock * v);
  for (int i = 0; i < run.count; ++i) {
    const __m256 cm = _mm256_set1_ps(run.cosines[i]);
    const __m256 sm = _mm256_set1_ps(run.sines[i]);
    const float* a = run.a + static_cast<size_t>(i) * run.W;
    const float* b = run.b + static_cast<size_t>(i) * run.W;
#pragma GCC unroll 8
    for (int v = 0; v < kBlock; ++v) {
      const __m256 d = _mm256_sub_ps(
          _mm256_fmadd_ps(cm, _mm256_load_ps(g.t + kBlock * v),
                          _mm256_mul_ps(sm, _mm256_load_ps(g.s + kBlock * v))),
          axis);
      const __m256 kf = _mm256_floor_ps(d);
      const __m256 w = _mm256_sub_ps(d, kf);
      const __m256i lane =
          _mm256_sub_epi32(_mm256_cvttps_epi32(kf), _mm256_set1_epi32(start[i][v]));
      const __m256 av = _mm256_permutevar8x32_ps(_mm256_loadu_ps(a + offset[i][v]), lane);
      const __m256 bv = _mm256_permutevar8x32_ps(_mm256_loadu_ps(b + offset[i][v]), lane);
      acc[v] = _mm256_add_ps(acc[v], _mm256_fmadd_ps(bv, w, av));
    }
  }
  for (int v = 0; v < kBlock; ++v) _mm256_storeu_ps(sums + kBlock * v, acc[v]);
}
