// Launches of the engine's three kernels on the default stream. Each returns
// at once; a launch that the platform refuses leaves its error as the
// runtime's last error and runs nothing.
#pragma once

#include <cuda_runtime.h>

void LaunchGxPQ(dim3 grid, dim3 block, int L1, float2* G, float scale, float2* PQ);
void LaunchPQ2PQ(dim3 grid, dim3 block, int N, int M, int L1, float2* PQ);
void LaunchBP(dim3 grid, dim3 block, int N, int M, int L1, float half, float rr, float sn,
              float cs, float dth, float axis, float2* PQ, float* F);
