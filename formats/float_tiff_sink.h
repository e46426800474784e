// Slices as single-precision TIFF files, one a layer, "rec_%05d.tif" by
// detector row in a folder: the engine's values times a scale (per
// centimetre with a pixel size, or per detector sample), each file written
// whole or not at all (image/tiff_store.h).
#pragma once

#include <string>
#include <vector>

#include "sink.h"
#include "slice_store.h"

// "rec_%05d.tif" with the layer number.
std::string VolumeSliceName(long layer);

// The factor from the engine's values (attenuation per detector sample) to
// the stored ones: 10000 / pixel_size for a pixel size in micrometres (values
// per centimetre), 1 for none (pixel_size 0: values per detector sample).
double VolumeValueScale(double pixel_size);

class FloatTiffSliceSink : public SliceSink {
 public:
  // folder "" is the working directory; description goes into every file's
  // ImageDescription after the layer's own "layer=<k>\tcentre=<c>".
  FloatTiffSliceSink(std::string folder, double scale, std::string description);

  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override;

 private:
  std::string folder_;
  double scale_;
  std::string description_;
  std::vector<float> plane_;
};
