// Storing a reconstructed slice as the programs and the Python package store
// it: scaled to per-centimetre values, mapped onto 16 bits between its own
// extremes, with the slice comment that records how to undo the map, in a
// TIFF file that appears only whole (tiff_store.h).
//
//   SliceStore store;
//   SliceExtremes extremes;
//   Status status = store.Scale(rows, N, pixel_size, &extremes);
//   ... print the extremes ...
//   status = store.Store(name, record, extremes);
//
// One store keeps its buffers from slice to slice (they grow to the largest
// slice seen); it belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

// Result code of a buffer that cannot be allocated ("memory allocation error.").
const int kSliceStoreNoMemory = 2;

// What the slice comment records besides the 16-bit map.
struct SliceRecord {
  int projections = 0;
  float pixel_size = 1.0f;    // micrometres
  float centre = 0.0f;        // rotation centre, detector samples
  double total_mean = 0.0;    // mean of the sinogram's projection totals
  double total_spread = 0.0;  // their standard deviation
  std::string filter;         // a convolution filter other than the default, else empty
  std::string stages;         // the sinogram stages' records, tab-separated, else empty
  // Whether the file also carries the pixel size as its resolution (the
  // scan programs' files hold their fixed tags only).
  bool resolution = false;
};

// A scaled slice's extremes as ScaleSlice finds them (per centimetre).
struct SliceExtremes {
  double minimum = 0.0;
  double maximum = 0.0;
};

class SliceStore {
 public:
  // Scales the N x N slice rows to per-centimetre values (ScaleSlice) into
  // the store's buffer and gives their extremes.
  Status Scale(const double* const* rows, int N, float pixel_size, SliceExtremes* extremes);
  // Takes width x height per-centimetre values as they stand (their extremes
  // found as ScaleSlice finds them) instead of scaling slice rows.
  Status Take(const double* values, int width, int height, SliceExtremes* extremes);

  // The scaled values of the last Scale or Take, row after row.
  const double* scaled() const { return scaled_.data(); }

  // Maps the scaled values onto 16 bits between the extremes and writes the
  // TIFF file name with the slice comment (WriteTiffFile's failures). The
  // comment written is kept in comment().
  Status Store(const std::string& name, const SliceRecord& record, const SliceExtremes& extremes);
  const std::string& comment() const { return comment_; }

 private:
  Status Reserve(size_t count);

  int width_ = 0, height_ = 0;
  std::vector<double> scaled_;
  std::vector<uint16_t> plane16_;
  std::string comment_;
};
