// Flat-field correction of one layer from a block of rows.
#include "flat_field.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "format_status.h"

namespace {

// Divides by the count; every caller passes a non-empty group. Example: frames 0, 1 and 2 give
// 1.0.
double MeanPosition(const std::vector<int>& frames) {
  double sum = 0.0;
  for (int f : frames) sum += f;
  return sum / static_cast<double>(frames.size());
}

}  // namespace

// Resets mean to width zeros, sums each frame's row, then divides by the frame count. The caller
// keeps frames non-empty and the row within the block.
void MeanRow(const FrameRowBlock& block, const std::vector<int>& frames, long row,
             std::vector<double>* mean) {
  mean->assign(static_cast<size_t>(block.width), 0.0);
  for (int f : frames) {
    const float* values = block.Row(f, row);
    for (int p = 0; p < block.width; ++p) (*mean)[p] += values[p];
  }
  for (double& v : *mean) v /= static_cast<double>(frames.size());
}

// The plan is reset first, so a failure leaves it empty.
Status PlanFlatField(const FrameRoles& roles, const std::string& where, FlatFieldPlan* plan) {
  *plan = FlatFieldPlan();
  if (roles.darks.empty())
    return FailErr(Failure::kBadInput, kFormatBadFrames, "%s: no dark frames\n", where.c_str());
  if (roles.flats.empty())
    return FailErr(Failure::kBadInput, kFormatBadFrames, "%s: no flat frames\n", where.c_str());
  if (roles.projections.size() < 2)
    return FailErr(Failure::kBadInput, kFormatBadFrames,
                   "%s: %d projection(s); at least two are needed\n", where.c_str(),
                   static_cast<int>(roles.projections.size()));
  plan->darks = roles.darks;
  plan->projections = roles.projections;

  // Takes the smallest and largest projection numbers by scanning rather than by trusting front
  // and back.
  int first = roles.projections.front(), last = roles.projections.front();
  for (int p : roles.projections) {
    if (p < first) first = p;
    if (p > last) last = p;
  }
  // Compared as long so the differences cannot overflow int. A tie goes to the later group: with
  // projections 10 to 100, flat 55 gives 45 < 45, which is false, so it goes after.
  for (int f : roles.flats) {
    // Nearer the first projection than the last: the earlier group.
    const bool before = static_cast<long>(f) - first < static_cast<long>(last) - f;
    (before ? plan->flats_before : plan->flats_after).push_back(f);
  }
  // When every flat came after, they become the only group and flats_after is left empty, so no
  // interpolation is done.
  if (plan->flats_before.empty()) plan->flats_before.swap(plan->flats_after);

  plan->after_weight.assign(roles.projections.size(), 0.0);
  // Without a later group every weight stays 0, so each projection uses the flats before. Example:
  // flats 0 and 1 (t1 0.5), flats 102 and 103 (t2 102.5), projection 51.5 gives w 0.5. Projections
  // outside the span are clamped to 0 or 1.
  if (!plan->flats_after.empty()) {
    const double t1 = MeanPosition(plan->flats_before), t2 = MeanPosition(plan->flats_after);
    for (size_t i = 0; i < roles.projections.size(); ++i) {
      double w = (roles.projections[i] - t1) / (t2 - t1);
      plan->after_weight[i] = w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w);
    }
  }
  return Status();
}

namespace {

// The dark row and the dark-corrected flats before and after (the same when
// there is no later group) of row.
void References(const FlatFieldPlan& plan, const FrameRowBlock& block, long row,
                std::vector<double>* dark, std::vector<double>* before, std::vector<double>* after) {
  // Each flat mean has the dark mean subtracted per sample. A single group is copied into after,
  // so the interpolation in CorrectLayer returns before unchanged.
  const int width = block.width;
  MeanRow(block, plan.darks, row, dark);
  MeanRow(block, plan.flats_before, row, before);
  for (int p = 0; p < width; ++p) (*before)[p] -= (*dark)[p];
  if (!plan.flats_after.empty()) {
    MeanRow(block, plan.flats_after, row, after);
    for (int p = 0; p < width; ++p) (*after)[p] -= (*dark)[p];
  } else {
    *after = *before;
  }
}

}  // namespace

// Width 2048 allows 204 dull samples; width 5 gives 5/10 = 0, raised to 1.
int MostDullFlatSamples(int width) { return std::max(1, width / 10); }

Status CheckFlatRow(const std::vector<double>& before, const std::vector<double>& after, long row,
                    const std::string& where) {
  const int width = static_cast<int>(before.size());
  int dull = 0;
  // A sample is dull when either dark-corrected flat is not above 0; a NaN also fails the
  // comparison and counts as dull.
  for (int p = 0; p < width; ++p) dull += before[p] > 0.0 && after[p] > 0.0 ? 0 : 1;
  // Width 2048: 204 dull samples pass, 205 fail.
  if (dull <= MostDullFlatSamples(width)) return Status();
  return FailErr(Failure::kBadInput, kFormatBadFrames,
                 "%s: row %ld: the flats are not brighter than the darks at %d of its %d samples "
                 "(a closed shutter, or the flats of another scan?); its layer would be 0 "
                 "throughout\n",
                 where.c_str(), row, dull, width);
}

Status CheckBlockFlats(const FlatFieldPlan& plan, const FrameRowBlock& block,
                       const std::string& where) {
  std::vector<double> dark, before, after;
  // Checks the rows first_layer to first_layer + layers - 1 and stops at the first failing row.
  for (long row = block.first_layer; row < block.first_layer + block.layers; ++row) {
    References(plan, block, row, &dark, &before, &after);
    Status status = CheckFlatRow(before, after, row, where);
    if (!status.ok()) return status;
  }
  return Status();
}

Status CorrectLayer(const FlatFieldPlan& plan, const FrameRowBlock& block, long layer,
                    const std::string& where, LayerSinogram* sinogram) {
  const int width = block.width;
  const int rows = static_cast<int>(plan.projections.size());

  // Dark and the dark-corrected flats before and after.
  std::vector<double> dark, before, after;
  References(plan, block, layer, &dark, &before, &after);
  // The check comes before any field of sinogram is written, so a refused layer leaves it
  // untouched.
  Status status = CheckFlatRow(before, after, layer, where);
  if (!status.ok()) return status;

  sinogram->layer = layer;
  sinogram->projections = rows;
  sinogram->width = width;
  sinogram->values.resize(static_cast<size_t>(rows) * width);
  sinogram->black_frames.clear();

  std::vector<double> colsum(static_cast<size_t>(width), 0.0);
  std::vector<char> black(static_cast<size_t>(rows), 0);
  int good = 0;
  double ta1 = 0.0, ta2 = 0.0;
  for (int i = 0; i < rows; ++i) {
    const float* projection = block.Row(plan.projections[i], layer);
    const double w = plan.after_weight[i];
    double* row = sinogram->values.data() + static_cast<size_t>(i) * width;
    int is_black = 0;
    for (int p = 0; p < width; ++p) {
      // Linear interpolation: w 0 is the flat before, w 1 the flat after.
      const double flat = before[p] + w * (after[p] - before[p]);
      const double counts = projection[p] - dark[p];
      // One sample at or below its dark marks the whole projection black.
      is_black |= counts <= 0.0;
      // Stored as flat over counts, the inverse ratio, so its log below is already -log((p - d) /
      // (f - d)). Example: flat 1000, counts 250 gives 4 and log 4 ≈ 1.386.
      row[p] = flat > 0.0 ? flat / counts : 1.0;  // a dead flat sample: log 1 = 0
    }
    // Black rows keep their raw ratios for now and stay out of colsum, good and the totals.
    if (is_black) {
      black[i] = 1;
      sinogram->black_frames.push_back(plan.projections[i]);
      continue;
    }
    double total = 0.0;
    for (int p = 0; p < width; ++p) {
      row[p] = std::log(row[p]);
      total += row[p];
      colsum[p] += row[p];
    }
    ++good;
    ta1 += total;
    ta2 += total * total;
  }

  // Black rows become the mean good row; with no good row they are 0.
  for (int i = 0; i < rows; ++i) {
    if (!black[i]) continue;
    double* row = sinogram->values.data() + static_cast<size_t>(i) * width;
    // colsum / good is the per-sample mean of the good rows' logarithms.
    for (int p = 0; p < width; ++p) row[p] = good > 0 ? colsum[p] / good : 0.0;
  }

  // Statistics over all rows, as the scan folders' sinograms have them; a
  // variance below 0 can only be rounding.
  sinogram->total_mean = ta1 / rows;
  // ta1 and ta2 sum only good rows but divide by every row, so black rows enter the mean and
  // variance as totals of 0.
  const double variance = ta2 / rows - sinogram->total_mean * sinogram->total_mean;
  sinogram->total_spread = variance < 0.0 ? 0.0 : std::sqrt(variance);
  return Status();
}
