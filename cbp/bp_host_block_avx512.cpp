// One block of the host back-projection with AVX-512, sixteen pixels (two
// neighbouring vectors of the block) at a time; the same arithmetic as the
// scalar loop, in the same order.
//
// The detector position is affine in the pixel and moves by at most one
// sample per pixel in either direction, and by at most 7 * sqrt(2) < 10
// samples across the block: all 64 pixels of a block fall on at most twelve
// neighbouring detector samples, rounding included. So, per projection, one
// unaligned load of sixteen packed sample values and one of sixteen forward
// differences, starting one sample below the block's lowest corner, hold every
// pair the block needs, and an in-register permute by k minus that start
// replaces a gather. The block's 64 rotated coordinates and sums stay in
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
const int kRegisters = kBlock * kBlock / kLanes;  // registers per block

}  // namespace

void BackProjectBlockAvx512(const ProjectionRun& run, const BlockGeometry& g, float* sums) {
  const __m512 axis = _mm512_set1_ps(run.axis);

  // First pass, sixteen projections at a time: the detector index one below
  // the lowest of the block's four corners (the lowest pixel lies at a corner,
  // up to a rounding far below a sample), and the same counted from the slot's
  // first packed index.
  alignas(64) int start[kMaxRun];
  alignas(64) int offset[kMaxRun];
  const int corners[] = {0, kBlock - 1, kBlock * (kBlock - 1), kBlock * kBlock - 1};
  for (int i = 0; i < run.count; i += kLanes) {
    const __mmask16 slots =
        run.count - i >= kLanes ? 0xffff : static_cast<__mmask16>((1u << (run.count - i)) - 1);
    const __m512 cm = _mm512_maskz_loadu_ps(slots, run.cosines + i);
    const __m512 sm = _mm512_maskz_loadu_ps(slots, run.sines + i);
    __m512 low = _mm512_set1_ps(0.0f);
    for (int c = 0; c < 4; ++c) {
      const __m512 d = _mm512_sub_ps(
          _mm512_fmadd_ps(cm, _mm512_set1_ps(g.t[corners[c]]),
                          _mm512_mul_ps(sm, _mm512_set1_ps(g.s[corners[c]]))),
          axis);
      low = c == 0 ? d : _mm512_min_ps(low, d);
    }
    const __m512i k0 = _mm512_sub_epi32(
        _mm512_cvt_roundps_epi32(low, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
        _mm512_set1_epi32(1));
    _mm512_mask_storeu_epi32(start + i, slots, k0);
    _mm512_mask_storeu_epi32(offset + i, slots,
                             _mm512_sub_epi32(k0, _mm512_maskz_loadu_epi32(slots, run.w0 + i)));
  }

  __m512 t[kRegisters], s[kRegisters], acc[kRegisters];
  for (int q = 0; q < kRegisters; ++q) {
    t[q] = _mm512_load_ps(g.t + kLanes * q);
    s[q] = _mm512_load_ps(g.s + kLanes * q);
    acc[q] = _mm512_loadu_ps(sums + kLanes * q);
  }
  for (int i = 0; i < run.count; ++i) {
    const __m512 cm = _mm512_set1_ps(run.cosines[i]);
    const __m512 sm = _mm512_set1_ps(run.sines[i]);
    const __m512i k0 = _mm512_set1_epi32(start[i]);
    const size_t at = static_cast<size_t>(i) * run.W + offset[i];
    const __m512 a = _mm512_loadu_ps(run.a + at);
    const __m512 b = _mm512_loadu_ps(run.b + at);
#pragma GCC unroll 4
    for (int q = 0; q < kRegisters; ++q) {
      const __m512 d = _mm512_sub_ps(_mm512_fmadd_ps(cm, t[q], _mm512_mul_ps(sm, s[q])), axis);
      // k = floor(d) converted directly. Where d is -0 the float kf is +0 and
      // w is -0 rather than +0; the term a + b * w is then a + (+-0), which
      // the sum (never -0, as it starts at +0) absorbs alike.
      const __m512i k = _mm512_cvt_roundps_epi32(d, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512 w = _mm512_sub_ps(d, _mm512_cvtepi32_ps(k));
      const __m512i lane = _mm512_sub_epi32(k, k0);
      const __m512 av = _mm512_permutexvar_ps(lane, a);
      const __m512 bv = _mm512_permutexvar_ps(lane, b);
      acc[q] = _mm512_add_ps(acc[q], _mm512_fmadd_ps(bv, w, av));
    }
  }
  for (int q = 0; q < kRegisters; ++q) _mm512_storeu_ps(sums + kLanes * q, acc[q]);
}
