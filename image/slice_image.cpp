#include "slice_image.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void ScaleSlice(double** slice, int N, float pixel_size, double* scaled, double* minimum,
                double* maximum) {
  const double ps = pixel_size;
  double lo = 32000.0;
  double hi = -32000.0;
  for (int i = 0; i < N; ++i) {
    const double* row = slice[i];
    double* out = scaled + static_cast<long>(i) * N;
    for (int j = 0; j < N; ++j) {
      const double u = row[j] * 10000.0 / ps;
      out[j] = u;
      if (!(hi > u)) hi = u;
      if (u < lo) lo = u;
    }
  }
  *minimum = lo;
  *maximum = hi;
}

void SliceMap(double minimum, double maximum, double* factor, double* low) {
  *factor = 65536.0 / (maximum - minimum);
  *low = static_cast<double>(static_cast<float>(minimum));
}

void MapSlice(const double* scaled, long count, double low, double factor, uint16_t* plane) {
  for (long k = 0; k < count; ++k) {
    const double t = (scaled[k] - low) * factor;
    uint16_t s;
    if (!std::isfinite(t) || t < 1.0)
      s = 0;  // truncates to 0 or below, or is no number
    else if (t >= 65536.0)
      s = 65535;
    else
      s = static_cast<uint16_t>(t);
    plane[k] = s;
  }
}

static const char kCommentFormat[] = "%d\t%lf\t%lf\t%f\t%lf\t%d\t%lf\t%lf";

char* SliceComment(int M, float pixel_size, double factor, double low, float centre, double TAM,
                   double TASD, const char* filter) {
  const double ps = pixel_size;
  const double c = centre;
  const int length = std::snprintf(nullptr, 0, kCommentFormat, M, ps, factor, low, c, 1, TAM, TASD);
  if (length < 0) return nullptr;
  const size_t extra =
      filter != nullptr && filter[0] != '\0' ? std::strlen("\tfilter=") + std::strlen(filter) : 0;
  const size_t needed = static_cast<size_t>(length) + extra + 1;
  const size_t size = needed > 150 ? needed : 150;
  char* comment = static_cast<char*>(std::malloc(size));
  if (comment == nullptr) return nullptr;
  std::snprintf(comment, size, kCommentFormat, M, ps, factor, low, c, 1, TAM, TASD);
  if (extra > 0) {
    std::strcat(comment, "\tfilter=");
    std::strcat(comment, filter);
  }
  return comment;
}

std::string SliceFileName(long layer) {
  char name[32];
  std::snprintf(name, sizeof name, "rec%04ld.tif", layer);
  return name;
}
