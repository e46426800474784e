// Scans stored as NeXus NXtomo HDF5 files: one dataset of frames x rows x
// columns (any integer or float type, chunked or compressed with HDF5's
// filters, external links and virtual datasets followed), an image key per
// frame (0 projection, 1 flat, 2 dark, 3 invalid and skipped) and a rotation
// angle per frame in degrees.
//
// Layers are read in blocks: the first layer asked for outside the block in
// hand starts a new block of consecutive rows, read across all frames with
// one hyperslab read of the frame dataset, within a memory bound.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "flat_field.h"
#include "projection_stage.h"
#include "hdf5_access.h"
#include "blocked_frames.h"
#include "row_block.h"
#include "source.h"
#include "status.h"

// Paths inside the file; an empty one takes the NXtomo default:
// data /entry/data/data; keys /entry/data/image_key, else
// /entry/instrument/detector/image_key; angles /entry/data/rotation_angle,
// else /entry/sample/rotation_angle. Only these paths are opened, so a
// dangling link elsewhere in the file does no harm.
struct NxtomoPaths {
  std::string data, keys, angles;
};

struct NxtomoOptions {
  NxtomoPaths paths;
  size_t cache_bytes = kDefaultBlockBytes;  // bound of one block of rows, in bytes
  int margin = 0;                           // rows read above and below the layers served
  long last_layer = -1;  // the last layer the job asks for (negative: the last row); no block
                         // reads rows past it but for the margin
  // Phase retrieval (or another projection stage) on the corrected
  // intensities before the logarithm; none: the plain correction.
  std::shared_ptr<ProjectionStage> projection_stage;
};

// The most frames a file's frame dataset may declare (dark, flat and
// projection frames together).
const long kNxtomoMaxFrames = 1L << 24;

// Opens the scan in the file at path. Failures name the file and dataset:
// kFormatCannotOpen (missing, not HDF5, not a regular file, of a newer
// format), kFormatBadDataset (missing, wrong rank or type, keys or angles not
// one a frame, more than kNxtomoMaxFrames frames, a link to a file that is
// not regular, a virtual dataset with sources missing or mapping itself, a
// chunk larger than the dataset), kFormatBadFrames (a key outside 0..3, no
// darks, no flats, fewer than two projections), kFormatBadAngles (a
// projection's angle not finite).
Status OpenNxtomo(const std::string& path, const NxtomoOptions& options,
                  std::unique_ptr<SinogramSource>* source);

class NxtomoSource : public SinogramSource {
 public:
  NxtomoSource() = default;

  int width() const override { return width_; }
  int projections() const override { return static_cast<int>(plan_.projections.size()); }
  long height() const override { return height_; }
  std::vector<double> angles() const override { return angles_; }
  // "frame 12 of scan.nxs": the frame's index in the file's frame dataset.
  std::string FrameName(int frame) const override;
  Status Read(long layer, LayerSinogram* sinogram) override;

  // Reads of the frame dataset so far (one a block; with a projection stage
  // one a frame's window).
  long frame_reads() const { return blocks_.reads(); }
  // The block in hand (its extent tells which layers it serves).
  const FrameRowBlock& block() const { return blocks_.block(); }
  const PhaseBlock& phase_block() const { return blocks_.phase_block(); }

 private:
  friend Status OpenNxtomo(const std::string&, const NxtomoOptions&,
                           std::unique_ptr<SinogramSource>*);
  Status ReadRows(int first_frame, int frames, long first_row, long rows, float* values);

  std::string file_name_;  // as given
  std::string data_path_;
  HdfId file_;
  Dataset data_;
  int width_ = 0;
  long height_ = 0;
  FlatFieldPlan plan_;
  std::vector<double> angles_;  // the projections', degrees
  BlockedFrames blocks_;
};
