// Reconstructs a disc of unit density from its analytic sinogram through the
// installed engine, with each back-projection built, and checks the slice
// against the disc: 1 inside, 0 outside. The back-projections to run are the
// arguments ("direct", "fourier"). Prints what is wrong and ends with 1.
#include <cmath>
#include <cstdio>
#include <string>

#include "engine.h"

namespace {

const int kWidth = 64;
const int kProjections = 90;

// One slice of the disc of radius N/4 about the rotation centre; the
// largest deviation from the disc over the pixels at least two pixels away
// from its edge, inside the circle that every projection sees.
bool Reconstruct(BackProjection method, double* worst) {
  EngineOptions options;
  options.device = 0;
  options.method = method;
  Engine engine;
  Status status = engine.Init(kWidth, kProjections, options);
  if (!status.ok()) {
    std::fprintf(stderr, "Init: %s\n", status.Text().c_str());
    return false;
  }
  const double centre = 0.5 * (kWidth - 1);
  const double radius = 0.25 * kWidth;
  double** rows = engine.rows();
  for (int m = 0; m < kProjections; ++m)
    for (int k = 0; k < kWidth; ++k) {
      const double s = k - centre;
      rows[m][k] = std::fabs(s) < radius ? 2.0 * std::sqrt(radius * radius - s * s) : 0.0;
    }
  double** slice = nullptr;
  status = engine.Run(1.0, centre, 0.0, &slice);
  if (!status.ok()) {
    std::fprintf(stderr, "Run: %s\n", status.Text().c_str());
    return false;
  }
  *worst = 0.0;
  int checked = 0;
  for (int y = 0; y < kWidth; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double r = std::hypot(x - centre, y - centre);
      if (std::fabs(r - radius) < 2.0 || r > centre - 2.0) continue;
      const double disc = r < radius ? 1.0 : 0.0;
      *worst = std::fmax(*worst, std::fabs(slice[y][x] - disc));
      ++checked;
    }
  if (checked < kWidth * kWidth / 2) {
    std::fprintf(stderr, "only %d pixels checked\n", checked);
    return false;
  }
  return engine.Term().ok();
}

}  // namespace

int main(int argc, char** argv) {
  bool fine = argc > 1;
  for (int i = 1; i < argc; ++i) {
    const char* name = argv[i];
    BackProjection method;
    const Status parsed = ParseBackProjection(name, &method);
    if (!parsed.ok()) {
      std::fprintf(stderr, "%s\n", parsed.Text().c_str());
      fine = false;
      continue;
    }
    double worst = 0.0;
    if (!Reconstruct(method, &worst)) {
      fine = false;
      continue;
    }
    std::printf("%s: largest deviation from the disc %.4f\n", name, worst);
    if (!(worst < 0.1)) {
      std::fprintf(stderr, "%s: the slice is not the disc\n", name);
      fine = false;
    }
  }
  return fine ? 0 : 1;
}
