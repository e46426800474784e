// The scan programs' slice files as a sink: "rec%04d.tif" (or the caller's
// names) of every layer in a folder, 16-bit with the slice comment
// (image/slice_store.h).
#pragma once

#include <string>

#include "sink.h"
#include "slice_frame.h"
#include "slice_image.h"
#include "slice_store.h"

class TiffSliceSink : public SliceSink {
 public:
  // folder "" is the working directory; filter is recorded in the comment
  // when not empty (a filter other than the default), and so are the
  // sinogram stages' records (tab-separated) when not empty; name gives a
  // layer's file name; resolution records the pixel size as the files'
  // resolution too.
  TiffSliceSink(std::string folder, float pixel_size, std::string filter, std::string stages = "",
                std::string (*name)(long layer) = SliceFileName, bool resolution = false);

  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override;
  // A stitched frame adds its record (slice_frame.h's StitchedRecord) after
  // the stages'.
  void set_frame(const SliceFrame& frame) { frame_ = frame; }

 private:
  std::string folder_;
  float pixel_size_;
  std::string filter_;
  std::string stages_;
  std::string (*name_)(long layer);
  bool resolution_;
  SliceFrame frame_;
  SliceStore store_;
};
