// An iterative algorithm as a stack job's refiner (pipeline/slice_refiner.h):
// each layer's slice made anew from the engine's sinogram, starting where
// the algorithm takes one from the engine's slice.
#pragma once

#include <atomic>
#include <vector>

#include "algorithm.h"
#include "slice_refiner.h"
#include "status.h"

class IterativeRefiner : public SliceRefiner {
 public:
  // stop, when given, ends a layer's iterations early with a cancelled
  // status.
  IterativeRefiner(const AlgorithmSettings& settings, const std::atomic<bool>* stop)
      : settings_(Resolved(settings)), stop_(stop) {}
  Status Refine(const RefineInput& input, LayerSlice* slice) override;

 private:
  AlgorithmSettings settings_;
  const std::atomic<bool>* stop_;
  std::vector<float> image_;
  std::vector<double> values_;
  std::vector<const double*> rows_;
};
