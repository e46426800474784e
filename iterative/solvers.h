// The algorithms behind Solve (solve.h), one file each, and what they share.
#pragma once

#include <cstddef>
#include <vector>

#include "solve.h"

// A run's loop state: reports each iteration, asks whether to go on.
class IterationLoop {
 public:
  IterationLoop(const SolveOptions& options, int* done) : options_(options), done_(done) {
    if (done_ != nullptr) *done_ = 0;
  }
  // Before iteration k (1-based): false once the stop flag is set.
  bool MayStart() const { return options_.stop == nullptr || !options_.stop->load(); }
  // After iteration k: reports it; false when the tolerance is met.
  bool Finished(int k, double residual, double change, const float* image);
  int iterations() const { return options_.settings.iterations; }

 private:
  const SolveOptions& options_;
  int* done_;
};

Status Stopped();
Status NoMemory();

// Allocates n floats set to 0, false when memory runs out.
bool Allocate(std::vector<float>* v, size_t n);

Status RunSirt(const Projector& P, const float* b, float* x, const SolveOptions& options,
               int* done);
Status RunCgls(const Projector& P, const float* b, float* x, const SolveOptions& options,
               int* done);
Status RunTv(const Projector& P, const float* b, float* x, const SolveOptions& options,
             int* done);
