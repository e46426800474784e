/*
 * Scales each stored slice into the held store and records its width on success.
 */
#include "array_sink.h"

Status ArraySliceSink::Store(const LayerSlice& slice, SliceExtremes* extremes) {
  const Status status = store_.Scale(slice.rows, slice.width, pixel_size_, extremes);
  if (status.ok()) width_ = slice.width;
  return status;
}
