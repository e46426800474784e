// Kernel launches on the host platform's default stream.
#pragma once

#include <functional>

#include "cuda_runtime.h"

// Checks the launch configuration as a device would (at most 1024 threads a
// block, grid height at most 65535, no zero dimension). A refused launch is
// recorded as the runtime's last error and not run; an accepted one is queued
// on the default stream and runs after all work queued before it.
cudaError_t hostLaunch(dim3 grid, dim3 block, std::function<void()> work);

// Queues work on the default stream without a launch check (FFT executions).
void hostEnqueue(std::function<void()> work);
