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
