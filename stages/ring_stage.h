// Stripe (ring) removal as a stage of the sinogram pipeline: a method and
// its parameters, the text that slices record for them, and the stage.
#pragma once

#include <string>

#include "stage.h"
#include "status.h"
#include "stripe_removal.h"

const int kStageFailed = 1;  // a stage's result code for every failure

enum class RingMethod { kSorting, kLarge, kDead, kAll, kWaveletFft };

// A method and its parameters; each method reads only its own (see
// stripe_removal.h and wavelet_stripes.h), the others keep their defaults.
struct RingSettings {
  RingMethod method = RingMethod::kSorting;
  int size = 21;             // sorting, large, dead: median window across the detector, samples
  double snr = 3.0;          // large, dead, all: how far a column must stand out to be a stripe
  double drop_ratio = 0.1;   // large, all: share of each column's extreme samples left out
  bool normalise = true;     // large: scale every column by its stripe ratio first
  bool residual = true;      // dead: remove large stripes afterwards
  int large_size = 51;       // all: window of the dead and large steps
  int small_size = 21;       // all: window of the sorting step
  int levels = 5;            // wavelet-fft: decomposition levels
  double sigma = 1.0;        // wavelet-fft: width of the Fourier damping, in frequency bins
  int wavelet_order = 9;     // wavelet-fft: Daubechies wavelet dbN
};

// A method's settings with the published defaults (size 21 for sorting, 51
// for large and dead).
RingSettings DefaultRingSettings(RingMethod method);

// The recorded text: "rings=<method>:<name>=<value>,..." with every
// parameter the method reads, e.g. "rings=sorting:size=21".
std::string DescribeRings(const RingSettings& settings);

// Applies the method to a projections x width sinogram (row-major) in place;
// buffers (may be null) as in stripe_removal.h.
Status RemoveRings(const RingSettings& settings, double* sinogram, int projections, int width,
                   StripeBuffers* buffers = nullptr);

// Checks that a sinogram's sizes match its values: ok, or the message a stage
// fails with, naming the stage ("ring removal", "zinger removal").
Status CheckSinogramShape(const LayerSinogram& sinogram, const char* stage);

// Keeps the filters' buffers from one layer to the next.
class RingStage : public SinogramStage {
 public:
  explicit RingStage(const RingSettings& settings) : settings_(settings) {}
  std::string Describe() const override { return DescribeRings(settings_); }
  Status Apply(LayerSinogram* sinogram) override;
  const RingSettings& settings() const { return settings_; }

 private:
  RingSettings settings_;
  StripeBuffers buffers_;
};
