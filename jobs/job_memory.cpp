#include "job_memory.h"

#include <algorithm>

#include "cbp.h"
#include "phase_block.h"
#include "row_block.h"

size_t EngineBytes(int N, int M) {
  const size_t n = static_cast<size_t>(N), m = static_cast<size_t>(M);
  const size_t L1 = static_cast<size_t>(FilterLength(N)) + 1;
  const size_t rows = m * n * sizeof(double) + n * n * sizeof(double);  // projections, slice
  const size_t staging = (2 * m * L1 + n * n) * sizeof(float);
  const size_t device = L1 * 2 * sizeof(float) + (m * L1 + m) * 2 * sizeof(float) +
                        n * n * sizeof(float);
  return rows + staging + device;
}

MemoryEstimate EstimateJobMemory(const JobPlan& plan) {
  MemoryEstimate memory;
  const PlanGeometry& g = plan.geometry;
  const int frames = g.projections;
  const size_t row_bytes = static_cast<size_t>(g.detector_width) * sizeof(float);
  if (plan.phase) {
    // The phase block: the layers served, the stage's workspaces and
    // windows, two references' windows at most (flats before and after).
    const PhaseBlockShape shape{g.detector_width, g.height, plan.block_bytes, plan.last};
    memory.block = PhaseBlockBytes(*plan.phase, frames, 2, shape);
  } else {
    const BlockExtent extent = PlanBlock(plan.first, g.height, frames, g.detector_width, 0,
                                         plan.block_bytes, plan.last);
    memory.block = static_cast<size_t>(extent.rows) * frames * row_bytes;
  }
  // A sinogram as read, and as the stages hand it on (a stitched one is a
  // second buffer).
  const size_t read = static_cast<size_t>(g.projections) * g.detector_width * sizeof(double);
  const size_t handed = static_cast<size_t>(g.engine_degrees.size()) * g.width * sizeof(double);
  memory.stages = read + (g.stitched ? handed : 0);
  if (!plan.stages.empty()) memory.stages += read;  // a stage's scratch
  memory.engine = EngineBytes(g.width, static_cast<int>(g.engine_degrees.size()));
  memory.output = static_cast<size_t>(g.width) * g.width * sizeof(float);
  return memory;
}
