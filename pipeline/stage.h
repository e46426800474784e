// A filter that works on one corrected sinogram before it reaches the engine:
// zinger removal, stripe (ring) removal. A stack applies its stages in order
// to every layer; with none, every slice is what it always was.
//
// A stage belongs to one job (one thread) and may keep scratch buffers between
// layers; several jobs each have stages of their own.
#pragma once

#include <string>

#include "source.h"
#include "status.h"

class SinogramStage {
 public:
  virtual ~SinogramStage() = default;

  // The stage and its parameters as slices record them, e.g.
  // "rings=sorting:size=21" or "zingers=0.1".
  virtual std::string Describe() const = 0;

  // Filters sinogram->values (projections x width) in place.
  virtual Status Apply(LayerSinogram* sinogram) = 0;
};
