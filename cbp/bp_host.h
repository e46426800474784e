// The back-projection on the host platform: the image that BPItem gives for
// every pixel, computed many pixels at a time.
#pragma once

#include <cuda_runtime.h>

struct BPParams {
  int N, M, L1;
  float half, rr, sn, cs, dth, axis;
};

// Writes all N x N pixels of F from the pair rows in PQ, using the calling
// thread's OpenMP team. Throws std::bad_alloc when its working space cannot be
// allocated.
void BPHost(const BPParams& p, const float2* PQ, float* F);
