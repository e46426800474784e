// The one float scaling of slices: values, the extremes of the finite ones,
// and the scale for a pixel size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "float_slice.h"

namespace {

TEST(FloatSlice, ScaleIsPerCentimetreWithAPixelSizeAndOneWithout) {
  EXPECT_EQ(VolumeValueScale(0.0), 1.0);
  EXPECT_EQ(VolumeValueScale(-2.0), 1.0);
  EXPECT_EQ(VolumeValueScale(4.0), 2500.0);
  EXPECT_EQ(VolumeValueScale(0.65), 10000.0 / 0.65);
}

struct ScaleCase {
  const char* name;
  std::vector<double> values;  // N x N, row by row
  double scale;
  double minimum, maximum;  // of the finite values stored
};

class FloatSliceScaling : public testing::TestWithParam<ScaleCase> {};

TEST_P(FloatSliceScaling, StoresEveryValueScaledAndTheFiniteExtremes) {
  const ScaleCase& c = GetParam();
  // N is the rounded square root of the value count, so 9 values give N = 3. The assertion rejects
  // a case whose count is not a perfect square.
  const int N = static_cast<int>(std::lround(std::sqrt(c.values.size())));
  ASSERT_EQ(static_cast<size_t>(N) * N, c.values.size());
  std::vector<const double*> rows;
  // ScaleSliceToFloat takes an array of row pointers, so row i points into the one flat vector at
  // offset i * N.
  for (int i = 0; i < N; ++i) rows.push_back(c.values.data() + static_cast<size_t>(i) * N);
  // The output is prefilled with -7 and the extremes with -1, so an element or extreme that is
  // left unwritten fails the comparison instead of matching by chance.
  std::vector<float> out(c.values.size(), -7.0f);
  double minimum = -1, maximum = -1;
  ScaleSliceToFloat(rows.data(), N, c.scale, out.data(), &minimum, &maximum);
  for (size_t k = 0; k < out.size(); ++k) {
    // The product is formed in double and rounded once to float, and the stored value must equal
    // it exactly.
    const float expected = static_cast<float>(c.values[k] * c.scale);
    // NaN never compares equal, so a NaN expectation only demands a NaN output.
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(out[k])) << k;
    else
      EXPECT_EQ(out[k], expected) << k;
  }
  EXPECT_EQ(minimum, c.minimum);
  EXPECT_EQ(maximum, c.maximum);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// In NonFinite, NaN and -infinity stay out of the extremes, leaving 1 * 2 = 2 and 3 * 2 = 6. In
// Overflow, 1e300 becomes infinity as a float and is likewise left out. With nothing finite, both
// extremes are 0.
const ScaleCase kScaleCases[] = {
    {"PerSample", {0.5, -0.25, 1.0, 2.0}, 1.0, -0.25, 2.0},
    {"PerCentimetre", {0.001, -0.002, 0.003, 0.0}, 2500.0,
     static_cast<float>(-0.002 * 2500.0), static_cast<float>(0.003 * 2500.0)},
    {"NonFiniteLeftOutOfTheExtremes", {kNaN, 3.0, -kInf, 1.0}, 2.0, 2.0, 6.0},
    {"OverflowToInfinityLeftOut", {1e300, 1.0, 2.0, 3.0}, 1.0, 1.0, 3.0},
    {"NothingFinite", {kNaN, kInf, -kInf, kNaN}, 1.0, 0.0, 0.0},
    {"ThreeByThree", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.1, static_cast<float>(0.1),
     static_cast<float>(0.9)},
};

INSTANTIATE_TEST_SUITE_P(Cases, FloatSliceScaling, testing::ValuesIn(kScaleCases),
                         [](const testing::TestParamInfo<ScaleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
