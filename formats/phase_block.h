// A block of rows through a projection stage (phase retrieval): the
// projections' rows turned into corrected intensities in place, filtered by
// the stage, and each layer's sinogram made from the filtered rows by the
// logarithm. The darks and flats are those of flat_field.h; a sample not
// above its dark, which a plain correction would mark as a black frame, is
// refused here (its ratio has no logarithm to filter).
#pragma once

#include <string>

#include "flat_field.h"
#include "format_status.h"
#include "projection_stage.h"
#include "row_block.h"
#include "source.h"
#include "status.h"

// Corrects the projections of block (as it was read) to ratios and applies
// stage to the layers it serves. Fails with kFormatBadFrames naming the
// frame (by frame_name(frame)), row and column of a sample not above its
// dark, or with the stage's status.
template <typename FrameNamer>
Status FilterBlock(const FlatFieldPlan& plan, ProjectionStage* stage, long height,
                   FrameRowBlock* block, const FrameNamer& frame_name);

// The sinogram of layer from a filtered block: -log of every value, with the
// statistics of the row totals (no black frames).
void LayerFromFiltered(const FlatFieldPlan& plan, const FrameRowBlock& block, long layer,
                       LayerSinogram* sinogram);

// Where a sample not above its dark was found.
struct DarkSample {
  bool found = false;
  int frame = 0;
  long row = 0;
  int column = 0;
  double counts = 0.0;  // above the dark
};

// The correction to ratios alone (what FilterBlock does first).
DarkSample BlockRatios(const FlatFieldPlan& plan, FrameRowBlock* block);

Status ApplyToBlock(const FlatFieldPlan& plan, ProjectionStage* stage, long height,
                    FrameRowBlock* block);

template <typename FrameNamer>
Status FilterBlock(const FlatFieldPlan& plan, ProjectionStage* stage, long height,
                   FrameRowBlock* block, const FrameNamer& frame_name) {
  Status flats = CheckBlockFlats(plan, *block, frame_name(plan.flats_before.front()));
  if (!flats.ok()) return flats;
  const DarkSample dark = BlockRatios(plan, block);
  if (dark.found)
    return FailErr(kFormatBadFrames, "%s: row %ld, column %d is %g counts above its dark; phase retrieval "
                        "needs every projection sample above its dark\n",
                   frame_name(dark.frame).c_str(), dark.row, dark.column, dark.counts);
  return ApplyToBlock(plan, stage, height, block);
}
