// Synthetic scans in the standard formats, from an analytic phantom: an
// NXtomo/HDF5 file or a TIFF stack, with darks, flats before and after the
// projections (the beam drifts linearly in time, so the two groups differ),
// uneven or even angles over 180 or 360 degrees, and the ground truth.
//
// Frames are taken in the order darks, flats before, projections, flats
// after; frame k sees the open beam times 1 + drift x k / (frames - 1).
// Projection m lies at angle theta_m (degrees) with the phantom's geometry
// (phantom.h): sample j is the line integral at offset j - centre.
#pragma once

#include <string>
#include <vector>

#include "phantom.h"

struct StandardScanOptions {
  int width = 64, height = 4, projections = 90;
  int darks = 3, flats_before = 3, flats_after = 3;
  double centre = 31.5;     // rotation centre in samples
  double range = 180.0;     // degrees covered by the projections (180 or 360)
  bool uneven = true;       // angles jittered from the even m x range / projections
  double drift = 0.05;      // relative change of the beam over the scan
  int dark_level = 100;     // dark counts (fixed in time)
  int open_level = 20000;   // open-beam counts above dark
  bool float_samples = false;  // float32 samples (no rounding) instead of uint16
  bool truth = true;        // write truth%04d.raw slices ("truth.txt" always)
  // NXtomo only:
  bool deflate = false;           // frames compressed with HDF5's deflate filter
  bool keys_in_detector = false;  // image_key at /entry/instrument/detector/ instead of /entry/data/
  // TIFF stack only:
  bool multipage = false;  // all projections as the pages of one file
  // Offset axis (half acquisition): the phantom and the truth fill the field
  // of view a full turn covers, StandardFieldWidth samples wide, wider than
  // the detector when the centre lies off its middle.
  bool field_of_view = false;
  double noise = 0.0;      // relative noise on the open-beam counts (Gaussian)
  unsigned seed = 1;       // of the noise
};

// The width of the slices and truth: the detector's, or with field_of_view
// the samples floor(max(N - 1, 2c)) - ceil(min(0, 2c - (N - 1))) + 1.
int StandardFieldWidth(const StandardScanOptions& options);

// The projections' angles in degrees.
std::vector<double> StandardScanAngles(const StandardScanOptions& options);

// Writes folder/scan.nxs: /entry/data/data (frames x height x width, chunked
// a frame at a time), image_key, /entry/data/rotation_angle (degrees, every
// frame; darks and flats at the first projection's angle), and the truth.
// Returns 0, or non-zero after a message on standard error.
int WriteNxtomoScan(const std::string& folder, const Phantom& phantom,
                    const StandardScanOptions& options);

// Writes folder/darks/dark_NNN.tif, flats/flat_NNN.tif, flats_after/flat_NNN.tif
// (when there are flats after), projections/proj_NNNNN.tif (or
// projections/projections.tif with a page each), angles.txt (one a line,
// degrees) and the truth. Returns 0, or non-zero after a message.
int WriteTiffStackScan(const std::string& folder, const Phantom& phantom,
                       const StandardScanOptions& options);
