// A block of detector rows read across the frames of a scan: rows first ..
// first + rows - 1 of every frame, held as floats, so that the sinograms of
// several consecutive layers come from one read of the stored frames.
//
// A block may carry a margin of rows above and below the layers it serves,
// for filters that need neighbouring rows of a projection; the margin is cut
// at the detector's edges.
#pragma once

#include <cstddef>
#include <vector>

// The memory bound of a block unless the caller sets one: 4 GiB.
const size_t kDefaultBlockBytes = size_t{4} << 30;

struct FrameRowBlock {
  int first_frame = 0;  // source frame number of the block's frame 0
  int frames = 0;       // frames held
  long first_row = 0;   // detector row of the block's row 0 (margin included)
  long rows = 0;        // rows held a frame (margins included)
  long first_layer = 0; // the layers the block serves: first_layer ..
  long layers = 0;      //   first_layer + layers - 1 (inside the margins)
  int width = 0;
  std::vector<float> values;  // frames x rows x width, frame-major

  bool Serves(long layer) const { return layer >= first_layer && layer < first_layer + layers; }
  // Row `row` (a detector row the block holds) of source frame `frame`.
  const float* Row(int frame, long row) const {
    return values.data() +
           (static_cast<size_t>(frame - first_frame) * rows + (row - first_row)) * width;
  }
  float* MutableRow(int frame, long row) { return const_cast<float*>(Row(frame, row)); }
};

// Makes block serve no layer and hold room for count floats, keeping its
// memory when that is enough (a stack's blocks are mostly the same size) and
// freeing it before a larger one is made. False when there is no memory.
bool MakeRoom(FrameRowBlock* block, size_t count);

// Where a block for `layer` lies: the layers it serves and the rows it holds
// (margins included, cut at rows 0 and height - 1).
struct BlockExtent {
  long first_layer, layers;
  long first_row, rows;
};

// The block that serves layer and the layers after it: as many layers as
// keep frames x rows x width floats (margins included) within bytes, at least
// one, and none past the detector's last row nor past last_layer, the last
// layer the job asks for (negative: the detector's last row).
BlockExtent PlanBlock(long layer, long height, int frames, int width, int margin, size_t bytes,
                      long last_layer = -1);

// Records what a block holds once its values are read: frames first_frame ..
// first_frame + frames - 1, extent's rows, width samples a row.
void MarkRead(FrameRowBlock* block, const BlockExtent& extent, int first_frame, int frames,
              int width);

// Where a block lies when a projection stage filters rows in tiles (tile k:
// rows k x tile .. (k + 1) x tile - 1, each filtered from a window of margin
// rows either side, read projection by projection): the block holds only the
// layers it serves, inside the tile of its first layer.
struct TiledExtent {
  BlockExtent block;  // the layers served and held (first_row = first_layer)
  long tile_first = 0;
  long window_first = 0, window_rows = 0;  // the tile and its margins, cut at the detector
};

// The block that serves layer and the layers after it: as many as keep
// frames x layers x width floats and fixed_bytes (the stage's workspaces and
// windows) within bytes, at least one, none past the tile's end, the
// detector's last row or last_layer (negative: the detector's last row).
TiledExtent PlanTiledBlock(long layer, long height, int frames, int width, long tile, long margin,
                           size_t bytes, size_t fixed_bytes, long last_layer = -1);
