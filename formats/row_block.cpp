// Block extent from a memory bound.
#include "row_block.h"

#include <algorithm>
#include <new>

BlockExtent PlanBlock(long layer, long height, int frames, int width, int margin, size_t bytes,
                      long last_layer) {
  const size_t row_bytes = static_cast<size_t>(frames) * static_cast<size_t>(width) * sizeof(float);
  // Rows of frames x width floats that fit in bytes, capped at the height. A zero-sized row fits
  // the whole height.
  long fit = row_bytes > 0 ? static_cast<long>(std::min<size_t>(bytes / row_bytes, height)) : height;
  // The margins come out of the same bound; one layer is always served.
  long layers = std::max(1L, fit - 2L * margin);
  layers = std::min(layers, height - layer);
  if (last_layer >= layer) layers = std::min(layers, last_layer - layer + 1);
  BlockExtent e;
  e.first_layer = layer;
  e.layers = layers;
  // The margins are cut at the detector's edges. For example, layer 0 with margin 8 holds rows
  // from 0.
  e.first_row = std::max(0L, layer - margin);
  e.rows = std::min(height, layer + layers + margin) - e.first_row;
  return e;
}

bool MakeRoom(FrameRowBlock* block, size_t count) {
  // The block serves nothing first, so a failed allocation leaves no stale layers served.
  block->layers = 0;
  // Memory is freed before a larger buffer is made, so the old and new are never held at once.
  if (block->values.capacity() < count) std::vector<float>().swap(block->values);
  try {
    block->values.resize(count);
  } catch (const std::bad_alloc&) {
    std::vector<float>().swap(block->values);
    return false;
  }
  return true;
}

void MarkRead(FrameRowBlock* block, const BlockExtent& extent, int first_frame, int frames,
              int width) {
  block->first_frame = first_frame;
  block->frames = frames;
  block->first_row = extent.first_row;
  block->rows = extent.rows;
  block->first_layer = extent.first_layer;
  block->layers = extent.layers;
  block->width = width;
}

TiledExtent PlanTiledBlock(long layer, long height, int frames, int width, long tile, long margin,
                           size_t bytes, size_t fixed_bytes, long last_layer) {
  TiledExtent t;
  tile = std::max(1L, std::min(tile, height));
  // layer rounded down to its tile. For example, layer 300 with a tile of 256 gives tile 256 ..
  // 511 and, with a margin of 32, window rows 224 .. 543.
  t.tile_first = layer / tile * tile;
  const long tile_end = std::min(height, t.tile_first + tile);
  t.window_first = std::max(0L, t.tile_first - margin);
  t.window_rows = std::min(height, tile_end + margin) - t.window_first;
  const size_t row_bytes = static_cast<size_t>(frames) * static_cast<size_t>(width) * sizeof(float);
  const size_t room = bytes > fixed_bytes ? bytes - fixed_bytes : 0;
  long layers = row_bytes > 0 ? static_cast<long>(std::min<size_t>(room / row_bytes, height)) : height;
  // Never past the tile's end, because the window covers only this tile.
  layers = std::max(1L, std::min(layers, tile_end - layer));
  if (last_layer >= layer) layers = std::min(layers, last_layer - layer + 1);
  // first_row equals first_layer and rows equals layers: the block holds only the rows it serves.
  t.block = {layer, layers, layer, layers};
  return t;
}
