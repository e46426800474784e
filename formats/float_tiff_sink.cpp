/*
 * Writes each slice as a single-precision TIFF named from its layer. The slice is scaled into a
 * plane kept between calls, its finite extremes are reported, and an ImageDescription is built
 * from the layer and centre, then the stitched record when the frame is stitched, then the sink's
 * description, joined by tabs.
 */
#include "float_tiff_sink.h"

#include <cstdio>
#include <new>
#include <utility>

#include "tiff_store.h"

std::string VolumeSliceName(long layer) {
  char name[32];
  // Pads to five digits: layer 42 gives rec_00042.tif, and layers above 99999 simply take more
  // digits.
  std::snprintf(name, sizeof name, "rec_%05ld.tif", layer);
  return name;
}

FloatTiffSliceSink::FloatTiffSliceSink(std::string folder, double scale, std::string description,
                                       double pixels_per_cm)
    : folder_(std::move(folder)), scale_(scale), description_(std::move(description)),
      pixels_per_cm_(pixels_per_cm) {}

Status FloatTiffSliceSink::Store(const LayerSlice& slice, SliceExtremes* extremes) {
  const int N = slice.width;
  try {
    // Slices of the same width reuse plane_ without reallocating; a failed allocation becomes a
    // status rather than an exception.
    plane_.resize(static_cast<size_t>(N) * N);
  } catch (const std::bad_alloc&) {
    return FailErr(Failure::kNoMemory, kSliceStoreNoMemory, "memory allocation error.\n");
  }
  // Extremes of the finite values stored (a slice of nothing but non-finite
  // values reports 0 and 0).
  ScaleSliceToFloat(slice.rows, N, scale_, plane_.data(), &extremes->minimum, &extremes->maximum);
  char head[96];
  std::snprintf(head, sizeof head, "layer=%ld\tcentre=%.6g", slice.layer,
                static_cast<double>(slice.centre));
  std::string comment = head;
  if (frame_.stitched) comment += "\t" + StitchedRecord(frame_, static_cast<double>(slice.centre));
  if (!description_.empty()) comment += "\t" + description_;
  const std::string name = VolumeSliceName(slice.layer);
  // An empty folder gives the bare name, which resolves against the working directory.
  return WriteFloatTiffFile(folder_.empty() ? name : folder_ + "/" + name, N, N, plane_.data(),
                            comment.c_str(), pixels_per_cm_);
}
