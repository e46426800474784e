/*
 * Maps a ring-removal method and its parameters onto the stripe filters, writes them as recorded
 * text, and runs them as a sinogram stage. RingStage::Apply checks the sinogram's shape first,
 * then RemoveRings runs the method dispatch inside CatchNoMemory under the name "ring removal".
 * The wavelet method returns its own status, and the other methods always yield an ok status. The
 * stage passes its own StripeBuffers on every call, so the filters can reuse them from layer to
 * layer.
 */
#include "ring_stage.h"

#include "no_memory.h"
#include "stage_numbers.h"
#include "stripe_removal.h"
#include "wavelet_stripes.h"

RingSettings DefaultRingSettings(RingMethod method) {
  RingSettings settings;
  settings.method = method;
  // Only large and dead change size. kAll reads large_size and small_size instead, and wavelet-fft
  // reads no size.
  if (method == RingMethod::kLarge || method == RingMethod::kDead) settings.size = 51;
  return settings;
}

// Each case names exactly the parameters its method reads in RemoveRingsOrThrow, so the text
// records everything that affects the result.
std::string DescribeRings(const RingSettings& s) {
  const std::string size = "size=" + std::to_string(s.size);
  const std::string snr = "snr=" + ShortestText(s.snr);
  const std::string drop = "drop_ratio=" + ShortestText(s.drop_ratio);
  switch (s.method) {
    case RingMethod::kSorting:
      return "rings=sorting:" + size;
    case RingMethod::kLarge:
      return "rings=large:" + snr + "," + size + "," + drop +
             ",normalise=" + (s.normalise ? "true" : "false");
    case RingMethod::kDead:
      return "rings=dead:" + snr + "," + size + ",residual=" + (s.residual ? "true" : "false");
    case RingMethod::kAll:
      return "rings=all:" + snr + ",large_size=" + std::to_string(s.large_size) +
             ",small_size=" + std::to_string(s.small_size) + "," + drop;
    case RingMethod::kWaveletFft:
      return "rings=wavelet-fft:levels=" + std::to_string(s.levels) + ",sigma=" +
             ShortestText(s.sigma) + ",wavelet=db" + std::to_string(s.wavelet_order);
  }
  // Every case above returns, so this is reached only for a value outside the enumerators.
  return "rings=?";
}

namespace {

Status RemoveRingsOrThrow(const RingSettings& s, double* sinogram, int projections, int width,
                          StripeBuffers* buffers) {
  switch (s.method) {
    case RingMethod::kSorting:
      RemoveStripesBySorting(sinogram, projections, width, s.size, buffers);
      break;
    case RingMethod::kLarge:
      RemoveLargeStripes(sinogram, projections, width, s.snr, s.size, s.drop_ratio, s.normalise,
                         buffers);
      break;
    case RingMethod::kDead:
      RemoveDeadStripes(sinogram, projections, width, s.snr, s.size, s.residual, buffers);
      break;
    case RingMethod::kAll:
      RemoveAllStripes(sinogram, projections, width, s.snr, s.large_size, s.small_size,
                       s.drop_ratio, buffers);
      break;
    case RingMethod::kWaveletFft:
      // This method takes no StripeBuffers, so buffers is unused for wavelet-fft.
      return RemoveStripesByWaveletFft(sinogram, projections, width, s.levels, s.sigma,
                                       s.wavelet_order);
  }
  return Status();
}

}  // namespace

Status RemoveRings(const RingSettings& s, double* sinogram, int projections, int width,
                   StripeBuffers* buffers) {
  return CatchNoMemory(kStageFailed, "ring removal", [&] {
    return RemoveRingsOrThrow(s, sinogram, projections, width, buffers);
  });
}

Status CheckSinogramShape(const LayerSinogram& sinogram, const char* stage) {
  const long projections = sinogram.projections, width = sinogram.width;
  // Both sizes are at least 1, so the product is positive. For example, 180 x 2048 must hold
  // exactly 368640 values.
  if (projections < 1 || width < 1 ||
      static_cast<size_t>(projections * width) != sinogram.values.size())
    return FailErr(Failure::kBadArgument, kStageFailed,
                   "%s: a sinogram of %ld x %ld samples cannot hold %zu values.\n", stage,
                   projections, width, sinogram.values.size());
  return Status();
}

Status RingStage::Apply(LayerSinogram* sinogram) {
  // The filters read projections x width doubles through a raw pointer, so the shape is checked
  // before they are called.
  Status status = CheckSinogramShape(*sinogram, "ring removal");
  if (!status.ok()) return status;
  return RemoveRings(settings_, sinogram->values.data(), sinogram->projections, sinogram->width,
                     &buffers_);
}
