// A scan folder as a sinogram source: the frame files and the scan log that
// the scan library reads (scan/), each layer corrected with its dark row and
// the open beam interpolated in time. Layers asked for in ascending order are
// served from row blocks: each frame file is opened once per
// RowBlocks::kDefaultRows layers.
//
// With a projection stage (phase retrieval) the layers come from the blocked
// frame source the other formats share (blocked_frames.h): each projection's
// window of rows becomes (I - dark) / I0(t), with the same open beam in time,
// is filtered, and each row of the sinogram is -log of the result. The plain
// rows' baseline (their ends taken as open beam) is not subtracted: the
// filter spreads the sample's attenuation into the ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "blocked_frames.h"
#include "row_blocks.h"
#include "scan.h"
#include "source.h"

// Result code of a layer whose dark row cannot be read; the messages are
// the reader's and "something wrong in dark file (<reader's code>)".
const int kScanSourceDarkFailed = -30;

// The open beam of every projection of the scan's log as reference frames
// with weights in time; the dark is frame 0. Fails with kScanNoFrameTime
// for a frame without a time, or kScanTooFewFrames when the frames between
// open-beam frames are fewer than the log's projections.
const int kScanTooFewFrames = -31;
Status ScanRatioPlan(const Scan& scan, RatioPlan* plan);

class ScanFolderSource : public SinogramSource {
 public:
  // scan has been opened (log and dark frame's header read).
  explicit ScanFolderSource(Scan scan) : scan_(std::move(scan)) {}

  // Filters the projections through stage before the logarithm, in blocks
  // within cache_bytes, reading no layer past last_layer but for the
  // margins (negative: the detector's last row). ScanRatioPlan's failures.
  Status UseProjectionStage(std::shared_ptr<ProjectionStage> stage, size_t cache_bytes,
                            long last_layer);

  int width() const override { return scan_.width(); }
  int projections() const override { return scan_.projections(); }
  long height() const override { return scan_.height(); }
  std::vector<double> angles() const override { return {}; }
  std::string FrameName(int frame) const override { return scan_.FrameName(frame); }
  // BuildSinogramRows' failures, or kScanSourceDarkFailed; with a stage,
  // the blocked frame source's.
  Status Read(long layer, LayerSinogram* sinogram) override;

  const Scan& scan() const { return scan_; }
  const BlockedFrames& blocked() const { return blocked_; }

 private:
  Status ReadFrameRows(int first_frame, int frames, long first_row, long rows, float* values);

  Scan scan_;
  RowBlocks blocks_;
  std::vector<int16_t> dark_;
  bool staged_ = false;
  BlockedFrames blocked_;
};
