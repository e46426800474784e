// The projector pair: its checks and set-up, and the direct method's runs on
// the host, item by item (projector_items.h) over all cores.
#include "projector.h"

#include <cmath>
#include <new>

#include "fourier_step.h"
#include "numbers.h"
#include "projection_angles.h"
#include "projector_fourier.h"
#include "projector_items.h"
#include "thread_budget.h"

namespace {

// The largest rotation centre taken, either way, in samples.
const double kProjectorCentreLimit = 1e6;

Status BadArgument(const char* text) {
  return FailErr(Failure::kBadArgument, kEngineBadArgument, "%s\n", text);
}

// A pair too small to be worth waking other threads for.
bool Small(int N, int M) { return static_cast<double>(N) * N * M < 4e6; }

}  // namespace

float ReconstructionCircle(int N, double centre) {
  // The engine's circle: the distance from the axis to the nearer end of the
  // detector.
  const double axis = -centre;
  const double A = 2.0 * axis + (N - 1) > 0 ? -axis : axis + (N - 1);
  return static_cast<float>(A * A);
}

Projector::Projector() = default;
Projector::~Projector() = default;

Status Projector::Init(const ProjectorGeometry& geometry, BackProjection method) {
  fourier_.reset();
  N_ = M_ = 0;
  table_.clear();
  const int N = geometry.width, M = geometry.projections;
  if (N < 1 || N > kEngineMaxWidth || M < 1)
    return FailErr(Failure::kBadArgument, kEngineBadArgument,
                   "bad slice size: width %d, projections %d.\n", N, M);
  const Status angles = CheckProjectionAngles(geometry.angles, M);
  if (!angles.ok()) return angles;
  if (!(std::fabs(geometry.centre) <= kProjectorCentreLimit))
    return BadArgument("bad rotation centre: not a finite number within 1e6 samples.");
  if (!std::isfinite(geometry.offset)) return BadArgument("bad angle offset: not finite.");
  if (method == BackProjection::kFourier && !FourierStepBuilt()) {
    BackProjection unused;
    return ParseBackProjection(BackProjectionName(method), &unused);  // not built in
  }
  std::vector<float2> table;
  try {
    table.resize(M);
  } catch (const std::bad_alloc&) {
    return FailErr(Failure::kNoMemory, kEngineNoMemory, "memory allocation error.\n");
  }
  for (int m = 0; m < M; ++m) {
    const double theta =
        (geometry.angles.empty() ? m * (kPi / M) : geometry.angles[m]) + geometry.offset;
    table[m].x = static_cast<float>(std::cos(theta));
    table[m].y = static_cast<float>(std::sin(theta));
  }
  const float rr = ReconstructionCircle(N, geometry.centre);
  if (method == BackProjection::kFourier) {
    std::unique_ptr<FourierProjector> fourier(new (std::nothrow) FourierProjector);
    if (!fourier) return FailErr(Failure::kNoMemory, kEngineNoMemory, "memory allocation error.\n");
    const Status made = fourier->Init(N, M, table.data(), geometry.centre, rr);
    if (!made.ok()) return made;
    fourier_ = std::move(fourier);
  }
  table_.swap(table);
  N_ = N;
  M_ = M;
  centre_ = geometry.centre;
  half_ = static_cast<float>((N - 1) * 0.5);
  rr_ = rr;
  method_ = method;
  return Status();
}

bool Projector::InCircle(int ix, int iy) const { return ProjectorInCircle(ix, iy, half_, rr_); }

Status Projector::Forward(const float* image, float* sinogram) const {
  if (N_ == 0) return FailErr(Failure::kOutOfOrder, kEngineOutOfOrder, "projector not set up.\n");
  if (fourier_) return fourier_->Forward(image, sinogram);
  const int N = N_, M = M_;
  const float half = half_, rr = rr_, centre = static_cast<float>(centre_);
  const float2* CS = table_.data();
#pragma omp parallel for schedule(dynamic, 1) num_threads(OpenMpThreadBudget()) if (!Small(N, M))
  for (int m = 0; m < M; ++m) ProjectorForwardItem(m, N, half, rr, centre, CS, image, sinogram);
  return Status();
}

Status Projector::Back(const float* sinogram, float* image) const {
  if (N_ == 0) return FailErr(Failure::kOutOfOrder, kEngineOutOfOrder, "projector not set up.\n");
  if (fourier_) return fourier_->Back(sinogram, image);
  const int N = N_, M = M_;
  const float half = half_, rr = rr_, centre = static_cast<float>(centre_);
  const float2* CS = table_.data();
  // Row by row, every pixel summing its projections in ascending order as
  // ProjectorBackItem does; the row's projections in the outer loop keep one
  // sinogram row in cache at a time.
#pragma omp parallel for schedule(dynamic, 4) num_threads(OpenMpThreadBudget()) if (!Small(N, M))
  for (int iy = 0; iy < N; ++iy) {
    float* out = image + static_cast<size_t>(iy) * N;
    int first = N, last = -1;
    for (int ix = 0; ix < N; ++ix) {
      out[ix] = 0.0f;
      if (ProjectorInCircle(ix, iy, half, rr)) {
        if (first == N) first = ix;
        last = ix;
      }
    }
    for (int m = 0; m < M; ++m) {
      const float* q = sinogram + static_cast<size_t>(m) * N;
      for (int ix = first; ix <= last; ++ix) {
        if (!ProjectorInCircle(ix, iy, half, rr)) continue;
        const float d = ProjectorPosition(ix, iy, half, CS[m].x, CS[m].y, centre);
        out[ix] = out[ix] + ProjectorBackTerm(q, N, d);
      }
    }
  }
  return Status();
}
