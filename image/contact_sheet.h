// A contact sheet of slices reconstructed at several rotation centres: one
// picture with every slice side by side on one grey scale, its centre written
// under it and the sharpest (least total variation, slice_sharpness.h) framed
// and starred, for a person to look at and pick the centre.
#pragma once

#include <string>
#include <vector>

#include "status.h"

// One slice of the sweep: N x N values, row-major, and its centre.
struct SweepSlice {
  double centre = 0.0;
  int width = 0;
  std::vector<double> values;
};

// The radius over which slices of the sweep are compared: 0.45 of the
// narrowest one's width, so that slices of different widths (stitched at
// different centres) are measured over the same circle about the axis.
double SweepRadius(const std::vector<SweepSlice>& slices);

// Index of the sharpest slice (least SliceVariation within SweepRadius); -1
// when there is none. Slices without a finite variation never win.
int SharpestSlice(const std::vector<SweepSlice>& slices);

// The sheet as RGB pixels (3 bytes each, rows top first): tiles of at most
// tile pixels a side (slices larger are shrunk by averaging), ceil(sqrt(n))
// to a row, the label under each. Values are mapped from the 0.5th to the
// 99.5th percentile of all finite values; non-finite values are black.
// Refuses no slices, a slice whose values are not width x width, or a tile
// below 16.
Status RenderContactSheet(const std::vector<SweepSlice>& slices, int sharpest, int tile,
                          int* width, int* height, std::vector<unsigned char>* rgb);

// Renders the sheet and writes it as a PNG file at path.
Status WriteContactSheet(const std::string& path, const std::vector<SweepSlice>& slices,
                         int sharpest, int tile = 192);
