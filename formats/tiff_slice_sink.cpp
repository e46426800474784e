/*
 * Writes one layer's slice as a file. The store scales the slice's rows and fills the extremes. A
 * record is built from the slice's projections, centre and totals, plus the sink's pixel size,
 * filter, stages and resolution flag. The file is stored under the layer's name, inside the folder
 * when one is set.
 */
#include "tiff_slice_sink.h"

#include <utility>

#include "slice_image.h"

TiffSliceSink::TiffSliceSink(std::string folder, float pixel_size, std::string filter,
                             std::string stages, std::string (*name)(long layer),
                             bool resolution)
    : folder_(std::move(folder)), pixel_size_(pixel_size), filter_(std::move(filter)),
      stages_(std::move(stages)), name_(name), resolution_(resolution) {}

Status TiffSliceSink::Store(const LayerSlice& slice, SliceExtremes* extremes) {
  // Scaling runs first, so a failure here returns before any name or record is made; the extremes
  // it fills are the ones written with the record below.
  Status status = store_.Scale(slice.rows, slice.width, pixel_size_, extremes);
  if (!status.ok()) return status;
  SliceRecord record;
  record.projections = slice.projections;
  record.pixel_size = pixel_size_;
  record.centre = slice.centre;
  record.total_mean = slice.total_mean;
  record.total_spread = slice.total_spread;
  record.filter = filter_;
  record.stages = stages_;
  // The stitched record goes after the stages' records, separated by a tab only when there are
  // stages, so an empty stages_ gives the stitched record alone.
  if (frame_.stitched)
    record.stages += (stages_.empty() ? "" : "\t") +
                     StitchedRecord(frame_, static_cast<double>(slice.centre));
  record.resolution = resolution_;
  const std::string name = name_(slice.layer);
  return store_.Store(folder_.empty() ? name : folder_ + "/" + name, record, *extremes);
}
