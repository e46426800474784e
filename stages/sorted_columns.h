// A sinogram with every detector column sorted along the angles, and the way
// back: the step that the sorting-based stripe filters share.
#pragma once

#include <vector>

struct SortedColumns {
  int projections = 0, width = 0;
  // projections x width, row-major: column j's samples in ascending order
  // (SampleBefore; equal samples in the order of their projections), so that
  // row r holds every column's r-th smallest sample.
  std::vector<double> values;
  // The projection each sorted sample came from, in the same layout.
  std::vector<int> rows;
};

// Sorts every column of the projections x width sinogram (row-major) into
// *sorted, in parallel over columns.
void SortColumns(const double* sinogram, int projections, int width, SortedColumns* sorted);

// Puts the samples of ranked (laid out like sorted.values) back where the
// sorted samples came from: sinogram[sorted.rows[r, j], j] = ranked[r, j],
// for the columns whose entry in only_columns is true (every column when
// only_columns is null).
void UnsortColumns(const SortedColumns& sorted, const double* ranked, double* sinogram,
                   const std::vector<char>* only_columns = nullptr);
