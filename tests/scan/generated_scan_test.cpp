// Sinogram builder and centre search on generated scans of an analytic
// phantom, with a drifting beam, rounded 16-bit counts and optional noise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "center.h"
#include "hipic.h"
#include "phantom.h"
#include "scan_files.h"
#include "scan_writer.h"
#include "scanlog.h"
#include "sinogram.h"

namespace {

class GeneratedScan : public ScanFolderTest {
 protected:
  Phantom Write(const ScanOptions& o) {
    Phantom ph = DefaultPhantom(o.width, o.height);
    EXPECT_EQ(WriteScan(dir_.path, ph, o), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_log(), 0);
    testing::internal::GetCapturedStderr();
    return ph;
  }
  void ReadDark(long layer) {
    HiPic_Header header;
    ASSERT_EQ(read_hipic(0, dark, &header, layer), 0);
  }
};

ScanOptions SmallScan() {
  ScanOptions o;
  o.width = 64;
  o.height = 4;
  o.projections = 40;
  o.per_run = 7;
  o.centre = 33.0;
  o.tilt = 0.5;
  o.offset = 0.3;
  o.drift = 0.1;
  o.truth = false;
  return o;
}

// Every good row is the phantom's line integrals to within what rounding the
// counts to integers can change; the black row is the mean of the good ones.
TEST_F(GeneratedScan, SinogramIsThePhantomsLineIntegrals) {
  ScanOptions o = SmallScan();
  o.black = {5};
  const Phantom ph = Write(o);
  ASSERT_EQ(M, o.projections);
  for (long layer : {0L, 3L}) {
    SCOPED_TRACE(layer);
    ReadDark(layer);
    ASSERT_EQ(N, o.width);
    std::vector<double> sinogram(static_cast<size_t>(M) * N);
    po = sinogram.data();
    testing::internal::CaptureStdout();
    build_sinogram(layer, kStackStyle);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warn " + std::to_string(Ishot[5]) + "\t");
    po = nullptr;

    std::vector<double> truth(sinogram.size());
    PhantomSinogram(ph, N, M, o.centre + o.tilt * layer, o.offset, layer, truth.data());
    // Smallest open-beam counts above dark: the beam's profile and row gain
    // take off at most 20 %.
    const double open = 0.8 * o.open_level;
    double worst = 0.0;
    for (int i = 0; i < M; ++i) {
      if (i == 5) continue;
      for (int p = 0; p < N; ++p) {
        const double ray = truth[i * N + p];
        const double tolerance = 0.5 / (open * std::exp(-ray)) + 1.5 / open;
        const double error = std::fabs(sinogram[i * N + p] - ray);
        EXPECT_LE(error, tolerance) << "row " << i << " sample " << p;
        worst = std::fmax(worst, ray);
      }
    }
    EXPECT_GT(worst, 0.5) << "the phantom should attenuate";
    for (int p = 0; p < N; ++p) {
      double mean = 0.0;
      for (int i = 0; i < M; ++i)
        if (i != 5) mean += sinogram[i * N + p];
      EXPECT_NEAR(sinogram[5 * N + p], mean / (M - 1), 1e-12);
    }
  }
}

TEST_F(GeneratedScan, CentreSearchFindsTheRotationCentre) {
  struct CentreCase {
    double centre, noise, tolerance;
  };
  const CentreCase cases[] = {
      {31.5, 0.0, 0.0}, {34.0, 0.0, 0.0}, {29.5, 0.0, 0.0},
      {36.5, 0.0, 0.0}, {34.2, 1.0, 0.5}, {28.75, 1.0, 0.5},
  };
  for (const CentreCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre " << c.centre << " noise " << c.noise);
    ScanOptions o = SmallScan();
    o.height = 2;
    o.projections = 12;
    o.tilt = 0.0;
    o.centre = c.centre;
    o.noise = c.noise;
    Write(o);
    ReadDark(1);
    s_layer = 1;
    const float centre = calc_center();
    EXPECT_LE(std::fabs(centre - c.centre), c.tolerance);
  }
}

}  // namespace
