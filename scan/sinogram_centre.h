// Rotation-centre search on a plain sinogram with its projection angles, and
// the centres of a stack from two searched layers.
//
// A projection at theta + 180 degrees is the one at theta mirrored about the
// rotation centre. The search pairs projections that lie nearest to half a
// turn apart (the pairs within a quarter of the mean step of the best one, at
// most 8 spread over them: pairs all round a whole-turn scan, the two ends of
// a half-turn one), mirrors the second of each pair and finds the centre at
// which it matches the first best: the squared difference over the samples
// both cover relative to their spread, summed over the pairs, tried at every
// half sample of the middle half of the row, then refined to a fraction of a sample by the
// vertex of the parabola through the best point and its two neighbours (an
// exact mirror, a match of 0 between two worse ones, keeps its point).
#pragma once

#include <vector>

#include "status.h"

// Code of a refused search: a bad argument (the message says which).
const int kSinogramCentreRefused = 1;

// The centre, in samples from the row's first sample, of a sinogram of
// `projections` rows of `width` samples (row-major). degrees holds one angle
// per projection, or none for the uniform half-turn (projection m at
// 180 m / projections degrees). Refuses a sinogram narrower than 4 samples,
// fewer than 2 projections, a count of angles other than the projections',
// a value or angle that is not finite, and angles with no two projections
// within 10 degrees of half a turn apart; *centre is then unchanged.
// The match at a centre is the summed squared difference of the rows over
// their summed spread about their means, over the samples both cover; a
// centre whose compared samples hold less than a quarter of the rows' total
// variation (empty field matched with empty field) is not a candidate.
// confidence, when given, receives MirrorConfidence of the best match (0 when
// no centre is a candidate, and when the best lies at an end of the middle
// half: the axis may lie beyond it).
Status FindSinogramCentre(const double* sinogram, int projections, int width,
                          const std::vector<double>& degrees, double* centre,
                          double* confidence = nullptr);

// How clearly a mirror search's best match stands out, 0 .. 1: its depth
// below the median of the matches tried (1 - best / median), less the depth
// that rows of independent noise reach by chance (their matches scatter by
// 1 / sqrt(compared) about the median; the least of `tries` lies at most
// sqrt(2 ln tries) + 2 such spreads below it), rescaled so that an exact
// mirror gives 1. compared: the differences summed at the best match. Pure
// noise gives 0; a clear structure close to 1 - best / median.
double MirrorConfidence(double best, double median, double compared, size_t tries);

// The rotation centre as a straight line through the stack's layers, from the
// centres found at two of them.
struct SearchedCentreLine {
  double slope = 0.0;    // samples per layer
  double centre0 = 0.0;  // at layer 0
};

// The line through (layer_a, centre_a) and (layer_b, centre_b). Refuses
// (kSinogramCentreRefused) two equal layers or values that are not finite.
Status CentreLineThrough(double layer_a, double centre_a, double layer_b, double centre_b,
                         SearchedCentreLine* line);

// The centre at a layer.
double CentreAtLayer(const SearchedCentreLine& line, double layer);
