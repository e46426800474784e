// A scan folder as a sinogram source: the frame files and the scan log that
// the scan library reads (scan/), each layer corrected with its dark row and
// the open beam interpolated in time. Layers asked for in ascending order are
// served from row blocks: each frame file is opened once per
// RowBlocks::kDefaultRows layers.
#pragma once

#include <string>
#include <vector>

#include "row_blocks.h"
#include "scan.h"
#include "source.h"

// Result code of a layer whose dark row cannot be read; the messages are
// the reader's and "something wrong in dark file (<reader's code>)".
const int kScanSourceDarkFailed = -30;

class ScanFolderSource : public SinogramSource {
 public:
  // scan has been opened (log and dark frame's header read).
  explicit ScanFolderSource(Scan scan) : scan_(std::move(scan)) {}

  int width() const override { return scan_.width(); }
  int projections() const override { return scan_.projections(); }
  long height() const override { return scan_.height(); }
  std::vector<double> angles() const override { return {}; }
  std::string FrameName(int frame) const override { return scan_.FrameName(frame); }
  // BuildSinogramRows' failures, or kScanSourceDarkFailed.
  Status Read(long layer, LayerSinogram* sinogram) override;

  const Scan& scan() const { return scan_; }

 private:
  Scan scan_;
  RowBlocks blocks_;
  std::vector<int16_t> dark_;
};
