// Rows of a scan's frames read a block at a time and kept, with the row-by-row
// reader's results wherever a block falls short.
#include "row_blocks.h"

#include "hipic.h"

RowBlocks::RowBlocks(int rows) : rows_(rows < 1 ? 1 : rows) {}

void RowBlocks::Clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
}

size_t RowBlocks::bytes() const {
  size_t total = 0;
  for (const Block& b : blocks_) total += b.samples.capacity() * sizeof(int16_t);
  return total;
}

void RowBlocks::Follow(const Scan& scan) {
  if (scan.folder() == folder_ && scan.width() == width_ && scan.log().iFlag == iflag_) return;
  Clear();
  folder_ = scan.folder();
  width_ = scan.width();
  iflag_ = scan.log().iFlag;
}

Status RowBlocks::Row(const Scan& scan, int frame, long layer, std::vector<int16_t>* spare,
                      const int16_t** row) {
  Follow(scan);
  if (frame >= 0 && frame < kLogCapacity && layer >= 0) {
    if (static_cast<size_t>(frame) >= blocks_.size()) blocks_.resize(static_cast<size_t>(frame) + 1);
    Block& b = blocks_[static_cast<size_t>(frame)];
    if (b.first < 0 || layer < b.first || layer - b.first >= rows_) {
      ++opens_;
      HipicHeader header;
      int complete = 0;
      const Status read =
          ReadHipicRows(scan.FramePath(frame), layer, rows_, &b.samples, &header, &complete);
      b.first = layer;
      b.complete = read.ok() && header.width == width_ ? complete : 0;
      if (b.complete == 0) b.samples = std::vector<int16_t>();
    }
    const long k = layer - b.first;
    if (k < b.complete) {
      *row = b.samples.data() + static_cast<size_t>(k) * static_cast<size_t>(width_);
      return Status();
    }
  }
  // What the block does not hold is read alone, for the reader's own result.
  ++opens_;
  Status status = scan.ReadRow(frame, layer, spare);
  if (status.ok()) *row = spare->data();
  return status;
}
