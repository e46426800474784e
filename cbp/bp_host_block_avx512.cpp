// One block of the host back-projection with AVX-512, sixteen pixels (two
// neighbouring vectors of the block) at a time; the same arithmetic as the
// scalar loop in the same order.
//
// Along a vector neighbouring pixels' positions are at most 0.75 samples
// apart and from one vector to the next at most one sample, so the sixteen
// pixels of two vectors fall on at most ten neighbouring detector samples,
// rounding included. One unaligned load of sixteen packed samples starting
// just below the lowest of them, and an in-register permute by k minus that
// start, replace a gather. The block's 64 rotated coordinates and sums stay in
// registers for the whole run.
//
// This file is built for AVX-512 and is only called where the processor has
// it; it uses nothing but intrinsics, so no inline function built for these
// instructions can stand in for the baseline build's copy.
#include <immintrin.h>

#include <cstddef>

#include "bp_host_block.h"

namespace {

const int kLanes = 16;
const int kPairs = kBlock * kBlock / kLanes;  // registers per block

}  // namespace

void BackProjectBlockAvx512(const ProjectionRun& run, const BlockGeometry& g, float* sums) {
  const __m512 axis = _mm512_set1_ps(run.axis);
  const __m512i one = _mm512_set1_epi32(1);
  // Lane j of tEnd/sEnd is the first lane of vector j (j < 8) or the last
  // lane of vector j - 8. Swapping the halves, then neighbouring lanes, brings
  // the four ends of vectors 2q and 2q + 1 together in lane 2q.
  const __m512i halves = _mm512_set_epi32(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m512i neighbours =
      _mm512_set_epi32(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  const __m512 tEnd = _mm512_load_ps(g.tEnd), sEnd = _mm512_load_ps(g.sEnd);
  // First pass: for every projection, the detector index at which each pair
  // of vectors' window starts (in lane 2q), and the same counted from w0.
  alignas(64) int start[kMaxRun][kLanes];
  alignas(64) int offset[kMaxRun][kLanes];
  for (int i = 0; i < run.count; ++i) {
    const int m = run.ms[i];
    const __m512 cm = _mm512_set1_ps(run.cosines[m]);
    const __m512 sm = _mm512_set1_ps(run.sines[m]);
    const __m512 ends = _mm512_sub_ps(_mm512_fmadd_ps(cm, tEnd, _mm512_mul_ps(sm, sEnd)), axis);
    const __m512 vectorLow = _mm512_min_ps(ends, _mm512_permutexvar_ps(halves, ends));
    const __m512 pairLow = _mm512_min_ps(vectorLow, _mm512_permutexvar_ps(neighbours, vectorLow));
    const __m512i k0 = _mm512_sub_epi32(
        _mm512_cvttps_epi32(_mm512_roundscale_ps(pairLow, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)),
        one);
    _mm512_store_si512(start[i], k0);
    _mm512_store_si512(offset[i], _mm512_sub_epi32(k0, _mm512_set1_epi32(run.w0[i])));
  }

  __m512 t[kPairs], s[kPairs], acc[kPairs];
  for (int q = 0; q < kPairs; ++q) {
    t[q] = _mm512_load_ps(g.t + kLanes * q);
    s[q] = _mm512_load_ps(g.s + kLanes * q);
    acc[q] = _mm512_loadu_ps(sums + kLanes * q);
  }
  for (int i = 0; i < run.count; ++i) {
    const int m = run.ms[i];
    const __m512 cm = _mm512_set1_ps(run.cosines[m]);
    const __m512 sm = _mm512_set1_ps(run.sines[m]);
    const float* a = run.a + static_cast<size_t>(i) * run.W;
    const float* b = run.b + static_cast<size_t>(i) * run.W;
#pragma GCC unroll 4
    for (int q = 0; q < kPairs; ++q) {
      const __m512 d = _mm512_sub_ps(_mm512_fmadd_ps(cm, t[q], _mm512_mul_ps(sm, s[q])), axis);
      const __m512 kf = _mm512_roundscale_ps(d, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512 w = _mm512_sub_ps(d, kf);
      const __m512i lane =
          _mm512_sub_epi32(_mm512_cvttps_epi32(kf), _mm512_set1_epi32(start[i][2 * q]));
      const __m512 av = _mm512_permutexvar_ps(lane, _mm512_loadu_ps(a + offset[i][2 * q]));
      const __m512 bv = _mm512_permutexvar_ps(lane, _mm512_loadu_ps(b + offset[i][2 * q]));
      acc[q] = _mm512_add_ps(acc[q], _mm512_fmadd_ps(bv, w, av));
    }
  }
  for (int q = 0; q < kPairs; ++q) _mm512_storeu_ps(sums + kLanes * q, acc[q]);
}
