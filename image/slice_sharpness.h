// How sharp a slice is: the measures by which a sweep over rotation centres
// picks the best one, and the region every centre of a sweep sees whole.
#pragma once

// The mean total variation of a row-major N x N slice inside the circle of
// the given radius about the slice's centre: |v(x+1, y) - v(x, y)| +
// |v(x, y+1) - v(x, y)| summed over the pixels whose right and lower
// neighbours lie in the circle too, divided by their number. Lower is
// sharper. 0 when no pixel qualifies (radius below 1).
double SliceVariation(const double* slice, int N, double radius);

// The share of the slice's absolute values inside the circle of the given
// radius about its centre that is negative: the sum of -v over the negative
// pixels over the sum of |v|, 0 .. 1. Attenuation is never negative; a
// wrong centre draws every edge as arcs of both signs, so the share grows
// with the centre's error, near the right centre and far from it alike
// (where the total variation falls again as the slice blurs). Lower is
// sharper. NaN when the circle holds no pixel or only zeros; non-finite
// pixels are left out.
double NegativeShare(const double* slice, int N, double radius);

// The radius about the axis inside which a slice reconstructed at centre
// (detector samples, of detector_width) has every projection: the distance
// to the detector's nearer end, or with the two half turns of a full turn
// stitched, to its farther end.
double WholeViewRadius(int detector_width, double centre, bool stitched);
