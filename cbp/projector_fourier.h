// The Fourier projector pair (projector.h): the back-projection of the
// linearly interpolated rows as plane waves on the polar grid of their
// spectra, gathered onto the pixels by a type-1 non-uniform FFT; the forward
// projection is every step of it transposed, in reverse (a type-2 transform
// with the same kernel, the conjugate weights, the spectra folded back and
// transformed to the rows).
//
// Row q of projection m, interpolated at detector position d (zero from
// sample -1 down and from N up), is (1 / P) sum_j Q(j / P) sinc^2(j / P)
// exp(2 pi i j d / P) for a period P > N + 1 (exact on the circle's pixels,
// whose positions lie in 0 .. N - 1), Q the row's spectrum. The bands up to
// maxFrequency cycles per sample are kept; the rows are real, so only j >= 0
// are summed, doubled above 0, and the image is the real part.
#pragma once

#include <cuda_runtime.h>

#include <complex>
#include <vector>

#include "status.h"

struct FourierProjectorOptions {
  double maxFrequency = 1.25;  // cycles per sample, at least 0.5
  double tolerance = 1e-3;     // of the non-uniform transforms
};

class FourierProjector {
 public:
  FourierProjector() = default;
  ~FourierProjector();
  FourierProjector(const FourierProjector&) = delete;
  FourierProjector& operator=(const FourierProjector&) = delete;

  // N x N images, M projections at the angles whose cosines and sines CS
  // holds, rotation centre in samples, circle of squared radius rr.
  Status Init(int N, int M, const float2* CS, double centre, float rr,
              const FourierProjectorOptions& options = FourierProjectorOptions());
  Status Forward(const float* image, float* sinogram) const;
  Status Back(const float* sinogram, float* image) const;

 private:
  void Release();

  int N_ = 0, M_ = 0, P_ = 0, bins_ = 0;  // bins_: frequencies j = 0 .. bins_ - 1 over P
  float half_ = 0.0f, rr_ = 0.0f;
  void* type1_ = nullptr;  // the non-uniform transforms' plans
  void* type2_ = nullptr;
  void* toSpectrum_ = nullptr;  // FFTW: P samples to P / 2 + 1 bins, and back
  void* toRow_ = nullptr;
  std::vector<float> kx_, ky_;                 // the polar grid, M x bins_ points
  std::vector<std::complex<float>> factor_;   // per point: sinc^2 / P, doubled above 0, phases
  std::vector<int> source_;                    // per frequency j: the bin it reads, < 0 conjugated
  mutable std::vector<std::complex<float>> c_;       // per point
  mutable std::vector<std::complex<float>> spectra_;  // M x (P / 2 + 1)
  mutable std::vector<std::complex<float>> grid_;     // N x N
};
