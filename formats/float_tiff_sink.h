// Slices as single-precision TIFF files, one a layer, "rec_%05d.tif" by
// detector row in a folder: the engine's values times a scale (per
// centimetre with a pixel size, or per detector sample), each file written
// whole or not at all (image/tiff_store.h).
#pragma once

#include <string>
#include <vector>

#include "float_slice.h"  // VolumeValueScale, ScaleSliceToFloat
#include "sink.h"
#include "slice_frame.h"
#include "slice_store.h"

// "rec_%05d.tif" with the layer number.
std::string VolumeSliceName(long layer);

class FloatTiffSliceSink : public SliceSink {
 public:
  // folder "" is the working directory; description goes into every file's
  // ImageDescription after the layer's own "layer=<k>\tcentre=<c>";
  // pixels_per_cm above 0 is every file's resolution (tiff_store.h).
  FloatTiffSliceSink(std::string folder, double scale, std::string description,
                     double pixels_per_cm = 0);

  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override;
  // A stitched frame puts its record (slice_frame.h's StitchedRecord) after
  // the layer's own.
  void set_frame(const SliceFrame& frame) { frame_ = frame; }

 private:
  std::string folder_;
  double scale_;
  std::string description_;
  double pixels_per_cm_;
  SliceFrame frame_;
  std::vector<float> plane_;
};
