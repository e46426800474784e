// A contact sheet of slices reconstructed at several rotation centres: one
// picture with every slice side by side on one grey scale, its centre written
// under it and the sharpest framed and starred, for a person to look at and
// pick the centre. A sweep keeps only a thumbnail of each slice (a tile), so
// that what it holds grows with its centres by a tile each, never by a slice.
#pragma once

#include <string>
#include <vector>

#include "status.h"

// The largest side of a tile, in pixels, unless the caller asks otherwise.
const int kSheetTile = 192;

// One slice of the sweep as its tile: at most kSheetTile pixels a side, each
// the mean of the finite slice values it covers (NaN where none is).
struct SweepTile {
  double centre = 0.0;
  int width = 0;  // of the slice
  int side = 0;   // of the tile: min(tile, width)
  std::vector<float> values;  // side x side, row-major
};

// The tile of the N x N slice values (row-major) reconstructed at centre.
// Refuses (a bad argument) a slice or a tile side below 1.
Status MakeSweepTile(double centre, const double* values, int N, SweepTile* made,
                     int tile = kSheetTile);

// Index of the sharpest of a sweep's figures (the lowest finite one; lower is
// sharper); -1 when there is none.
int SharpestOf(const std::vector<double>& figures);

// The sheet as RGB pixels (3 bytes each, rows top first): cells of
// min(tile, widest slice) pixels a side (a tile of a narrower slice is
// enlarged to fill its cell), ceil(sqrt(n)) to a row, the label under each.
// Values are mapped from the 0.5th to the 99.5th percentile of all finite
// tile values; non-finite values are black. Refuses no tiles, a tile whose
// values are not side x side, or a tile below 16.
Status RenderContactSheet(const std::vector<SweepTile>& tiles, int sharpest, int tile,
                          int* width, int* height, std::vector<unsigned char>* rgb);

// Renders the sheet and writes it as a PNG file at path.
Status WriteContactSheet(const std::string& path, const std::vector<SweepTile>& tiles,
                         int sharpest, int tile = kSheetTile);
