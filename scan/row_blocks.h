// Rows of a scan's frames read a block at a time. The first request for a row
// of a frame reads that row and the rows after it (rows() in all) with one
// open and one read, and keeps them, so that the next layers of a stack are
// served without touching the file again: each frame file is opened once per
// rows() layers.
//
// The rows are kept by layer: the frames' rows of one layer lie one after
// another in frame order, as the sinogram builder reads them.
//
// Memory: rows() x frames x width x 2 bytes (frames: the largest frame number
// of the scan's log + 1), allocated at the first request and held until
// Clear() or the end of the object. A scan 1024 samples wide with 900
// projections (about 950 frames) holds 15.6 MB with 8 rows a block; 2048
// samples and 1800 projections (about 1900 frames) 62 MB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan.h"
#include "status.h"

class RowBlocks {
 public:
  static const int kDefaultRows = 8;
  // rows is held to 1 .. kMaxBlockRows.
  explicit RowBlocks(int rows = kDefaultRows);

  // Row layer of frame, exactly as Scan::ReadRow gives it: a frame that cannot
  // be read, is not as wide as the scan or does not hold the row fails with
  // the same code and messages. On success row points at scan.width()
  // samples: into the blocks, or into spare when the row had to be read alone
  // (a row the block could not hold, or a frame beyond the log's). The
  // pointer stays valid until the next request for the same frame, or
  // Clear(). Frames must not change while their rows are held; a request for
  // another scan (folder, width or log) forgets the rows held first.
  Status Row(const Scan& scan, int frame, long layer, std::vector<int16_t>* spare,
             const int16_t** row);

  // Forgets every row held and releases the memory.
  void Clear();

  int rows() const { return rows_; }
  size_t bytes() const { return samples_.capacity() * sizeof(int16_t); }  // held now
  long opens() const { return opens_; }  // frame files opened for requests so far

 private:
  // What the blocks hold of one frame: rows first .. first + complete - 1.
  struct Block {
    long first = -1;   // layer of the block's first row; -1: nothing read
    int complete = 0;  // whole rows held
  };

  void Follow(const Scan& scan);
  int16_t* Place(int k, int frame) {
    return samples_.data() + (static_cast<size_t>(k) * frames_ + static_cast<size_t>(frame)) *
                                 static_cast<size_t>(width_);
  }

  int rows_;
  // The scan whose rows are held.
  std::string folder_;
  int width_ = 0;
  std::vector<int> II0_;
  int frames_ = 0;  // frame numbers 0 .. frames_ - 1 have a block
  std::vector<Block> blocks_;     // by frame number
  std::vector<int16_t> samples_;  // row k of frame f's block at Place(k, f)
  long opens_ = 0;
};
