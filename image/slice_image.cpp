#include "slice_image.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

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
