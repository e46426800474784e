/*
 * Turns a scan log into a time-weighted open-beam plan and reads rows of the scan's frame files as
 * floats. It serves sinogram layers in one of two ways. By default each layer is corrected with
 * its dark row and built through BuildSinogramRows with reused row blocks. After
 * UseProjectionStage succeeds, Read hands layers to blocked_ instead, which holds the plan and
 * callbacks bound to ReadFrameRows and the scan's frame names.
 */
#include "scan_source.h"

#include <algorithm>
#include <new>

#include "hipic.h"
#include "sinogram.h"

Status ScanRatioPlan(const Scan& scan, RatioPlan* plan) {
  const ScanLog& log = scan.log();
  RatioPlan r;
  // Frame 0 alone is the dark.
  r.darks = {0};
  // Frames outside the log's capacity fail. A frame inside it but past the recorded times gets
  // time 0.
  auto time = [&](int frame, double* t) {
    if (frame < 0 || frame >= kLogCapacity)
      return FailErr(Failure::kBadInput, kScanNoFrameTime, "something wrong -- no time for frame %d\n",
                     frame);
    *t = static_cast<size_t>(frame) < log.shottime.size() ? log.shottime[frame] : 0.0f;
    return Status();
  };
  // Each open-beam frame is a reference of its own.
  for (int k = 0; k < log.NI0; ++k) r.references.push_back({log.II0[k]});
  for (int k = 0; k + 1 < log.NI0; ++k) {
    const int first = log.II0[k], second = log.II0[k + 1];
    double t1 = 0.0, t2 = 0.0;
    Status status = time(first, &t1);
    if (status.ok()) status = time(second, &t2);
    if (!status.ok()) return status;
    // Projections are the frames strictly between two consecutive open-beam frames, up to log.M in
    // all.
    for (int j = first + 1; j < second && static_cast<int>(r.projections.size()) < log.M; ++j) {
      double t = 0.0;
      status = time(j, &t);
      if (!status.ok()) return status;
      r.projections.push_back(j);
      r.first.push_back(k);
      r.second.push_back(k + 1);
      // The projection's place in time between the two open-beam frames. For example, t1 = 10, t2
      // = 20 and t = 12.5 give 0.25. Equal times give the midpoint.
      r.weight.push_back(t2 != t1 ? (t - t1) / (t2 - t1) : 0.5);
    }
  }
  if (static_cast<int>(r.projections.size()) < log.M || log.M < 1)
    return FailErr(Failure::kBadInput, kScanTooFewFrames,
                   "the log has %d frames between open-beam frames for %d projections\n",
                   static_cast<int>(r.projections.size()), log.M);
  *plan = std::move(r);
  return Status();
}

Status ScanFolderSource::ReadFrameRows(int first_frame, int frames, long first_row, long rows,
                                       float* values) {
  const int width = scan_.width();
  // One chunk of up to kMaxBlockRows rows, with places pointing to each row of it for
  // ReadHipicRows.
  std::vector<int16_t> chunk(static_cast<size_t>(kMaxBlockRows) * width);
  int16_t* places[kMaxBlockRows];
  for (int k = 0; k < kMaxBlockRows; ++k) places[k] = chunk.data() + static_cast<size_t>(k) * width;
  for (int f = first_frame; f < first_frame + frames; ++f) {
    for (long row = first_row; row < first_row + rows; row += kMaxBlockRows) {
      const int count = static_cast<int>(std::min<long>(kMaxBlockRows, first_row + rows - row));
      HipicHeader header;
      int complete = 0;
      Status status = ReadHipicRows(scan_.FramePath(f), row, count, width, places, &header, &complete);
      // The first row the chunk read missed is read alone to get that reader's reason. If even
      // that row reads, the row is still reported.
      if (status.ok() && complete < count) {
        // The row-by-row reader says what is wrong with the first row missing.
        std::vector<int16_t> alone;
        status = scan_.ReadRow(f, row + complete, &alone);
        if (status.ok())
          status = FailErr(Failure::kBadInput, kScanWidthMismatch, "%s: row %ld cannot be read\n",
                           scan_.FrameName(f).c_str(), row + complete);
      }
      if (!status.ok()) return status;
      // Frame-major frames x rows x width, as FrameRowsReader lays out values.
      float* out = values + (static_cast<size_t>(f - first_frame) * rows + (row - first_row)) * width;
      for (size_t k = 0; k < static_cast<size_t>(count) * width; ++k) out[k] = chunk[k];
    }
  }
  return Status();
}

Status ScanFolderSource::UseProjectionStage(std::shared_ptr<ProjectionStage> stage,
                                            size_t cache_bytes, long last_layer) {
  RatioPlan plan;
  Status status = ScanRatioPlan(scan_, &plan);
  if (!status.ok()) return status;
  BlockedFrameOptions options;
  options.cache_bytes = cache_bytes;
  options.last_layer = last_layer;
  options.stage = std::move(stage);
  blocked_.Set(
      [this](int first_frame, int frames, long first_row, long rows, float* values) {
        return ReadFrameRows(first_frame, frames, first_row, rows, values);
      },
      [this](int frame) { return scan_.FrameName(frame); }, 0, 0, scan_.width(), scan_.height(),
      options, nullptr, plan);
  // Read switches to the staged path only once the plan has been made.
  staged_ = true;
  return Status();
}

Status ScanFolderSource::Read(long layer, LayerSinogram* sinogram) {
  if (staged_) {
    // Checked here because the staged path serves only rows of the scan.
    if (layer < 0 || layer >= scan_.height())
      return FailErr(Failure::kBadArgument, kScanWidthMismatch,
                     "layer %ld is outside rows 0..%d of the scan\n", layer, scan_.height() - 1);
    return blocked_.Read(layer, sinogram);
  }
  sinogram->layer = layer;
  sinogram->projections = scan_.projections();
  sinogram->width = scan_.width();
  sinogram->black_frames.clear();
  // The dark row of this layer goes into dark_, which is reused from layer to layer.
  Status status = ReadLayerDark(scan_, layer, &dark_);
  if (!status.ok()) {
    status.code = kScanSourceDarkFailed;
    return status;
  }
  try {
    sinogram->values.resize(static_cast<size_t>(scan_.projections()) * scan_.width());
  } catch (const std::bad_alloc&) {
    return FailErr(Failure::kNoMemory, 1, "memory allocation error.\n");
  }
  SinogramStats stats;
  // The statistics are taken even when the build fails; its status is returned.
  status = BuildSinogramRows(scan_, layer, dark_, sinogram->values.data(), &stats, &blocks_);
  sinogram->total_mean = stats.total_mean;
  sinogram->total_spread = stats.total_spread;
  sinogram->black_frames = std::move(stats.black_frames);
  return status;
}
