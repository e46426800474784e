// Rows of a scan's frames read a block at a time. The first request for a row
// of a frame reads that row and the rows after it (rows() in all) with one
// open and one read, and keeps them, so that the next layers of a stack are
// served without touching the file again: each frame file is opened once per
// rows() layers.
//
// Memory: at most frames x width x rows() x 2 bytes, held until Clear() or
// the end of the object. A scan of 950 frames (900 projections and their
// open-beam frames) 1024 samples wide holds 15.6 MB with 8 rows a block,
// 2048 samples and 1900 frames 62 MB.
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
  explicit RowBlocks(int rows = kDefaultRows);

  // Row layer of frame, exactly as Scan::ReadRow gives it: a frame that cannot
  // be read, is not as wide as the scan or does not hold the row fails with
  // the same code and messages. On success row points at scan.width()
  // samples: into the frame's block, or into spare when the row had to be
  // read alone (a frame or a row the block could not hold). The pointer stays
  // valid until the next request for the same frame, or Clear(). Frames must
  // not change while their rows are held; a request for another scan (folder,
  // width or frame names) forgets the rows held first.
  Status Row(const Scan& scan, int frame, long layer, std::vector<int16_t>* spare,
             const int16_t** row);

  // Forgets every row held and releases the memory.
  void Clear();

  int rows() const { return rows_; }
  size_t bytes() const;                   // sample memory held now
  long opens() const { return opens_; }  // frame files opened for requests so far

 private:
  struct Block {
    long first = -1;   // layer of the block's first row; -1: nothing read
    int complete = 0;  // whole rows held from first on
    std::vector<int16_t> samples;
  };

  void Follow(const Scan& scan);

  int rows_;
  std::string folder_;  // the scan whose rows are held
  int width_ = 0;
  int iflag_ = -1;
  std::vector<Block> blocks_;  // by frame number
  long opens_ = 0;
};
