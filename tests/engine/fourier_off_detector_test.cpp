// The Fourier method reconstructs the circle that the direct one does, for
// any rotation centre the programs accept: on the detector, at its edges and
// beyond it on either side, where no ray (or only a few) stays on the
// detector and the direct slice is 0 (or nearly everywhere 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cbp.h"
#include "phantom.h"

namespace {

const int kN = 64;
const int kM = 90;

std::vector<double> Slice(const char* method, const std::vector<double>& s, double centre) {
  EngineOptions options;
  EXPECT_TRUE(ParseBackProjection(method, &options.method).ok());
  Engine engine;
  const Status init = engine.Init(kN, kM, options);
  EXPECT_TRUE(init.ok()) << init.Text();
  if (!init.ok()) return {};
  for (int m = 0; m < kM; ++m) std::copy_n(&s[static_cast<size_t>(m) * kN], kN, engine.rows()[m]);
  double** f = nullptr;
  const Status run = engine.Run(1.0, centre, 0.2, &f);
  EXPECT_TRUE(run.ok()) << run.Text();
  if (!run.ok()) return {};
  std::vector<double> image;
  for (int i = 0; i < kN; ++i) image.insert(image.end(), f[i], f[i] + kN);
  return image;
}

class FourierCentre : public ::testing::TestWithParam<double> {};

// Zero where the direct slice is zero, and only there.
TEST_P(FourierCentre, LeavesTheDirectSlicesZerosAtZero) {
  const double centre = GetParam();
  std::vector<double> s(static_cast<size_t>(kM) * kN);
  PhantomSinogram(DefaultPhantom(kN, 4), kN, kM, 0.5 * (kN - 1), 0.2, 1.0, s.data());
  const std::vector<double> direct = Slice("direct", s, centre);
  const std::vector<double> fourier = Slice("fourier", s, centre);
  ASSERT_EQ(direct.size(), fourier.size());
  ASSERT_FALSE(direct.empty());
  size_t zeros = 0;
  for (size_t i = 0; i < direct.size(); ++i) {
    ASSERT_EQ(fourier[i] == 0.0, direct[i] == 0.0)
        << "pixel " << i << ": direct " << direct[i] << ", fourier " << fourier[i];
    zeros += direct[i] == 0.0;
  }
  // Beyond the detector by more than the image's reach, nothing is seen; well
  // on it, the circle is.
  if (centre > 2 * kN || centre < -kN) {
    EXPECT_EQ(zeros, direct.size());
  }
  if (centre >= 10 && centre <= kN - 11) {
    EXPECT_LT(zeros, direct.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Centres, FourierCentre,
                         ::testing::Values(31.5, 20.25, 0.0, 63.0, 66.0, 70.5, 90.0, -3.0, -20.5,
                                           500.0, -500.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           const double c = info.param;
                           return std::string(c < 0 ? "Minus" : "At") +
                                  std::to_string(static_cast<int>(std::fabs(c) * 100));
                         });

}  // namespace
