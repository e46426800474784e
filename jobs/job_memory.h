// The memory a planned run holds at once, per process: the source's block of
// rows as the row-block planner lays it out, the projection stages'
// workspaces, the sinogram on its way through the stages, the engine's
// buffers for the slices' width and projections, and the slice on its way
// out. An estimate from the shapes, not a measurement; it does not grow with
// the number of layers.
#pragma once

#include <cstddef>

#include "job_plan.h"

MemoryEstimate EstimateJobMemory(const JobPlan& plan);

// The engine's buffers for N samples and M projections (the direct
// method's; the Fourier method's plans add their own).
size_t EngineBytes(int N, int M);
