#include "sweep_sheet.h"

void SweepSheet::Add(double centre, const double* values, int N) {
  SweepSlice slice;
  slice.centre = centre;
  slice.width = N;
  slice.values.assign(values, values + static_cast<size_t>(N) * N);
  slices_.push_back(std::move(slice));
}

Status SweepSheet::Write(const std::string& path, int sharpest) const {
  return WriteContactSheet(path, slices_, sharpest);
}
