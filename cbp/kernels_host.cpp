// The engine's kernels on the host platform: each launch is checked like a
// device launch and then runs its work items in parallel on the stream.
#include <launch.h>

#include "bp_host.h"
#include "kernel_items.h"
#include "kernels.h"

void LaunchGxPQ(dim3 grid, dim3 block, int L1, float2* G, float scale, float2* PQ) {
  const long long bins = static_cast<long long>(grid.x) * block.x;
  const int rows = static_cast<int>(grid.y);
  hostLaunch(grid, block, [=] {
#pragma omp parallel for schedule(static)
    for (int m = 0; m < rows; ++m)
      for (long long i = 0; i < bins; ++i) GxPQItem(static_cast<int>(i), m, L1, G, scale, PQ);
  });
}

void LaunchPQ2PQ(dim3 grid, dim3 block, int N, int M, int L1, float2* PQ) {
  const long long rows = static_cast<long long>(grid.x) * block.x;
  hostLaunch(grid, block, [=] {
#pragma omp parallel for schedule(static)
    for (long long j = 0; j < rows; ++j) PQ2PQItem(static_cast<int>(j), N, M, L1, PQ);
  });
}

void LaunchBP(dim3 grid, dim3 block, int N, int M, int L1, float half, float rr, float sn,
              float cs, float dth, float axis, float2* PQ, float* F) {
  const BPParams p{N, M, L1, half, rr, sn, cs, dth, axis};
  hostLaunch(grid, block, [=] { BPHost(p, PQ, F); });
}
