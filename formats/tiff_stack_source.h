// Scans stored as TIFF stacks: projections, darks and flats as greyscale
// TIFF files (one frame a file, sorted by name, or several frames a file,
// one a page), angles from a text file or spread evenly over a range.
//
// Frames are numbered darks first, then flats before, projections and flats
// after, in file and page order; the flats after the projections (if any)
// are interpolated with the flats before by that position. Layers are read
// in blocks of rows across all frames, within a memory bound.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "flat_field.h"
#include "projection_stage.h"
#include "blocked_frames.h"
#include "row_block.h"
#include "source.h"
#include "status.h"
#include "tiff_frames.h"

struct TiffStackOptions {
  std::string projections;  // glob pattern, or a folder: every .tif/.tiff in it
  std::string darks;        // glob pattern or folder
  std::string flats;        // glob pattern or folder: flats taken before the projections
  std::string flats_after;  // optional: flats taken after the projections
  std::string angles_file;  // one angle a line in degrees; empty: evenly over angle_range
  double angle_range = 180.0;  // degrees (180 or 360): projection m at m x range / count
  size_t cache_bytes = kDefaultBlockBytes;  // bound of one block of rows, in bytes
  int margin = 0;                           // rows read above and below the layers served
  long last_layer = -1;  // the last layer the job asks for (negative: the last row); no block
                         // reads rows past it but for the margin
  // Phase retrieval (or another projection stage) on the corrected
  // intensities before the logarithm; none: the plain correction.
  std::shared_ptr<ProjectionStage> projection_stage;
};

// Opens the stack. Failures name the pattern, file or line:
// kFormatCannotOpen (no file matches, unreadable), kFormatBadFrames (not a
// greyscale TIFF of a kind taken, frames of different sizes, no darks or
// flats, fewer than two projections), kFormatBadAngles (angle file not one
// finite number a projection, a range other than 180 or 360).
Status OpenTiffStack(const TiffStackOptions& options, std::unique_ptr<SinogramSource>* source);

class TiffStackSource : public SinogramSource {
 public:
  int width() const override { return width_; }
  int projections() const override { return static_cast<int>(plan_.projections.size()); }
  long height() const override { return height_; }
  // Empty for projections evenly over 180 degrees without an angle file.
  std::vector<double> angles() const override { return angles_; }
  // The file (and page of a multi-page file) of a frame.
  std::string FrameName(int frame) const override;
  Status Read(long layer, LayerSinogram* sinogram) override;

  // Blocks read so far (each reads every frame's rows once; with a
  // projection stage, one a frame's window).
  long block_reads() const { return blocks_.reads(); }

 private:
  friend Status OpenTiffStack(const TiffStackOptions&, std::unique_ptr<SinogramSource>*);
  Status ReadRows(int first_frame, int count, long first_row, long rows, float* values);

  std::vector<TiffFrame> frames_;  // in frame-number order
  int width_ = 0;
  long height_ = 0;
  FlatFieldPlan plan_;
  std::vector<double> angles_;
  BlockedFrames blocks_;
};
