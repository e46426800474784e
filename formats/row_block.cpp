// Block extent from a memory bound.
#include "row_block.h"

#include <algorithm>
#include <new>

BlockExtent PlanBlock(long layer, long height, int frames, int width, int margin, size_t bytes,
                      long last_layer) {
  const size_t row_bytes = static_cast<size_t>(frames) * static_cast<size_t>(width) * sizeof(float);
  long fit = row_bytes > 0 ? static_cast<long>(std::min<size_t>(bytes / row_bytes, height)) : height;
  // The margins come out of the same bound; one layer is always served.
  long layers = std::max(1L, fit - 2L * margin);
  layers = std::min(layers, height - layer);
  if (last_layer >= layer) layers = std::min(layers, last_layer - layer + 1);
  BlockExtent e;
  e.first_layer = layer;
  e.layers = layers;
  e.first_row = std::max(0L, layer - margin);
  e.rows = std::min(height, layer + layers + margin) - e.first_row;
  return e;
}

bool MakeRoom(FrameRowBlock* block, size_t count) {
  block->layers = 0;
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

BlockExtent PlanTiledBlock(long layer, long height, int frames, int width, long tile, long margin,
                           size_t bytes, long last_layer) {
  const size_t row_bytes = static_cast<size_t>(frames) * static_cast<size_t>(width) * sizeof(float);
  const long fit = row_bytes > 0 ? static_cast<long>(std::min<size_t>(bytes / row_bytes, height)) : height;
  const long limit = last_layer >= layer ? std::min(height, last_layer + 1) : height;
  const long tile_first = layer / tile * tile;
  const long first_row = std::max(0L, tile_first - margin);
  // The rows held for layers up to end: their tiles whole, a margin below
  // (cut at the detector's last row).
  auto held_end = [&](long end) { return std::min(height, ((end - 1) / tile + 1) * tile + margin); };
  long end = std::min(limit, tile_first + tile);
  while (end < limit && held_end(std::min(limit, end + tile)) - first_row <= fit)
    end = std::min(limit, end + tile);
  BlockExtent e;
  e.first_layer = layer;
  e.layers = end - layer;
  e.first_row = first_row;
  e.rows = held_end(end) - first_row;
  return e;
}
