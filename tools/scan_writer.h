// Writes a synthetic scan folder (scan log, dark frame, numbered HiPic frames,
// ground truth) from a phantom.
#pragma once

#include <string>
#include <vector>

#include "phantom.h"
#include "stripes.h"

struct ScanOptions {
  int width = 256, height = 8, projections = 180;
  int per_run = 30;        // projections between consecutive open-beam (I0) frames
  double centre = 127.5;   // rotation centre at row 0, in samples
  double tilt = 0.0;       // change of the centre per row (centre of row r = centre + tilt*r)
  double offset = 0.0;     // angle of projection 0, radians
  double drift = 0.05;     // relative change of the beam intensity over the scan, linear in time
  int dark_level = 100;    // dark counts (fixed in time)
  int open_level = 20000;  // open-beam counts above dark
  double noise = 0.0;      // 0: noise-free (rounding only); >0: noise of sqrt(counts)*noise
  std::vector<int> black;  // projection indices (sinogram rows) written as black frames
  unsigned seed = 1;
  bool truth = true;       // write the ground-truth slices "truth%04d.raw" ("truth.txt" always)
  DefectOptions defects;   // stripes and zingers in the projection frames (none by default)
};

// Returns 0, or non-zero after a message on standard error.
int WriteScan(const std::string& folder, const Phantom& ph, const ScanOptions& opt);

// A HiPic frame file's bytes: header, comment, then height rows of width
// samples (each held to 0 .. 32767), row-major.
std::vector<unsigned char> HipicFrameBytes(int width, int height, const char* comment,
                                           const std::vector<int>& samples);

// Writes size bytes as the whole file path; returns 0, or 1 after a message
// on standard error.
int WriteWholeFile(const std::string& path, const void* data, size_t size);
