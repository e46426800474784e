// A step between the engine and the sink of a stack job, per layer: the
// layer's slice made anew from the sinogram the engine was given (an
// iterative reconstruction that may start from the engine's slice).
#pragma once

#include "engine.h"
#include "sink.h"
#include "status.h"

struct RefineInput {
  const double* const* sinogram = nullptr;  // M rows of N, as the engine took them
  int width = 0, projections = 0;           // N, M
  double centre = 0.0;                      // the engine's centre, samples
  double offset = 0.0;                      // radians, added to every angle
  const EngineOptions* engine = nullptr;    // the engine's filter, method and angles
};

class SliceRefiner {
 public:
  virtual ~SliceRefiner() = default;
  // Replaces slice->rows (the engine's slice on entry) with the refined
  // slice's rows, which stay valid until the next call.
  virtual Status Refine(const RefineInput& input, LayerSlice* slice) = 0;
};
