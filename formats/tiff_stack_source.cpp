// TIFF-stack source: frame lists, angles, plan and block reads.
#include "tiff_stack_source.h"

#include <algorithm>
#include <new>

#include "angle_list.h"
#include "file_patterns.h"
#include "format_status.h"

namespace {

// Appends the frames of the files pattern names to frames and their numbers
// to numbers.
Status AddFrames(const std::string& pattern, const char* what, int* width, long* height,
                 std::vector<TiffFrame>* frames, std::vector<int>* numbers) {
  // Frame numbers are positions in the shared frames list, so the files' frames are appended after
  // whatever earlier calls added.
  std::vector<std::string> files;
  Status status = ExpandFilePattern(pattern, what, &files);
  if (!status.ok()) return status;
  const size_t before = frames->size();
  status = ListTiffFrames(files, width, height, frames);
  if (!status.ok()) return status;
  // Each new frame's number is its index: with 3 darks then 2 flats, darks get 0..2 and flats
  // 3..4.
  for (size_t k = before; k < frames->size(); ++k) numbers->push_back(static_cast<int>(k));
  return Status();
}

}  // namespace

Status OpenTiffStack(const TiffStackOptions& options, std::unique_ptr<SinogramSource>* source) {
  auto stack = std::make_unique<TiffStackSource>();
  // An angles file overrides the range, so the range is checked only without one.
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
  // The call order fixes the numbering of darks, flats, projections and then later flats. Every
  // call shares width and height, so the first frame found sets the size and each later frame must
  // match it.
  Status status = AddFrames(options.darks, "dark", &width, &height, &frames, &roles.darks);
  if (status.ok())
    status = AddFrames(options.flats, "flat", &width, &height, &frames, &roles.flats);
  if (status.ok())
    status = AddFrames(options.projections, "projection", &width, &height, &frames,
                       &roles.projections);
  // Later flats go into the same roles.flats list, with numbers above every projection's, which is
  // what lets the plan tell them from the earlier ones.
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
    // Projections are spread evenly from 0: with 4 projections the angles are 0, 90, 180 and 270.
    // Over 180 degrees angles_ stays empty.
    for (int m = 0; m < count; ++m) stack->angles_.push_back(m * 360.0 / count);
  }
  BlockedFrameOptions blocked;
  blocked.cache_bytes = options.cache_bytes;
  blocked.margin = std::max(0, options.margin);
  blocked.last_layer = options.last_layer;
  blocked.stage = options.projection_stage;
  blocked.flats_where = stack->FrameName(stack->plan_.flats_before.front());
  // The lambdas keep a raw pointer to the source. This holds because blocks_ is a member of that
  // same object, and moving the unique_ptr into *source leaves the object where it is.
  TiffStackSource* self = stack.get();
  self->blocks_.Set(
      [self](int first_frame, int count, long first_row, long rows, float* values) {
        return self->ReadRows(first_frame, count, first_row, rows, values);
      },
      [self](int frame) { return self->FrameName(frame); }, 0, static_cast<int>(frames.size()),
      width, height, blocked, &stack->plan_, RatiosOfFlatField(stack->plan_));
  *source = std::move(stack);
  return Status();
}

std::string TiffStackSource::FrameName(int frame) const {
  // Numbers outside the list still get a name for messages instead of indexing past the end.
  if (frame < 0 || static_cast<size_t>(frame) >= frames_.size()) return "frame " + std::to_string(frame);
  const TiffFrame& f = frames_[static_cast<size_t>(frame)];
  // A page number is added only when a neighbouring frame shares the file. Pages count from 0
  // internally, so a two-page a.tif shows as "a.tif page 1" and "a.tif page 2".
  const bool paged = (frame > 0 && frames_[frame - 1].file == f.file) ||
                     (static_cast<size_t>(frame) + 1 < frames_.size() && frames_[frame + 1].file == f.file);
  return paged ? f.file + " page " + std::to_string(f.page + 1) : f.file;
}

Status TiffStackSource::ReadRows(int first_frame, int count, long first_row, long rows,
                                 float* values) {
  // A request for as many frames as there are reads frames_ directly; any shorter run copies its
  // frames into a separate list first.
  if (count == static_cast<int>(frames_.size()))
    return ReadTiffRows(frames_, width_, first_row, rows, values);
  const std::vector<TiffFrame> some(frames_.begin() + first_frame,
                                    frames_.begin() + first_frame + count);
  return ReadTiffRows(some, width_, first_row, rows, values);
}

Status TiffStackSource::Read(long layer, LayerSinogram* sinogram) {
  // Layers are rows of the stack, so the layer is checked against height_ before it reaches the
  // blocks.
  if (layer < 0 || layer >= height_)
    return FailErr(Failure::kBadArgument, kFormatBadLayer,
                   "layer %ld is outside rows 0..%ld of the stack\n", layer, height_ - 1);
  return blocks_.Read(layer, sinogram);
}
