// centresweep's contact sheet: the slices of the sweep side by side in one
// PNG picture, each centre written under its slice, the sharpest framed
// (image/contact_sheet.h). Only a thumbnail of each slice is kept.
#pragma once

#include <string>
#include <vector>

#include "contact_sheet.h"
#include "status.h"

class SweepSheet {
 public:
  // Keeps the tile of the N x N values (row after row) of the slice at centre.
  Status Add(double centre, const double* values, int N);
  // Writes the sheet to path with slice `sharpest` (in the order added) marked.
  Status Write(const std::string& path, int sharpest) const;

 private:
  std::vector<SweepTile> tiles_;
};
