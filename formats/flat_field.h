// Flat-field correction shared by the standard-format sources: the darks
// averaged; the flats averaged, or, where flats were taken both before and
// after the projections, the mean of the flats before and the mean of the
// flats after interpolated by frame position; then every projection sample
// becomes -log((p - d) / (f - d)).
//
// Guards, as the scan folders' sinograms have them: a projection with a
// sample not above its dark is a black frame, noted and replaced by the
// mean good row (0 with no good row). A sample whose flat is not above its
// dark carries no information; it is 0 (no attenuation) rather than the
// logarithm of a negative or infinite ratio. A dead sample here and there is
// a detector's lot; flats that are not brighter than the darks over much of
// a row (a closed shutter, another scan's flats) would make the whole layer
// 0, and are refused.
#pragma once

#include <string>
#include <vector>

#include "row_block.h"
#include "source.h"
#include "status.h"

// The frames of a scan by role, as source frame numbers in the order they
// were taken (a frame's number is its position in time).
struct FrameRoles {
  std::vector<int> projections, darks, flats;
};

// Which frames make each reference and how much of the later flat each
// projection takes.
struct FlatFieldPlan {
  std::vector<int> darks;
  std::vector<int> flats_before;  // all flats when there is no later group
  std::vector<int> flats_after;   // empty: no interpolation
  std::vector<int> projections;
  std::vector<double> after_weight;  // per projection, 0 .. 1
};

// Groups the flats: before the first projection, after the last one (a flat
// taken among the projections joins the nearer end). Fails with
// kFormatBadFrames, naming `where`, when there is no dark, no flat or fewer
// than two projections.
// Mean of the frames' row `row` (a detector row the block holds) into mean,
// width samples.
void MeanRow(const FrameRowBlock& block, const std::vector<int>& frames, long row,
             std::vector<double>* mean);

Status PlanFlatField(const FrameRoles& roles, const std::string& where, FlatFieldPlan* plan);

// The most samples of a row whose flats may be no brighter than the darks:
// a tenth of the row, one at least.
int MostDullFlatSamples(int width);

// Whether the flats are brighter than the darks over the row: before and
// after are the dark-corrected flats (before and after the projections).
// Fails (kFormatBadFrames) when they are not at more than MostDullFlatSamples
// samples, naming `where` (the file) and saying how many.
Status CheckFlatRow(const std::vector<double>& before, const std::vector<double>& after, long row,
                    const std::string& where);

// CheckFlatRow for every layer the block serves.
Status CheckBlockFlats(const FlatFieldPlan& plan, const FrameRowBlock& block,
                       const std::string& where);

// The corrected sinogram of layer (which block must hold) into *sinogram:
// values, projections, width, layer, statistics of the row totals and black
// frames. Fails as CheckFlatRow does, naming `where` (the sinogram is then
// not filled).
Status CorrectLayer(const FlatFieldPlan& plan, const FrameRowBlock& block, long layer,
                    const std::string& where, LayerSinogram* sinogram);
