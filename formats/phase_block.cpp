// Blocks of rows through a projection stage, read projection by projection.
#include "phase_block.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <omp.h>

#include "row_block.h"

namespace {

// Compared in ReadPhaseBlock with projections x window samples. For example, 100 projections of a
// 50-row window 2048 wide give 10,240,000 samples, above 1 << 20, so threads are started.
const double kParallelSamples = 1 << 20;  // window samples of a block below which one thread works

// The windows of the dark and of every reference, and the projections'
// windows of one batch, for one tile.
struct Windows {
  // The mean of the dark frames over the window, window_rows x width doubles.
  std::vector<double> dark;
  // Each reference's mean over the window, less the dark, in the dark's layout.
  std::vector<std::vector<double>> references;
  std::vector<float> batch;  // workers x window rows x width
};

// The length of every window buffer here: one sample per row and column of the tile plus its
// margins.
size_t WindowSamples(const TiledExtent& t, int width) {
  return static_cast<size_t>(t.window_rows) * static_cast<size_t>(width);
}

// The bytes besides the block: the stage's workspaces, a window a worker
// and the references' windows (with the dark's).
size_t FixedBytes(const ProjectionStage& stage, int references, long window_rows, int width,
                  long height) {
  const size_t window = static_cast<size_t>(window_rows) * static_cast<size_t>(width);
  // A stage reporting no workers is still counted as one, since one thread always runs.
  const size_t workers = static_cast<size_t>(std::max(1, stage.workers()));
  // references + 1 makes room for the dark's window next to the references'. Those windows are
  // doubles; each worker's window is floats.
  return workers * (stage.WorkspaceBytes(width, height) + window * sizeof(float)) +
         static_cast<size_t>(references + 1) * window * sizeof(double);
}

long LongestWindow(const ProjectionStage& stage, long height) {
  // A tile plus a margin either side, cut to the detector. It is used for every block so that the
  // fixed bytes do not depend on where the tile lies. For example, height 2048, tile 256 and
  // margin 32 give 320 rows.
  return std::min(height, stage.tile_rows(height) + 2 * stage.margin());
}

// The mean of frames' window rows into mean, reading each frame into scratch.
Status MeanWindow(const FrameRowsReader& read, const std::vector<int>& frames,
                  const TiledExtent& t, size_t samples, float* scratch, std::vector<double>* mean) {
  // Sums in double so that many frames lose no precision before the division.
  mean->assign(samples, 0.0);
  for (int f : frames) {
    // One frame at a time through scratch, which must hold samples floats. ReadPhaseBlock passes
    // the first worker's window, which is free before the workers start.
    Status status = read(f, 1, t.window_first, t.window_rows, scratch);
    if (!status.ok()) return status;
    for (size_t k = 0; k < samples; ++k) (*mean)[k] += scratch[k];
  }
  for (double& v : *mean) v /= static_cast<double>(frames.size());
  return Status();
}

// Finds the first sample of a window that is not a finite number.
bool NotFinite(const float* values, size_t samples, size_t* at) {
  // Stops at the first such sample. at is its offset in the window, which the caller splits into
  // row and column.
  for (size_t k = 0; k < samples; ++k)
    if (!std::isfinite(values[k])) {
      *at = k;
      return true;
    }
  return false;
}

}  // namespace

RatioPlan RatiosOfFlatField(const FlatFieldPlan& plan) {
  RatioPlan r;
  r.darks = plan.darks;
  // references[0] is the flats before, and references[1] the flats after when there are any.
  r.references.push_back(plan.flats_before);
  if (!plan.flats_after.empty()) r.references.push_back(plan.flats_after);
  r.projections = plan.projections;
  r.first.assign(plan.projections.size(), 0);
  // With no flats after, second is 0 like first, so the open beam is a + w x (a - a) = a whatever
  // the weight.
  r.second.assign(plan.projections.size(), plan.flats_after.empty() ? 0 : 1);
  r.weight = plan.after_weight;
  // One weight per projection. Weights that after_weight lacks are 0, which gives the flats before
  // alone.
  r.weight.resize(plan.projections.size(), 0.0);
  return r;
}

size_t PhaseBlockBytes(const ProjectionStage& stage, int projections, int references,
                       const PhaseBlockShape& shape) {
  const long window = LongestWindow(stage, shape.height);
  // The same fixed bytes ReadPhaseBlock plans with, so the bound reported is the one the read
  // keeps.
  const size_t fixed = FixedBytes(stage, references, window, shape.width, shape.height);
  const size_t row = static_cast<size_t>(projections) * static_cast<size_t>(shape.width) * sizeof(float);
  const size_t room = shape.bytes > fixed ? shape.bytes - fixed : 0;
  // For example, 1000 projections 2048 wide make a row of 8,192,000 bytes, and 100,000,000 bytes
  // of room fit 12 layers. A zero-sized row gives one layer.
  long layers = row > 0 ? static_cast<long>(std::min<size_t>(room / row, shape.height)) : 1;
  // At least one layer, even when fixed alone exceeds shape.bytes, and at most a tile, the most
  // one block can serve.
  layers = std::max(1L, std::min(layers, stage.tile_rows(shape.height)));
  return fixed + static_cast<size_t>(layers) * row;
}

Status ReadPhaseBlock(const RatioPlan& plan, ProjectionStage* stage, const FrameRowsReader& read,
                      const std::function<std::string(int)>& frame_name,
                      const PhaseBlockShape& shape, long layer, PhaseBlock* block) {
  const int width = shape.width;
  const long height = shape.height;
  const size_t count = plan.projections.size();
  const int references = static_cast<int>(plan.references.size());
  // Planned with the longest window, not this tile's, so that it matches PhaseBlockBytes.
  const size_t fixed =
      FixedBytes(*stage, references, LongestWindow(*stage, height), width, height);
  // The block stays inside the tile of layer, so one window read per projection serves all of its
  // layers.
  const TiledExtent t =
      PlanTiledBlock(layer, height, static_cast<int>(count), width, stage->tile_rows(height),
                     stage->margin(), shape.bytes, fixed, shape.last_layer);
  const long layers = t.block.layers;
  const size_t samples = WindowSamples(t, width);
  const size_t workers = static_cast<size_t>(std::max(1, stage->workers()));
  // Until every projection is filtered, the block serves no layer, so a failure never leaves
  // half-written values served.
  block->layers = 0;
  Windows w;
  try {
    const size_t held = count * static_cast<size_t>(layers) * static_cast<size_t>(width);
    // Keeps memory that is large enough. Otherwise it is freed before the larger buffer is made,
    // so both are never held at once.
    if (block->values.capacity() < held) std::vector<float>().swap(block->values);
    block->values.resize(held);
    // One count per projection and served layer of the samples raised to the floor.
    block->floored.assign(count * static_cast<size_t>(layers), 0);
    // One window for each worker. A thread's number selects its window, and no more threads run
    // than there are workers.
    w.batch.resize(workers * samples);
  } catch (const std::bad_alloc&) {
    std::vector<float>().swap(block->values);
    return FailErr(Failure::kNoMemory, kFormatNoMemory,
                   "no memory for %ld rows of %zu projections\n", t.window_rows, count);
  }
  block->first_layer = layer;
  block->width = width;
  block->floored_samples = 0;

  // The dark and the references over the window.
  auto fail = [&](const Status& status) {
    block->layers = 0;
    return status;
  };
  try {
    // The dark is read first because each reference's mean subtracts it.
    Status status = MeanWindow(read, plan.darks, t, samples, w.batch.data(), &w.dark);
    for (int r = 0; r < references && status.ok(); ++r) {
      w.references.emplace_back();
      status = MeanWindow(read, plan.references[r], t, samples, w.batch.data(), &w.references.back());
      if (status.ok())
        for (size_t k = 0; k < samples; ++k) w.references.back()[k] -= w.dark[k];
    }
    // Flats no brighter than the darks (a closed shutter) are refused for
    // the layers served, as the plain correction refuses them.
    for (long row = layer; row < layer + layers && status.ok(); ++row) {
      // The offset of the served row within the window, which starts at window_first.
      const size_t at = static_cast<size_t>(row - t.window_first) * static_cast<size_t>(width);
      const std::vector<double> before(w.references.front().begin() + at,
                                       w.references.front().begin() + at + width);
      const std::vector<double> after(w.references.back().begin() + at,
                                      w.references.back().begin() + at + width);
      // A refused row is reported under the name of the first frame of the first reference.
      status = CheckFlatRow(before, after, row, frame_name(plan.references.front().front()));
    }
    if (!status.ok()) return fail(status);
  } catch (const std::bad_alloc&) {
    return fail(FailErr(Failure::kNoMemory, kFormatNoMemory,
                        "no memory for %ld rows of the references\n", t.window_rows));
  }

  // The stage is told the whole window it filters and the rows out_first .. out_first + out_rows -
  // 1 it must write.
  ProjectionWindows view;
  view.width = width;
  view.height = height;
  view.tile_first = t.tile_first;
  view.window_first = t.window_first;
  view.window_rows = t.window_rows;
  view.out_first = layer;
  view.out_rows = layers;
  // Called once per block, before any worker calls Filter.
  Status prepared = stage->Prepare(view);
  if (!prepared.ok()) return fail(prepared);

  // One worker a thread: reads take turns (a format's reader serves one
  // thread at a time), corrections and filters run side by side.
  std::vector<Status> outcome(count);
  // Once one projection fails, iterations not yet started are skipped; those already running
  // finish.
  bool stop = false;
  long floored_samples = 0;
  // Threads only where there is work enough to pay for starting them.
  const double work = static_cast<double>(count) * static_cast<double>(samples);
  // For example, 8 workers and 3 projections give 3 threads, and a small block gives 1.
  const int threads = work < kParallelSamples ? 1 : static_cast<int>(std::min(workers, count));
#pragma omp parallel num_threads(threads) reduction(+ : floored_samples)
  {
    // This thread's own window in batch. The index stays in range because threads never exceed
    // workers.
    float* values = w.batch.data() + static_cast<size_t>(omp_get_thread_num()) * samples;
#pragma omp for schedule(dynamic)
    for (size_t i = 0; i < count; ++i) {
      bool stopped = false;
#pragma omp atomic read
      stopped = stop;
      if (stopped) continue;
      const int frame = plan.projections[i];
      Status status;
#pragma omp critical(phase_block_read)
      status = read(frame, 1, t.window_first, t.window_rows, values);
      size_t at = 0;
      // For example, with width 2048, at 5000 lies at row window_first + 2, column 904.
      if (status.ok() && NotFinite(values, samples, &at))
        status = FailErr(Failure::kBadInput, kFormatBadFrames,
                         "%s: row %ld, column %zu is %g, not a finite number\n",
                         frame_name(frame).c_str(), t.window_first + static_cast<long>(at / width),
                         at % width, static_cast<double>(values[at]));
      if (status.ok()) {
        // Corrected intensities, samples at or below the dark raised to the floor.
        const std::vector<double>& a = w.references[static_cast<size_t>(plan.first[i])];
        const std::vector<double>& c = w.references[static_cast<size_t>(plan.second[i])];
        const double weight = plan.weight[i];
        int* floored = block->floored.data() + i * static_cast<size_t>(layers);
        for (size_t k = 0; k < samples; ++k) {
          // The open beam interpolated between two references. For example, a = 1000, c = 1200 and
          // weight 0.25 give 1050.
          const double flat = a[k] + weight * (c[k] - a[k]);
          const double counts = values[k] - w.dark[k];
          // Written as !(flat > 0) so that a NaN flat is treated as dead too. Its 1.0 has a
          // logarithm of 0.
          if (!(flat > 0.0)) {
            values[k] = 1.0f;  // a dead flat: no information, no attenuation
          } else if (counts <= 0.0) {
            values[k] = kRatioFloor;
            ++floored_samples;
            const long row = t.window_first + static_cast<long>(k / width);
            if (row >= layer && row < layer + layers) ++floored[row - layer];
          } else {
            values[k] = static_cast<float>(counts / flat);
          }
        }
        // Projection i's slot of layers x width floats in the block.
        float* out = block->values.data() + i * static_cast<size_t>(layers) * width;
        // The thread's number selects the stage's workspace, one per worker.
        status = stage->Filter(omp_get_thread_num(), view, values, out, static_cast<long>(i));
        if (!status.ok())
          status.messages.insert(status.messages.begin(),
                                 Message{Channel::kErr, frame_name(frame) + ": "});
      }
      if (!status.ok()) {
        // Each projection has its own slot, so the threads write to no shared status.
        outcome[i] = status;
#pragma omp atomic write
        stop = true;
      }
    }
  }
  // The sum over the threads made by the reduction.
  block->floored_samples = floored_samples;
  // Returns the failure of the lowest-numbered projection, not the earliest in time.
  for (const Status& o : outcome)
    if (!o.ok()) return fail(o);
  // Set last, so the block serves its layers only after all projections succeed.
  block->layers = layers;
  return Status();
}

void LayerFromPhaseBlock(const RatioPlan& plan, const PhaseBlock& block, long layer,
                         LayerSinogram* sinogram) {
  const int width = block.width;
  const int rows = static_cast<int>(plan.projections.size());
  sinogram->layer = layer;
  sinogram->projections = rows;
  sinogram->width = width;
  // One row of width attenuations for each projection.
  sinogram->values.resize(static_cast<size_t>(rows) * width);
  sinogram->black_frames.clear();
  double ta1 = 0.0, ta2 = 0.0;
  for (int i = 0; i < rows; ++i) {
    // The floored count of projection i for this layer. layer must be one the block serves.
    if (block.floored[static_cast<size_t>(i) * block.layers + (layer - block.first_layer)] > 0)
      sinogram->black_frames.push_back(plan.projections[i]);
    const float* filtered = block.Row(static_cast<size_t>(i), layer);
    double* row = sinogram->values.data() + static_cast<size_t>(i) * width;
    double total = 0.0;
    for (int p = 0; p < width; ++p) {
      // Each row's attenuations are summed for the statistics of the row totals.
      row[p] = -std::log(static_cast<double>(filtered[p]));
      total += row[p];
    }
    ta1 += total;
    ta2 += total * total;
  }
  sinogram->total_mean = ta1 / rows;
  // The variance as the mean of squares less the square of the mean. Rounding can push it just
  // below zero, hence the clamp.
  const double variance = ta2 / rows - sinogram->total_mean * sinogram->total_mean;
  sinogram->total_spread = variance < 0.0 ? 0.0 : std::sqrt(variance);
}
