// The projector pair of one slice geometry: the forward projection of an
// image to a sinogram and the unfiltered back-projection of a sinogram to an
// image, each the exact transpose (adjoint) of the other.
//
// Geometry, as the engine's: pixel (ix, iy) of the N x N image lies at
// x = ix - (N - 1) / 2, y = (N - 1) / 2 - iy; the ray of projection m through
// it meets the detector at x cos(theta_m) + y sin(theta_m) + centre samples
// from the row's first sample. Only the pixels of the engine's reconstruction
// circle take part (the others are 0 in a back-projection and ignored by a
// forward one). Units: a pixel is one sample wide, so a forward projection is
// the line integral in samples; the engine's slice of a sinogram taken with
// sample spacing dx is the image whose projection is the sinogram over dx.
//
// Two methods, as the back-projections: "direct" (linear interpolation on
// the detector, transposed for the forward projection) and, where it is
// built, "fourier" (the interpolated rows' spectra on the polar grid through
// one non-uniform FFT each way: type 1 back, type 2 forward, with the same
// spreading kernel, so the pair stays each other's adjoint; within about 1e-3
// of the direct pair).
//
// Images and sinograms are float, row-major (image row 0 at the top,
// sinogram row m for projection m). Nothing here prints or keeps process-wide
// state; the caller owns the projector and may use it from one thread at a
// time.
#pragma once

#include <cuda_runtime.h>

#include <memory>
#include <vector>

#include "engine.h"
#include "status.h"

struct ProjectorGeometry {
  int width = 0;        // N: image width and height, samples per projection
  int projections = 0;  // M
  // Projection m's angle in radians, M of them; empty: m pi / M. The offset
  // is added to each.
  std::vector<double> angles;
  double offset = 0.0;  // radians
  double centre = 0.0;  // the rotation centre in samples from the row's first sample
};

class FourierProjector;

class Projector {
 public:
  Projector();
  ~Projector();
  Projector(const Projector&) = delete;
  Projector& operator=(const Projector&) = delete;

  // Sets the pair up (kEngineBadArgument for a size, angle, centre or method
  // that cannot be used, kEngineNoMemory, kEngineDeviceFailed). On failure
  // the projector stays unset and Init may be called again.
  Status Init(const ProjectorGeometry& geometry, BackProjection method);

  // sinogram (M x N) = P image (N x N).
  Status Forward(const float* image, float* sinogram) const;
  // image (N x N) = P^T sinogram (M x N).
  Status Back(const float* sinogram, float* image) const;

  // Whether pixel (ix, iy) is in the reconstruction circle.
  bool InCircle(int ix, int iy) const;

  int width() const { return N_; }
  int projections() const { return M_; }
  double centre() const { return centre_; }
  BackProjection method() const { return method_; }

 private:
  int N_ = 0, M_ = 0;
  double centre_ = 0.0;
  float half_ = 0.0f, rr_ = 0.0f;
  BackProjection method_ = BackProjection::kDirect;
  std::vector<float2> table_;                 // per projection: cosine (x), sine (y)
  std::unique_ptr<FourierProjector> fourier_;  // the Fourier pair, when chosen
};

// The squared radius of the engine's reconstruction circle for a slice of
// width N and the rotation centre: the pixels whose rays stay on the detector.
float ReconstructionCircle(int N, double centre);
