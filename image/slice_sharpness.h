// How sharp a slice is: the measure by which a sweep over rotation centres
// picks the best one. A wrong centre smears every edge into a pair of arcs,
// which raises the slice's total variation.
#pragma once

// The mean total variation of a row-major N x N slice inside the circle of
// the given radius about the slice's centre: |v(x+1, y) - v(x, y)| +
// |v(x, y+1) - v(x, y)| summed over the pixels whose right and lower
// neighbours lie in the circle too, divided by their number. Lower is
// sharper. 0 when no pixel qualifies (radius below 1).
double SliceVariation(const double* slice, int N, double radius);
