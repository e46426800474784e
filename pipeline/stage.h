// A filter that works on one corrected sinogram before it reaches the engine:
// zinger removal, stripe (ring) removal. A stack applies its stages in order
// to every layer; with none, every slice is what it always was.
//
// A stage belongs to one job (one thread) and may keep scratch buffers between
// layers; several jobs each have stages of their own.
#pragma once

#include <string>
#include <vector>

#include "source.h"
#include "status.h"

class SinogramStage {
 public:
  virtual ~SinogramStage() = default;

  // The stage and its parameters as slices record them, e.g.
  // "rings=sorting:size=21" or "zingers=0.1".
  virtual std::string Describe() const = 0;

  // Filters sinogram->values (projections x width) in place; a stage that
  // changes the shape sets projections, width and values to its own.
  virtual Status Apply(LayerSinogram* sinogram) = 0;

  // The shape of what Apply gives for a sinogram of *width samples and
  // *projections rows at *degrees (empty: the uniform half turn). Most
  // stages keep it; stitching two half turns narrows the angles and widens
  // the rows.
  virtual void Reshape(int* width, int* projections, std::vector<double>* degrees) const {
    (void)width, (void)projections, (void)degrees;
  }
  // The rotation centre of layer's output, in its samples, given the centre
  // of its input.
  virtual double CentreAfter(long layer, double centre) const {
    (void)layer;
    return centre;
  }
};
