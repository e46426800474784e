/*
 * SliceStore keeps two buffers that only grow. Scale or Take fills scaled_ and records the slice
 * size, and Store maps those values into plane16_ and writes them with the comment. Store relies
 * on width_ and height_ from the last successful Scale or Take, so one of them must come first.
 */
#include "slice_store.h"

#include <cstdlib>
#include <new>

#include "slice_image.h"
#include "tiff_store.h"

Status SliceStore::Reserve(size_t count) {
  try {
    // Buffers are resized only when too small; bad_alloc becomes a kNoMemory status.
    if (scaled_.size() < count) scaled_.resize(count);
    if (plane16_.size() < count) plane16_.resize(count);
  } catch (const std::bad_alloc&) {
    return FailErr(Failure::kNoMemory, kSliceStoreNoMemory, "memory allocation error.\n");
  }
  return Status{};
}

Status SliceStore::Scale(const double* const* rows, int N, float pixel_size,
                         SliceExtremes* extremes) {
  const Status reserved = Reserve(static_cast<size_t>(N) * N);
  if (!reserved.ok()) return reserved;
  // The size is recorded only after Reserve succeeds, so a failed call keeps the previous one.
  width_ = height_ = N;
  ScaleSlice(rows, N, pixel_size, scaled_.data(), &extremes->minimum, &extremes->maximum);
  return Status{};
}

Status SliceStore::Take(const double* values, int width, int height, SliceExtremes* extremes) {
  const size_t count = static_cast<size_t>(width) * height;
  const Status reserved = Reserve(count);
  if (!reserved.ok()) return reserved;
  width_ = width;
  height_ = height;
  for (size_t k = 0; k < count; ++k) scaled_[k] = values[k];
  SliceRange(scaled_.data(), static_cast<long>(count), &extremes->minimum, &extremes->maximum);
  return Status{};
}

Status SliceStore::Store(const std::string& name, const SliceRecord& record,
                         const SliceExtremes& extremes) {
  double factor, low;
  // The map uses the extremes given here, which need not be the ones Scale or Take returned.
  SliceMap(extremes.minimum, extremes.maximum, &factor, &low);
  const long count = static_cast<long>(width_) * height_;
  MapSlice(scaled_.data(), count, low, factor, plane16_.data());
  char* comment = SliceComment(record.projections, record.pixel_size, factor, low, record.centre,
                               record.total_mean, record.total_spread,
                               record.filter.empty() ? nullptr : record.filter.c_str(),
                               record.stages);
  if (comment == nullptr)
    return FailErr(Failure::kNoMemory, kSliceStoreNoMemory, "comment memory allocation error.\n");
  // The malloc buffer is copied into comment_ and freed at once; comment() keeps the text even
  // when the write below fails.
  comment_ = comment;
  std::free(comment);
  // A resolution of 0.0 is passed when the record asks for none.
  return WriteTiffFile(name, width_, height_, 16, plane16_.data(), nullptr, comment_.c_str(),
                       record.resolution ? PixelsPerCentimetre(record.pixel_size) : 0.0);
}
