// A sink that keeps each slice in memory instead of a file: per-centimetre
// values (the slice scaled with the pixel size, as the slice files store it
// before their 16-bit map), for callers that hand slices on (Python).
#pragma once

#include <vector>

#include "sink.h"
#include "slice_store.h"

class ArraySliceSink : public SliceSink {
 public:
  explicit ArraySliceSink(float pixel_size) : pixel_size_(pixel_size) {}

  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override;

  // The last slice stored: width() x width() values, row 0 at the top.
  const double* values() const { return store_.scaled(); }
  int width() const { return width_; }

 private:
  float pixel_size_;
  int width_ = 0;
  SliceStore store_;
};
