// Full-turn scans with the rotation axis off the detector's middle (half
// acquisition): each ray through the sample is seen once, by the first half
// of the turn or, mirrored, by the second. The two half turns are stitched
// into one half-turn sinogram about twice as wide.
//
// Geometry: the projection at theta + 180 degrees, mirrored about the centre
// c, is the projection at theta: its sample x lies where sample 2c - x of the
// opposed one does. The stitched row spans the detector's samples x0 .. x1
// (integers, x0 <= 0, x1 >= N - 1): the detector's own samples where it saw
// them, the opposed projection's (interpolated onto the same grid, the centre
// never rounded) where only that one did, and across the overlap both,
// weighted linearly so that the weights sum to one. The stitched centre is
// c - x0.
#pragma once

#include <vector>

#include "status.h"

// Code of a refused call: a bad argument (the message says which).
const int kHalfTurnsRefused = 1;

// Degrees by which a full turn's angles may fall short of 360 beyond their
// own step: a scan that stops a degree early, or angles jittered by the stage.
const double kFullTurnShortfall = 2.0;

// Whether the angles (degrees, one per projection) cover a full turn: at
// least four projections spread over 360 degrees, within one and a half
// mean steps or within one step and kFullTurnShortfall, whichever is wider.
bool IsFullTurn(const std::vector<double>& degrees);

// The first half turn's projections and, for each, the opposed projection
// half a turn later, interpolated in angle between the two around it.
struct HalfTurnPairs {
  std::vector<int> first;          // projections of the first half turn, in order
  std::vector<int> opposed_below;  // for each: the opposed projection at or before +180
  std::vector<int> opposed_above;  // and at or after it
  std::vector<double> weight;      // weight of opposed_above (0 .. 1)
  std::vector<double> degrees;     // the first half turn's angles, as given
};

// Pairs the projections of a full turn. Refuses angles that are not a full
// turn (IsFullTurn) or that are not finite, and a gap around an opposed angle
// of more than three mean steps and more than one step and kFullTurnShortfall.
Status PairHalfTurns(const std::vector<double>& degrees, HalfTurnPairs* pairs);

// Where the axis lies and how much of the detector both half turns see.
struct HalfTurnOverlap {
  int side = 0;          // +1: axis right of the middle, -1: left of it
  double overlap = 0.0;  // samples seen by both half turns: N - |2c - (N - 1)|
  double centre = 0.0;   // samples from the detector's first
  // 0 (no structure to match, noise, or the best at an end of the shifts
  // tried) .. 1 (a clear match): MirrorConfidence (sinogram_centre.h).
  double confidence = 0.0;
};

// Finds the centre anywhere on the detector (an overlap of at least
// max(8, N / 32) samples, and N >= 16): every pair of opposed projections (at
// most 32, spread over the turn) is correlated, the opposed one mirrored,
// over the samples both cover; the mismatch (squared difference over the
// samples' spread) is least at twice the centre, tried at every half sample
// and refined to a fraction of one by a parabola. A value that is not finite
// counts as 0. sinogram: projections x width, row-major.
Status FindHalfTurnOverlap(const double* sinogram, int projections, int width,
                           const HalfTurnPairs& pairs, HalfTurnOverlap* found);

// The stitched row's span for centres from lowest to highest (a line of
// centres over a stack): x0 .. x0 + width - 1 in the detector's samples.
struct StitchedSpan {
  long x0 = 0;
  int width = 0;
};
// Refuses centres that are not finite or further than 1e6 from the detector.
Status StitchedSpanFor(int detector_width, double lowest, double highest, StitchedSpan* span);

// Stitches a full-turn sinogram (projections x detector_width) with the axis
// at centre into out (pairs.first.size() x span.width). A sample neither half
// turn saw (span wider than this centre's own) takes the nearest one seen. A
// value that is not finite is left out of a blend; where nothing finite
// remains the result is NaN (not loaded by the engine).
void StitchHalfTurns(const double* sinogram, int detector_width, double centre,
                     const HalfTurnPairs& pairs, const StitchedSpan& span, double* out);
