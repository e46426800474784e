#include "slice_image.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "slice_read.h"

void ScaleSlice(const double* const* slice, int N, float pixel_size, double* scaled,
                double* minimum, double* maximum) {
  const double ps = pixel_size;
  for (int i = 0; i < N; ++i) {
    const double* row = slice[i];
    double* out = scaled + static_cast<long>(i) * N;
    for (int j = 0; j < N; ++j) out[j] = row[j] * 10000.0 / ps;
  }
  SliceRange(scaled, static_cast<long>(N) * N, minimum, maximum);
}

void SliceRange(const double* values, long count, double* minimum, double* maximum) {
  // The extremes in row order, as one pass would find them: a value that is
  // no number takes the maximum over, and of equal values the maximum keeps
  // the last and the minimum the first.
  double lo = 32000.0;
  double hi = -32000.0;
  for (long k = 0; k < count; ++k) {
    const double u = values[k];
    if (!(hi > u)) hi = u;
    if (u < lo) lo = u;
  }
  *minimum = lo;
  *maximum = hi;
}

void SliceMap(double minimum, double maximum, double* factor, double* low) {
  *factor = 65536.0 / (maximum - minimum);
  *low = static_cast<double>(static_cast<float>(minimum));
}

Status CheckSliceImage(const double* values, size_t width, size_t height) {
  const size_t side = static_cast<size_t>(kMostSliceSide);
  if (width > side || height > side || !SliceSizeReadable(long(width), long(height))) {
    return FailErr(Failure::kBadArgument, 1,
                   "image of %zu x %zu pixels cannot be stored (at most %ld a side and 2^29 "
                   "pixels in all)",
                   height, width, kMostSliceSide);
  }
  const size_t count = width * height;
  for (size_t k = 0; k < count; ++k) {
    if (!std::isfinite(values[k])) {
      return FailErr(Failure::kBadArgument, 1,
                     "image value at row %zu, column %zu is %g, not a finite number", k / width,
                     k % width, values[k]);
    }
  }
  return Status();
}

Status CheckSliceMap(double minimum, double maximum) {
  double factor = 0, low = 0;
  SliceMap(minimum, maximum, &factor, &low);
  const double span = maximum - minimum;
  // The factor's six decimals hold it to within 0.1 % over any span up to
  // kWidestSliceSpan; low's, what low reads back as, is checked as written.
  bool restored = std::isfinite(span) && span <= kWidestSliceSpan && std::isfinite(low);
  if (restored) {
    char text[400];
    std::snprintf(text, sizeof text, "%f", low);
    restored = std::fabs(std::strtod(text, nullptr) - low) <= 1e-3 * span;
  }
  if (restored) return Status();
  return FailErr(Failure::kBadArgument, 1,
                 "image values span %g per cm (%g to %g): the 16-bit map holds a span of at "
                 "most %.3g",
                 span, minimum, maximum, kWidestSliceSpan);
}

void MapSlice(const double* scaled, long count, double low, double factor, uint16_t* plane) {
  // Without branches, so that the compiler runs it on vectors: a value below
  // 1, no number or an infinity truncates to 0, one from 65536 on to 65535.
  for (long k = 0; k < count; ++k) {
    const double t = (scaled[k] - low) * factor;
    double c = t >= 1.0 && t <= std::numeric_limits<double>::max() ? t : 0.0;
    c = c < 65536.0 ? c : 65535.0;
    plane[k] = static_cast<uint16_t>(static_cast<int32_t>(c));
  }
}

static const char kCommentFormat[] = "%d\t%lf\t%lf\t%f\t%lf\t%d\t%lf\t%lf";

char* SliceComment(int M, float pixel_size, double factor, double low, float centre, double TAM,
                   double TASD, const char* filter, const std::string& stages) {
  const double ps = pixel_size;
  const double c = centre;
  const int length = std::snprintf(nullptr, 0, kCommentFormat, M, ps, factor, low, c, 1, TAM, TASD);
  if (length < 0) return nullptr;
  const size_t extra =
      filter != nullptr && filter[0] != '\0' ? std::strlen("\tfilter=") + std::strlen(filter) : 0;
  const size_t records = stages.empty() ? 0 : 1 + stages.size();
  const size_t needed = static_cast<size_t>(length) + extra + records + 1;
  const size_t size = needed > 150 ? needed : 150;
  char* comment = static_cast<char*>(std::malloc(size));
  if (comment == nullptr) return nullptr;
  std::snprintf(comment, size, kCommentFormat, M, ps, factor, low, c, 1, TAM, TASD);
  if (extra > 0) {
    std::strcat(comment, "\tfilter=");
    std::strcat(comment, filter);
  }
  if (records > 0) {
    std::strcat(comment, "\t");
    std::strcat(comment, stages.c_str());
  }
  return comment;
}

std::string SliceFileName(long layer) {
  char name[32];
  std::snprintf(name, sizeof name, "rec%04ld.tif", layer);
  return name;
}
