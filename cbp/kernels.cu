// The engine's kernels on a CUDA device: each thread runs one work item.
#include "kernel_items.h"
#include "kernels.h"

__global__ void GxPQ(int L1, float2* G, float scale, float2* PQ) {
  GxPQItem(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y, L1, G, scale, PQ);
}

__global__ void PQ2PQ(int N, int M, int L1, float2* PQ) {
  PQ2PQItem(blockIdx.x * blockDim.x + threadIdx.x, N, M, L1, PQ);
}

__global__ void BP(int N, int M, int L1, float half, float rr, float sn, float cs, float dth,
                   float axis, float2* PQ, float* F) {
  const int ix = blockIdx.x * blockDim.x + threadIdx.x;
  const int iy = blockIdx.y * blockDim.y + threadIdx.y;
  if (ix >= N || iy >= N) return;
  F[static_cast<size_t>(iy) * N + ix] =
      BPItem(ix, iy, N, M, L1, half, rr, sn, cs, dth, axis, PQ);
}

void LaunchGxPQ(dim3 grid, dim3 block, int L1, float2* G, float scale, float2* PQ) {
  GxPQ<<<grid, block>>>(L1, G, scale, PQ);
}

void LaunchPQ2PQ(dim3 grid, dim3 block, int N, int M, int L1, float2* PQ) {
  PQ2PQ<<<grid, block>>>(N, M, L1, PQ);
}

void LaunchBP(dim3 grid, dim3 block, int N, int M, int L1, float half, float rr, float sn,
              float cs, float dth, float axis, float2* PQ, float* F) {
  BP<<<grid, block>>>(N, M, L1, half, rr, sn, cs, dth, axis, PQ, F);
}
