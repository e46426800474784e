// Kernel launches on the host platform's streams.
#pragma once

#include <functional>

#include "cuda_runtime.h"

// Checks the launch configuration as a device would (at most 1024 threads a
// block, grid height at most 65535, no zero dimension). A refused launch is
// recorded as the calling thread's last error and not run; an accepted one is
// queued on the stream (null: the default stream) and runs after all work
// queued there before it.
cudaError_t hostLaunch(dim3 grid, dim3 block, cudaStream_t stream, std::function<void()> work);
inline cudaError_t hostLaunch(dim3 grid, dim3 block, std::function<void()> work) {
  return hostLaunch(grid, block, nullptr, std::move(work));
}

// Queues work on the stream without a launch check (FFT executions, copies).
void hostEnqueue(cudaStream_t stream, std::function<void()> work);
inline void hostEnqueue(std::function<void()> work) { hostEnqueue(nullptr, std::move(work)); }
