// Where a stack's slices go: 16-bit TIFF files with their comment, float32
// files, one HDF5 volume, or the caller's own arrays (Python). A sink belongs
// to one job and is called once per layer, in layer order.
#pragma once

#include "slice_store.h"
#include "status.h"

// One reconstructed layer as the engine gives it.
struct LayerSlice {
  long layer = 0;
  int width = 0;                      // N: the slice is N x N
  const double* const* rows = nullptr;  // N rows of N values, row 0 at the top; valid during Store
  int projections = 0;
  float centre = 0.0f;       // rotation centre, detector samples
  double total_mean = 0.0;   // the sinogram's statistics (LayerSinogram)
  double total_spread = 0.0;
};

class SliceSink {
 public:
  virtual ~SliceSink() = default;
  // Stores the slice and gives the extremes of what was stored (per
  // centimetre for the scan programs' files).
  virtual Status Store(const LayerSlice& slice, SliceExtremes* extremes) = 0;
};
