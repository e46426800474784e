// TIFF-stack source: frame lists, angles, plan and block reads.
#include "tiff_stack_source.h"

#include <algorithm>
#include <new>

#include "angle_list.h"
#include "file_patterns.h"
#include "format_status.h"
#include "phase_block.h"

namespace {

// Appends the frames of the files pattern names to frames and their numbers
// to numbers.
Status AddFrames(const std::string& pattern, const char* what, int* width, long* height,
                 std::vector<TiffFrame>* frames, std::vector<int>* numbers) {
  std::vector<std::string> files;
  Status status = ExpandFilePattern(pattern, what, &files);
  if (!status.ok()) return status;
  const size_t before = frames->size();
  status = ListTiffFrames(files, width, height, frames);
  if (!status.ok()) return status;
  for (size_t k = before; k < frames->size(); ++k) numbers->push_back(static_cast<int>(k));
  return Status();
}

}  // namespace

Status OpenTiffStack(const TiffStackOptions& options, std::unique_ptr<SinogramSource>* source) {
  auto stack = std::make_unique<TiffStackSource>();
  stack->cache_bytes_ = options.cache_bytes;
  stack->margin_ = std::max(0, options.margin);
  stack->last_layer_ = options.last_layer;
  stack->stage_ = options.projection_stage;
  if (options.angles_file.empty() && options.angle_range != 180.0 && options.angle_range != 360.0)
    return FailErr(Failure::kBadInput, kFormatBadAngles,
                   "angle range %g: only 180 or 360 degrees\n", options.angle_range);

  FrameRoles roles;
  int& width = stack->width_;
  long& height = stack->height_;
  std::vector<TiffFrame>& frames = stack->frames_;
  if (options.darks.empty())
    return FailErr(Failure::kBadInput, kFormatBadFrames, "no dark frames given\n");
  if (options.flats.empty())
    return FailErr(Failure::kBadInput, kFormatBadFrames, "no flat frames given\n");
  Status status = AddFrames(options.darks, "dark", &width, &height, &frames, &roles.darks);
  if (status.ok())
    status = AddFrames(options.flats, "flat", &width, &height, &frames, &roles.flats);
  if (status.ok())
    status = AddFrames(options.projections, "projection", &width, &height, &frames,
                       &roles.projections);
  if (status.ok() && !options.flats_after.empty())
    status = AddFrames(options.flats_after, "flat", &width, &height, &frames, &roles.flats);
  if (!status.ok()) return status;
  status = PlanFlatField(roles, options.projections, &stack->plan_);
  if (!status.ok()) return status;
  const int count = static_cast<int>(roles.projections.size());
  if (!options.angles_file.empty()) {
    status = ReadAngleList(options.angles_file, &stack->angles_);
    if (!status.ok()) return status;
    if (static_cast<int>(stack->angles_.size()) != count)
      return FailErr(Failure::kBadInput, kFormatBadAngles,
                     "%s holds %d angles for %d projections\n", options.angles_file.c_str(),
                     static_cast<int>(stack->angles_.size()), count);
  } else if (options.angle_range == 360.0) {
    for (int m = 0; m < count; ++m) stack->angles_.push_back(m * 360.0 / count);
  }
  *source = std::move(stack);
  return Status();
}

std::string TiffStackSource::FrameName(int frame) const {
  if (frame < 0 || static_cast<size_t>(frame) >= frames_.size()) return "frame " + std::to_string(frame);
  const TiffFrame& f = frames_[static_cast<size_t>(frame)];
  const bool paged = (frame > 0 && frames_[frame - 1].file == f.file) ||
                     (static_cast<size_t>(frame) + 1 < frames_.size() && frames_[frame + 1].file == f.file);
  return paged ? f.file + " page " + std::to_string(f.page + 1) : f.file;
}

Status TiffStackSource::ReadBlock(long layer) {
  const int frames = static_cast<int>(frames_.size());
  const BlockExtent e =
      stage_ ? PlanTiledBlock(layer, height_, frames, width_, stage_->tile_rows(),
                              std::max<long>(stage_->margin(), margin_), cache_bytes_,
                              last_layer_)
             : PlanBlock(layer, height_, frames, width_, margin_, cache_bytes_, last_layer_);
  if (!MakeRoom(&block_, static_cast<size_t>(frames) * e.rows * width_))
    return FailErr(Failure::kNoMemory, kFormatNoMemory, "no memory for %ld rows of %d frames\n",
                   e.rows, frames);
  ++block_reads_;
  Status status = ReadTiffRows(frames_, width_, e.first_row, e.rows, block_.values.data());
  if (!status.ok()) {
    block_.layers = 0;
    return status;
  }
  MarkRead(&block_, e, 0, frames, width_);
  if (stage_) {
    status = FilterBlock(plan_, stage_.get(), height_, &block_,
                         [this](int frame) { return FrameName(frame); });
    if (!status.ok()) {
      block_.layers = 0;
      return status;
    }
  }
  return Status();
}

Status TiffStackSource::Read(long layer, LayerSinogram* sinogram) {
  if (layer < 0 || layer >= height_)
    return FailErr(Failure::kBadArgument, kFormatBadLayer,
                   "layer %ld is outside rows 0..%ld of the stack\n", layer, height_ - 1);
  if (!block_.Serves(layer)) {
    Status status = ReadBlock(layer);
    if (!status.ok()) return status;
  }
  if (!stage_)
    return CorrectLayer(plan_, block_, layer, FrameName(plan_.flats_before.front()), sinogram);
  LayerFromFiltered(plan_, block_, layer, sinogram);
  return Status();
}
