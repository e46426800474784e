// Layers from blocks of frame rows, plain or through a projection stage.
#include "blocked_frames.h"

#include <utility>

#include "format_status.h"

void BlockedFrames::Set(FrameRowsReader read, std::function<std::string(int)> frame_name,
                        int first_frame, int frames, int width, long height,
                        const BlockedFrameOptions& options, const FlatFieldPlan* flat_field,
                        const RatioPlan& ratios) {
  // The wrapper counts each call in reads_ before passing it on unchanged; it captures this, so it
  // counts on the object Set was called on.
  read_ = [this, read = std::move(read)](int first, int count, long row, long rows, float* out) {
    ++reads_;
    return read(first, count, row, rows, out);
  };
  frame_name_ = std::move(frame_name);
  first_frame_ = first_frame;
  frames_ = frames;
  width_ = width;
  height_ = height;
  options_ = options;
  // Without a plan only the stage path can serve layers.
  plain_ = flat_field != nullptr;
  if (plain_) flat_field_ = *flat_field;
  ratios_ = ratios;
}

Status BlockedFrames::ReadPlain(long layer) {
  const BlockExtent e = PlanBlock(layer, height_, frames_, width_, options_.margin,
                                  options_.cache_bytes, options_.last_layer);
  // The block holds frames x rows x width floats: 100 frames of 64 rows at width 2048 is
  // 13,107,200 values.
  if (!MakeRoom(&block_, static_cast<size_t>(frames_) * e.rows * width_))
    return FailErr(Failure::kNoMemory, kFormatNoMemory, "no memory for %ld rows of %d frames\n",
                   e.rows, frames_);
  Status status = read_(first_frame_, frames_, e.first_row, e.rows, block_.values.data());
  if (!status.ok()) {
    // Zero layers means the block serves nothing, so a failed read is retried on the next request
    // rather than served from part-filled rows.
    block_.layers = 0;
    return status;
  }
  MarkRead(&block_, e, first_frame_, frames_, width_);
  return Status();
}

Status BlockedFrames::Read(long layer, LayerSinogram* sinogram) {
  // A stage takes this path even when a flat-field plan was also given.
  if (options_.stage) {
    if (!phase_.Serves(layer)) {
      PhaseBlockShape shape{width_, height_, options_.cache_bytes, options_.last_layer};
      Status status = ReadPhaseBlock(ratios_, options_.stage.get(), read_, frame_name_, shape,
                                     layer, &phase_);
      if (!status.ok()) return status;
    }
    LayerFromPhaseBlock(ratios_, phase_, layer, sinogram);
    return Status();
  }
  // With neither a stage nor a plan there is nothing to correct a layer with.
  if (!plain_)
    return FailErr(Failure::kOutOfOrder, kFormatNoMemory, "no correction for layer %ld\n", layer);
  if (!block_.Serves(layer)) {
    Status status = ReadPlain(layer);
    if (!status.ok()) return status;
  }
  // The refusal text names the flats as options_.flats_where says.
  return CorrectLayer(flat_field_, block_, layer, options_.flats_where, sinogram);
}
