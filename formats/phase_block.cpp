// Blocks of rows through a projection stage.
#include "phase_block.h"

#include <cmath>
#include <vector>

DarkSample BlockRatios(const FlatFieldPlan& plan, FrameRowBlock* block) {
  DarkSample dark_sample;
  const int width = block->width;
  std::vector<double> dark, before, after;
  for (long row = block->first_row; row < block->first_row + block->rows; ++row) {
    MeanRow(*block, plan.darks, row, &dark);
    MeanRow(*block, plan.flats_before, row, &before);
    for (int p = 0; p < width; ++p) before[p] -= dark[p];
    if (!plan.flats_after.empty()) {
      MeanRow(*block, plan.flats_after, row, &after);
      for (int p = 0; p < width; ++p) after[p] -= dark[p];
    } else {
      after = before;
    }
    for (size_t i = 0; i < plan.projections.size(); ++i) {
      const int frame = plan.projections[i];
      const double w = plan.after_weight[i];
      float* values = block->MutableRow(frame, row);
      for (int p = 0; p < width; ++p) {
        const double flat = before[p] + w * (after[p] - before[p]);
        const double counts = values[p] - dark[p];
        if (counts <= 0.0 && !dark_sample.found) dark_sample = {true, frame, row, p, counts};
        values[p] = flat > 0.0 ? static_cast<float>(counts / flat) : 1.0f;  // a dead flat: 1
      }
    }
  }
  return dark_sample;
}

Status ApplyToBlock(const FlatFieldPlan& plan, ProjectionStage* stage, long height,
                    FrameRowBlock* block) {
  ProjectionRows rows;
  rows.width = block->width;
  rows.first_row = block->first_row;
  rows.rows = block->rows;
  rows.height = height;
  for (int frame : plan.projections)
    rows.values.push_back(block->MutableRow(frame, block->first_row));
  return stage->Apply(rows, block->first_layer, block->layers);
}

void LayerFromFiltered(const FlatFieldPlan& plan, const FrameRowBlock& block, long layer,
                       LayerSinogram* sinogram) {
  const int width = block.width;
  const int rows = static_cast<int>(plan.projections.size());
  sinogram->layer = layer;
  sinogram->projections = rows;
  sinogram->width = width;
  sinogram->values.resize(static_cast<size_t>(rows) * width);
  sinogram->black_frames.clear();
  double ta1 = 0.0, ta2 = 0.0;
  for (int i = 0; i < rows; ++i) {
    const float* filtered = block.Row(plan.projections[i], layer);
    double* row = sinogram->values.data() + static_cast<size_t>(i) * width;
    double total = 0.0;
    for (int p = 0; p < width; ++p) {
      row[p] = -std::log(static_cast<double>(filtered[p]));
      total += row[p];
    }
    ta1 += total;
    ta2 += total * total;
  }
  sinogram->total_mean = ta1 / rows;
  const double variance = ta2 / rows - sinogram->total_mean * sinogram->total_mean;
  sinogram->total_spread = variance < 0.0 ? 0.0 : std::sqrt(variance);
}
