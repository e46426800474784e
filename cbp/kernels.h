// Launches of the engine's kernels on the engine's stream. Each returns at
// once; a launch that the platform refuses leaves its error as the runtime's
// last error and runs nothing.
#pragma once

#include <cuda_runtime.h>

#include <atomic>

// Samples of a row that one PQ2PQ block rewrites at a time: its block width.
const int kPQ2PQWidth = 256;
// Projections per block of Angles.
const int kAnglesWidth = 256;

// GxPQ: grid ((L1 + 31) / 32, M), blocks of 32: one thread per bin.
void LaunchGxPQ(dim3 grid, dim3 block, cudaStream_t stream, int L1, float2* G, float scale,
                float2* PQ);
// PQ2PQ: grid (M), blocks of kPQ2PQWidth: one block per row, one thread per
// sample of a stretch of the row.
void LaunchPQ2PQ(dim3 grid, dim3 block, cudaStream_t stream, int N, int M, int L1, float2* PQ);
// Angles: grid ((M + kAnglesWidth - 1) / kAnglesWidth), blocks of
// kAnglesWidth: the cosine and sine of every projection's angle into CS.
void LaunchAngles(dim3 grid, dim3 block, cudaStream_t stream, int M, float dth, float2* CS);
// BP: grid ((N + 7) / 8, (N + 7) / 8), blocks of 8 x 8: one thread per pixel.
// The angles are read from CS (Angles must have run, or the table of the
// angles given at set-up be there); dth is the angle step Angles uses. Where
// the platform can, the back-projection stops between stretches of its work
// once *cancel (when given) is true, leaving F unfinished; the device runs it
// whole.
void LaunchBP(dim3 grid, dim3 block, cudaStream_t stream, int N, int M, int L1, float half,
              float rr, float sn, float cs, float dth, float axis, const float2* CS, float2* PQ,
              float* F, const std::atomic<bool>* cancel);
