// The engine's kernels on the host platform: each launch is checked like a
// device launch and then runs its work items in parallel on the given stream.
#include <launch.h>

#include <algorithm>

#include "bp_host.h"
#include "kernel_items.h"
#include "kernels.h"

void LaunchGxPQ(dim3 grid, dim3 block, cudaStream_t stream, int L1, float2* G, float scale,
                float2* PQ) {
  const long long bins = static_cast<long long>(grid.x) * block.x;
  const int rows = static_cast<int>(grid.y);
  hostLaunch(grid, block, stream, [=] {
#pragma omp parallel for schedule(static)
    for (int m = 0; m < rows; ++m)
      for (long long i = 0; i < bins; ++i) GxPQItem(static_cast<int>(i), m, L1, G, scale, PQ);
  });
}

// One block per row, as on a device: each row is rewritten a stretch of
// block.x samples at a time (a block has at most 1024 threads).
void LaunchPQ2PQ(dim3 grid, dim3 block, cudaStream_t stream, int N, int M, int L1, float2* PQ) {
  const long long rows = std::min<long long>(grid.x, M);
  const int width = static_cast<int>(block.x);
  hostLaunch(grid, block, stream, [=] {
#pragma omp parallel for schedule(static)
    for (long long j = 0; j < rows; ++j) {
      float2 pairs[1024];
      PQ2PQRowByStretches(PQ + j * L1, N, width, pairs);
    }
  });
}

// The table takes one pass on the host; the device computes each entry on a
// thread of its own. Both give the same values.
void LaunchAngles(dim3 grid, dim3 block, cudaStream_t stream, int M, float dth, float2* CS) {
  hostLaunch(grid, block, stream, [=] { TabulateAngles(M, dth, CS); });
}

// The host back-projection reads the table CS as the device does, and stops
// between tiles once cancelled.
void LaunchBP(dim3 grid, dim3 block, cudaStream_t stream, int N, int M, int L1, float half,
              float rr, float sn, float cs, float dth, float axis, const float2* CS, float2* PQ,
              float* F, const std::atomic<bool>* cancel) {
  const BPParams p{N, M, L1, half, rr, sn, cs, dth, axis, CS};
  hostLaunch(grid, block, stream, [=] { BPHost(p, PQ, F, BPPath::kAuto, cancel); });
}
