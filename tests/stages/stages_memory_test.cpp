// The stages when memory cannot be had: a no-memory failure, never an
// exception out of the library, nor the end of the process (an exception
// cannot leave an OpenMP region), and the stage works again once memory is
// there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failing_new.h"
#include "paganin.h"
#include "ring_stage.h"
#include "stage_settings.h"

namespace {

// A sinogram with a few stripes, projections x width.
std::vector<double> StripedSinogram(int projections, int width) {
  std::vector<double> values(static_cast<size_t>(projections) * width);
  for (int m = 0; m < projections; ++m)
    for (int j = 0; j < width; ++j)
      values[static_cast<size_t>(m) * width + j] =
          1.0 + 0.3 * ((m + j) % 17) / 17.0 + (j % 23 == 5 ? 0.5 : 0.0);
  return values;
}

TEST(StagesMemory, RingRemovalWithoutMemoryInItsThreads) {
  const int projections = 96, width = 128;
  for (const char* text : {"sorting", "large", "dead", "all", "wavelet-fft"}) {
    SCOPED_TRACE(text);
    RingSettings settings;
    ASSERT_TRUE(ReadRingSettings(text, &settings).ok());
    StripeBuffers buffers;
    std::vector<double> sinogram = StripedSinogram(projections, width);
    Status status;
    {
      ScopedFailingNew failing(FailingNew::kParallelRegions);
      status = RemoveRings(settings, sinogram.data(), projections, width, &buffers);
    }
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.kind, Failure::kNoMemory) << status.Text();
    sinogram = StripedSinogram(projections, width);
    const Status again = RemoveRings(settings, sinogram.data(), projections, width, &buffers);
    EXPECT_TRUE(again.ok()) << again.Text();
  }
}

TEST(StagesMemory, PhaseRetrievalWithoutMemoryForItsTransform) {
  // A margin of some hundred samples: the filter's gains take megabytes.
  const long rows = 32;
  const int width = 32;
  const PaganinSettings settings{500.0, 20.0, 2.0, 1.0};
  std::vector<float> in(rows * width, 0.9f), out(rows * width);
  Status status;
  {
    ScopedFailingNew failing(FailingNew::kLargeBlocks);
    status = RetrievePhase(settings, in.data(), rows, width, out.data());
  }
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.kind, Failure::kNoMemory) << status.Text();
  const Status again = RetrievePhase(settings, in.data(), rows, width, out.data());
  EXPECT_TRUE(again.ok()) << again.Text();
}

}  // namespace
