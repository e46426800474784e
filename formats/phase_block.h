// A block of rows through a projection stage (phase retrieval), read
// projection by projection: for each projection the rows of its tile's
// window (the tile and its margins) are read, turned into corrected
// intensities, filtered by the stage, and only the layers the block serves
// are kept. So a block holds projections x layers x width floats, whatever
// the margins; the stage's workspaces and one window a worker come on top.
//
// Samples at or below their dark (a dead or cold pixel, a black frame) have
// no logarithm to filter: they are raised to a floor of kRatioFloor of their
// open beam, counted, and the projection is reported for the layer as a
// black frame is. A sample that is not a finite number is refused.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "flat_field.h"
#include "format_status.h"
#include "projection_stage.h"
#include "source.h"
#include "status.h"

// The corrected intensity a sample at or below its dark is raised to.
const float kRatioFloor = 1e-3f;

// How every projection's open beam is made: the dark is the mean of darks;
// each reference the mean of its frames less the dark; projection i's open
// beam is references[first[i]] + weight[i] x (references[second[i]] -
// references[first[i]]).
struct RatioPlan {
  std::vector<int> darks;
  std::vector<std::vector<int>> references;
  std::vector<int> projections;  // frame numbers
  std::vector<int> first, second;
  std::vector<double> weight;
};

// The plan of a flat field: the flats before (and after) as the references.
RatioPlan RatiosOfFlatField(const FlatFieldPlan& plan);

// Reads rows first_row .. first_row + rows - 1 of frames first_frame ..
// first_frame + frames - 1 as floats into values (frame after frame).
using FrameRowsReader =
    std::function<Status(int first_frame, int frames, long first_row, long rows, float* values)>;

struct PhaseBlock {
  long first_layer = 0, layers = 0;
  int width = 0;
  std::vector<float> values;  // projections x layers x width: filtered intensities
  std::vector<int> floored;   // projections x layers: samples raised to the floor, by layer
  long floored_samples = 0;   // in the whole windows filtered for the block
  bool Serves(long layer) const { return layer >= first_layer && layer < first_layer + layers; }
  const float* Row(size_t projection, long layer) const {
    return values.data() +
           (projection * static_cast<size_t>(layers) + static_cast<size_t>(layer - first_layer)) *
               static_cast<size_t>(width);
  }
};

// The detector and the bound a block is planned within.
struct PhaseBlockShape {
  int width = 0;
  long height = 0;
  size_t bytes = 0;      // the memory bound of the block, workspaces included
  long last_layer = -1;  // the last layer the job asks for (negative: the last row)
};

// What phase retrieval on blocks of a detector takes at most, in bytes:
// the block, the stage's workspaces, a window a worker and the references'
// windows, within shape.bytes where the bound allows (a block serves at
// least one layer).
size_t PhaseBlockBytes(const ProjectionStage& stage, int projections, int references,
                       const PhaseBlockShape& shape);

// Reads the block that serves layer (and the layers after it, as the bound
// allows) through stage. Fails with the reader's status, with
// kFormatBadFrames naming the frame (frame_name), row and column of a sample
// that is not a finite number, with kFormatNoMemory, or with the stage's
// status.
Status ReadPhaseBlock(const RatioPlan& plan, ProjectionStage* stage, const FrameRowsReader& read,
                      const std::function<std::string(int)>& frame_name,
                      const PhaseBlockShape& shape, long layer, PhaseBlock* block);

// The sinogram of layer from a filtered block: -log of every value, with the
// statistics of the row totals; the projections with a sample raised to the
// floor in the layer are its black frames.
void LayerFromPhaseBlock(const RatioPlan& plan, const PhaseBlock& block, long layer,
                         LayerSinogram* sinogram);
