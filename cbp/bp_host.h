// The back-projection on the host platform: the image that BPItem gives for
// every pixel, computed many pixels at a time.
#pragma once

#include <cuda_runtime.h>

#include <atomic>

struct BPParams {
  int N, M, L1;
  float half, rr, sn, cs, dth, axis;
  // The cosine (x) and sine (y) of each projection's angle, M entries, as
  // BPTableItem reads them; null: the angles that dth accumulates.
  const float2* table = nullptr;
};

// The instruction sets the inner loop can use. Every path gives the same
// image, bit for bit; kAuto takes the fastest one the processor has.
enum class BPPath { kAuto, kScalar, kAvx2, kAvx512 };

// Whether this processor (and its operating system) can run the path.
bool BPPathAvailable(BPPath path);

// The path that kAuto stands for on this processor.
BPPath BPBestPath();

// Writes all N x N pixels of F from the pair rows in PQ, using the calling
// thread's OpenMP team. A path that the processor cannot run is replaced by
// the fastest one it can. Throws std::bad_alloc when its working space cannot
// be allocated. Once *cancel (when given) is true, no further tile (or row of
// the plain loop) is started, and F is left unfinished.
void BPHost(const BPParams& p, const float2* PQ, float* F, BPPath path = BPPath::kAuto,
            const std::atomic<bool>* cancel = nullptr);
