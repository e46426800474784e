// Where a stack's sinograms come from: a scan folder (frame files and a log),
// an NXtomo/HDF5 file, a folder of TIFF projections. A source gives the
// corrected sinogram of one detector row (a layer) at a time, with the
// statistics of its projection totals and the warnings found on the way.
//
// A stack asks for its layers in ascending order; a source may read a block of
// rows ahead (within a memory bound it states) so that each stored byte is
// read once per block, never frame by frame per layer. A source is used by one
// thread at a time; several sources may be open at once.
#pragma once

#include <string>
#include <vector>

#include "status.h"

// One layer's corrected sinogram.
struct LayerSinogram {
  long layer = 0;
  int projections = 0;         // rows
  int width = 0;               // samples a row
  std::vector<double> values;  // projections x width, row-major: minus log of the corrected ratio
  double total_mean = 0.0;     // mean of the projection rows' totals
  double total_spread = 0.0;   // their standard deviation
  // Frames found black (a sample not above its dark value), by the source's
  // own frame numbers, in the order they were read; their rows were replaced.
  std::vector<int> black_frames;
};

class SinogramSource {
 public:
  virtual ~SinogramSource() = default;

  virtual int width() const = 0;        // samples a projection row
  virtual int projections() const = 0;  // projections a sinogram
  virtual long height() const = 0;      // detector rows: layers 0 .. height() - 1

  // The angle of every projection in degrees, as the scan gives them; empty
  // when the projections are evenly spread over half a turn (projection m at
  // the offset plus m x 180 / projections degrees).
  virtual std::vector<double> angles() const = 0;

  // A frame's name as messages show it ("q0012.img", "frame 12 of data.h5").
  virtual std::string FrameName(int frame) const = 0;

  // Reads the corrected sinogram of layer into *sinogram (values resized to
  // projections() x width()). Fails with the reader's status; after a failure
  // black_frames holds what was found before it.
  virtual Status Read(long layer, LayerSinogram* sinogram) = 0;
};
