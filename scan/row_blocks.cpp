// Rows of a scan's frames read a block at a time and kept, with the row-by-row
// reader's results wherever a block falls short.
#include "row_blocks.h"

#include <algorithm>

#include "hipic.h"

RowBlocks::RowBlocks(int rows) : rows_(std::min(std::max(rows, 1), kMaxBlockRows)) {}

void RowBlocks::Clear() {
  blocks_ = std::vector<Block>();
  samples_ = std::vector<int16_t>();
  frames_ = 0;
  folder_.clear();
  width_ = 0;
  II0_.clear();
}

void RowBlocks::Follow(const Scan& scan) {
  const ScanLog& log = scan.log();
  if (frames_ > 0 && scan.folder() == folder_ && scan.width() == width_ && log.II0 == II0_)
    return;
  Clear();
  folder_ = scan.folder();
  width_ = scan.width();
  II0_ = log.II0;
  // The sinogram reads the open-beam frames and the frames between them.
  int last = 0;
  for (int frame : log.II0) last = std::max(last, frame);
  for (int frame : log.Ishot) last = std::max(last, frame);
  frames_ = std::min(last, kLogCapacity - 1) + 1;
  blocks_.assign(static_cast<size_t>(frames_), Block());
}

Status RowBlocks::Row(const Scan& scan, int frame, long layer, std::vector<int16_t>* spare,
                      const int16_t** row) {
  Follow(scan);
  if (frame >= 0 && frame < frames_ && layer >= 0 && width_ > 0) {
    Block& b = blocks_[static_cast<size_t>(frame)];
    if (b.first < 0 || layer < b.first || layer - b.first >= rows_) {
      if (samples_.empty())
        samples_.resize(static_cast<size_t>(rows_) * frames_ * static_cast<size_t>(width_));
      int16_t* places[kMaxBlockRows];
      for (int k = 0; k < rows_; ++k) places[k] = Place(k, frame);
      ++opens_;
      HipicHeader header;
      int complete = 0;
      const Status read =
          ReadHipicRows(scan.FramePath(frame), layer, rows_, width_, places, &header, &complete);
      b.first = layer;
      b.complete = read.ok() ? complete : 0;
    }
    const long k = layer - b.first;
    if (k < b.complete) {
      *row = Place(static_cast<int>(k), frame);
      return Status();
    }
  }
  // What the blocks do not hold is read alone, for the reader's own result.
  ++opens_;
  Status status = scan.ReadRow(frame, layer, spare);
  if (status.ok()) *row = spare->data();
  return status;
}
