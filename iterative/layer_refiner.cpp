/*
 * Refine reconstructs the layer from the input's sinogram with the stored settings, using
 * slice->rows on entry as the filtered back-projection start. It then repoints slice->rows at this
 * refiner's own double rows. Those rows stay valid only until the next Refine, which may
 * reallocate the buffers.
 */
#include "layer_refiner.h"

#include <new>

#include "slice.h"

Status IterativeRefiner::Refine(const RefineInput& input, LayerSlice* slice) {
  const int N = input.width;
  const size_t pixels = static_cast<size_t>(N) * N;
  try {
    image_.resize(pixels);
    values_.resize(pixels);
    rows_.resize(N);
  } catch (const std::bad_alloc&) {
    return FailErr(Failure::kNoMemory, 1, "memory allocation error.\n");
  }
  IterativeSliceSetup setup;
  setup.width = N;
  setup.projections = input.projections;
  setup.engine = *input.engine;
  setup.centre = input.centre;
  setup.offset = input.offset;
  SolveOptions options;
  options.settings = settings_;
  options.stop = stop_;
  const Status status =
      ReconstructIterative(setup, input.sinogram, slice->rows, options, image_.data());
  if (!status.ok()) return status;
  for (size_t i = 0; i < pixels; ++i) values_[i] = image_[i];
  for (int i = 0; i < N; ++i) rows_[i] = values_.data() + static_cast<size_t>(i) * N;
  slice->rows = rows_.data();
  return status;
}
