// The engine's kernels on a CUDA device: each thread runs one work item.
#include "kernel_items.h"
#include "kernels.h"

__global__ void GxPQ(int L1, float2* G, float scale, float2* PQ) {
  GxPQItem(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y, L1, G, scale, PQ);
}

// Block j rewrites row j, one thread per sample of a stretch of blockDim.x
// samples, from the top stretch down (see PQ2PQRowByStretches): neighbouring
// threads read neighbouring floats and write neighbouring pairs. The barrier
// keeps every read of a stretch before its writes; a lower stretch reads
// nothing that a higher one writes, so no second barrier is needed.
__global__ void PQ2PQ(int N, int M, int L1, float2* PQ) {
  if (static_cast<int>(blockIdx.x) >= M) return;
  float2* row = PQ + static_cast<size_t>(blockIdx.x) * L1;
  float* r = reinterpret_cast<float*>(row);
  const int width = blockDim.x;
  if (threadIdx.x == 0) r[2 * N] = 0.0f;
  for (int k0 = PQ2PQTop(N, width); k0 >= 0; k0 -= width) {
    const int k = k0 + threadIdx.x;
    float2 pair;
    if (k < N) pair = PQ2PQPair(r, k, N);
    __syncthreads();
    if (k < N) row[k] = pair;
  }
}

__global__ void Angles(int M, float dth, float2* CS) {
  AnglesItem(blockIdx.x * blockDim.x + threadIdx.x, M, dth, CS);
}

__global__ void BP(int N, int M, int L1, float half, float rr, float sn, float cs, float axis,
                   const float2* CS, const float2* PQ, float* F) {
  const int ix = blockIdx.x * blockDim.x + threadIdx.x;
  const int iy = blockIdx.y * blockDim.y + threadIdx.y;
  if (ix >= N || iy >= N) return;
  F[static_cast<size_t>(iy) * N + ix] =
      BPTableItem(ix, iy, N, M, L1, half, rr, sn, cs, axis, CS, PQ);
}

void LaunchGxPQ(dim3 grid, dim3 block, cudaStream_t stream, int L1, float2* G, float scale,
                float2* PQ) {
  GxPQ<<<grid, block, 0, stream>>>(L1, G, scale, PQ);
}

void LaunchPQ2PQ(dim3 grid, dim3 block, cudaStream_t stream, int N, int M, int L1, float2* PQ) {
  PQ2PQ<<<grid, block, 0, stream>>>(N, M, L1, PQ);
}

void LaunchAngles(dim3 grid, dim3 block, cudaStream_t stream, int M, float dth, float2* CS) {
  Angles<<<grid, block, 0, stream>>>(M, dth, CS);
}

void LaunchBP(dim3 grid, dim3 block, cudaStream_t stream, int N, int M, int L1, float half,
              float rr, float sn, float cs, float, float axis, const float2* CS, float2* PQ,
              float* F, const std::atomic<bool>*) {
  BP<<<grid, block, 0, stream>>>(N, M, L1, half, rr, sn, cs, axis, CS, PQ, F);
}
