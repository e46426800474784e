/*
 * Keeps one tile for each slice added without failure, in order, and writes them all as one sheet;
 * sharpest counts only the tiles kept.
 */
#include "sweep_sheet.h"

#include <utility>

Status SweepSheet::Add(double centre, const double* values, int N) {
  SweepTile tile;
  Status status = MakeSweepTile(centre, values, N, &tile);
  if (status.ok()) tiles_.push_back(std::move(tile));
  return status;
}

Status SweepSheet::Write(const std::string& path, int sharpest) const {
  return WriteContactSheet(path, tiles_, sharpest);
}
