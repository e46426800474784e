// The blocked frame source that every scan format shares: layers served from
// blocks of rows read across the frames, planned within a memory bound by
// row_block.h's planner, with or without a projection stage.
//
// Without a stage a block holds every frame's rows (and margin rows either
// side) and each layer is flat-field corrected from it (flat_field.h). With a
// stage each projection's tile window is read, corrected and filtered, and
// the block keeps the layers it serves (phase_block.h). A format gives only
// how to read rows of its frames and how to name a frame.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "flat_field.h"
#include "phase_block.h"
#include "projection_stage.h"
#include "row_block.h"
#include "source.h"
#include "status.h"

struct BlockedFrameOptions {
  size_t cache_bytes = kDefaultBlockBytes;  // bound of one block, in bytes
  int margin = 0;        // rows read above and below the layers served (no stage)
  long last_layer = -1;  // the last layer the job asks for (negative: the last row)
  std::shared_ptr<ProjectionStage> stage;  // none: the plain correction
  std::string flats_where;  // how refusals of the flats name them (the file)
};

class BlockedFrames {
 public:
  // The frames first_frame .. first_frame + frames - 1 hold every frame the
  // plans use. Without a flat-field plan only a stage's path is served.
  void Set(FrameRowsReader read, std::function<std::string(int)> frame_name, int first_frame,
           int frames, int width, long height, const BlockedFrameOptions& options,
           const FlatFieldPlan* flat_field, const RatioPlan& ratios);

  // Reads (when the block in hand does not serve it) and corrects layer.
  // Fails with the reader's status, a stage's, or kFormatNoMemory.
  Status Read(long layer, LayerSinogram* sinogram);

  long reads() const { return reads_; }  // reader calls so far
  const FrameRowBlock& block() const { return block_; }
  const PhaseBlock& phase_block() const { return phase_; }
  const BlockedFrameOptions& options() const { return options_; }

 private:
  Status ReadPlain(long layer);

  FrameRowsReader read_;
  std::function<std::string(int)> frame_name_;
  int first_frame_ = 0, frames_ = 0, width_ = 0;
  long height_ = 0;
  BlockedFrameOptions options_;
  bool plain_ = false;
  FlatFieldPlan flat_field_;
  RatioPlan ratios_;
  FrameRowBlock block_;
  PhaseBlock phase_;
  long reads_ = 0;
};
