// Scaling of a slice, its 16-bit map, the slice comment and the file name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "slice_image.h"
#include "slice_read.h"
#include "slice_sharpness.h"
#include "test_support.h"

namespace {

// An N x N slice as a block and its row pointers.
struct Slice {
  explicit Slice(int n) : N(n), block(static_cast<size_t>(n) * n), rows(n) {
    for (int i = 0; i < n; ++i) rows[i] = block.data() + static_cast<size_t>(i) * n;
  }
  int N;
  std::vector<double> block;
  std::vector<double*> rows;
};

TEST(ScaleSlice, ConvertsToPerCentimetreValuesRowMajor) {
  Slice s(3);
  for (int i = 0; i < 9; ++i) s.block[i] = 0.001 * (i - 4) + 0.0003 * i * i;
  s.rows[1][2] = -0.0021;  // row 1, column 2 is element 5
  std::vector<double> scaled(9, -1.0);
  double minimum = 0, maximum = 0;
  ScaleSlice(s.rows.data(), 3, 2.5f, scaled.data(), &minimum, &maximum);
  double lo = 1e300, hi = -1e300;
  for (int k = 0; k < 9; ++k) {
    const double expected = s.block[k] * 10000.0 / 2.5;  // 4000 per unit
    EXPECT_EQ(scaled[k], expected) << "element " << k;
    lo = std::fmin(lo, expected);
    hi = std::fmax(hi, expected);
  }
  EXPECT_DOUBLE_EQ(scaled[5], -0.0021 * 4000);
  EXPECT_EQ(minimum, lo);
  EXPECT_EQ(maximum, hi);
}

TEST(ScaleSlice, MultipliesBeforeDividing) {
  // 0.7 * 10000 / 0.3f differs in its last bit from 0.7 * (10000 / 0.3f).
  Slice s(1);
  s.block[0] = 0.7;
  double scaled = 0, minimum = 0, maximum = 0;
  const double ps = 0.3f;
  ASSERT_NE(0.7 * 10000.0 / ps, 0.7 * (10000.0 / ps));
  ScaleSlice(s.rows.data(), 1, 0.3f, &scaled, &minimum, &maximum);
  EXPECT_EQ(scaled, 0.7 * 10000.0 / ps);
}

TEST(ScaleSlice, SeedsTakePart) {
  struct Case {
    double a, b;  // the two values of a 1 x 2 slice, per pixel (pixel size 1)
    double minimum, maximum;
  } cases[] = {
      {4.0, 5.0, 32000.0, 50000.0},      // all above 32000: the minimum stays
      {-4.0, -5.0, -50000.0, -32000.0},  // all below -32000: the maximum stays
      {-0.5, 0.25, -5000.0, 2500.0},     // inside: the seeds give way
  };
  for (const Case& c : cases) {
    Slice s(2);
    s.block = {c.a, c.b, c.a, c.b};
    std::vector<double> scaled(4);
    double minimum = 0, maximum = 0;
    ScaleSlice(s.rows.data(), 2, 1.0f, scaled.data(), &minimum, &maximum);
    EXPECT_EQ(minimum, c.minimum) << c.a << ", " << c.b;
    EXPECT_EQ(maximum, c.maximum) << c.a << ", " << c.b;
  }
}

TEST(SliceMap, FactorOver65536AndLowInSinglePrecision) {
  double factor = 0, low = 0;
  SliceMap(-12.0, 20.0, &factor, &low);
  EXPECT_EQ(factor, 2048.0);
  EXPECT_EQ(low, -12.0);
  SliceMap(0.1, 1.1, &factor, &low);
  EXPECT_EQ(low, 0.100000001490116119384765625);  // 0.1f
  EXPECT_EQ(factor, 65536.0 / (1.1 - 0.1));
}

TEST(MapSlice, WholeNumberMinimumToZeroAndMaximumTo65535) {
  const std::vector<double> scaled = {-3.0, 5.0, 1.0, -2.99, 4.999, 0.0};
  double factor = 0, low = 0;
  SliceMap(-3.0, 5.0, &factor, &low);  // 8192 steps per unit
  std::vector<uint16_t> plane(scaled.size(), 7);
  MapSlice(scaled.data(), static_cast<long>(scaled.size()), low, factor, plane.data());
  const uint16_t expected[] = {0, 65535, 32768, 81, 65527, 24576};
  for (size_t k = 0; k < scaled.size(); ++k) EXPECT_EQ(plane[k], expected[k]) << scaled[k];
}

TEST(MapSlice, ClampsAndTruncates) {
  // low 0, factor 1: the sample is the value itself, truncated and clamped.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    uint16_t sample;
  } cases[] = {{-1e9, 0}, {-0.5, 0},     {0.99, 0},      {1.0, 1},         {1234.9, 1234},
               {65535.99, 65535}, {65536.0, 65535}, {1e12, 65535}, {nan, 0}, {inf, 0},
               {-inf, 0}};
  for (const Case& c : cases) {
    uint16_t sample = 7;
    MapSlice(&c.value, 1, 0.0, 1.0, &sample);
    EXPECT_EQ(sample, c.sample) << c.value;
  }
}

TEST(MapSlice, FlatSliceIsAllZero) {
  // An infinite factor leaves nothing finite but zero, whether the
  // single-precision low equals the value, lies above it or below it.
  const double values[] = {5.0, 0.1, 0.7, -1234.5678};
  bool equal = false, above = false, below = false;
  for (double v : values) {
    Slice s(4);
    for (double& x : s.block) x = v;
    std::vector<double> scaled(16);
    double minimum = 0, maximum = 0, factor = 0, low = 0;
    ScaleSlice(s.rows.data(), 4, 10000.0f, scaled.data(), &minimum, &maximum);
    SliceMap(minimum, maximum, &factor, &low);
    EXPECT_TRUE(std::isinf(factor)) << v;
    equal |= low == scaled[0];
    above |= low > scaled[0];
    below |= low < scaled[0];
    std::vector<uint16_t> plane(16, 99);
    MapSlice(scaled.data(), 16, low, factor, plane.data());
    for (uint16_t p : plane) EXPECT_EQ(p, 0) << v;
  }
  EXPECT_TRUE(equal && above && below);
}

TEST(MapSlice, ValuesBeyondTheSeedsMapFromTheSeed) {
  // Every value above 32000: the map starts at 32000, not at the smallest value.
  Slice s(2);
  s.block = {33000, 33100, 36000, 40192};  // pixel size 10000: scaled as they are
  std::vector<double> scaled(4);
  double minimum = 0, maximum = 0, factor = 0, low = 0;
  ScaleSlice(s.rows.data(), 2, 10000.0f, scaled.data(), &minimum, &maximum);
  SliceMap(minimum, maximum, &factor, &low);
  ASSERT_EQ(low, 32000.0);
  ASSERT_EQ(factor, 8.0);
  std::vector<uint16_t> plane(4);
  MapSlice(scaled.data(), 4, low, factor, plane.data());
  EXPECT_EQ(plane[0], 8000);
  EXPECT_EQ(plane[1], 8800);
  EXPECT_EQ(plane[2], 32000);
  EXPECT_EQ(plane[3], 65535);  // 65536, clamped
}

TEST(SliceComment, FormatsTheEightFields) {
  char* comment = SliceComment(900, 1.5f, 655.36, -12.5, 1000.1f, 1.25, -0.5);
  ASSERT_NE(comment, nullptr);
  // The centre is held in single precision: 1000.0999755859375.
  EXPECT_STREQ(comment, "900\t1.500000\t655.360000\t-12.500000\t1000.099976\t1\t1.250000\t-0.500000");
  std::free(comment);
}

// A filter other than the default is a ninth field; an empty name is none.
TEST(SliceComment, NamesTheFilterInANinthField) {
  char* comment = SliceComment(900, 1.5f, 655.36, -12.5, 1000.1f, 1.25, -0.5, "hamming");
  ASSERT_NE(comment, nullptr);
  EXPECT_STREQ(comment,
               "900\t1.500000\t655.360000\t-12.500000\t1000.099976\t1\t1.250000\t-0.500000"
               "\tfilter=hamming");
  std::free(comment);
  comment = SliceComment(900, 1.5f, 655.36, -12.5, 1000.1f, 1.25, -0.5, "");
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(SplitTabs(comment).size(), 8u);
  std::free(comment);
  // Long fields and a filter: nothing is cut.
  comment = SliceComment(1800, 3.0e38f, 6.5536e200, -31999.5, -2048.25f, 1e20, 2e20, "cosine");
  ASSERT_NE(comment, nullptr);
  const std::vector<std::string> fields = SplitTabs(comment);
  std::free(comment);
  ASSERT_EQ(fields.size(), 9u);
  EXPECT_EQ(fields[7], "200000000000000000000.000000");
  EXPECT_EQ(fields[8], "filter=cosine");
}

// The sinogram stages' records follow the filter, or the eight fields when
// the filter is the default; long records are never cut.
TEST(SliceComment, RecordsTheStagesAfterTheFilter) {
  const char eight[] = "900\t1.500000\t655.360000\t-12.500000\t1000.099976\t1\t1.250000\t-0.500000";
  const std::string stages = "zingers=0.1\trings=sorting:size=21";
  char* comment = SliceComment(900, 1.5f, 655.36, -12.5, 1000.1f, 1.25, -0.5, "ramp", stages);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(std::string(comment), std::string(eight) + "\tfilter=ramp\t" + stages);
  std::free(comment);
  comment = SliceComment(900, 1.5f, 655.36, -12.5, 1000.1f, 1.25, -0.5, nullptr, stages);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(std::string(comment), std::string(eight) + "\t" + stages);
  std::free(comment);
  const std::string long_record = "rings=" + std::string(300, 'x');
  comment = SliceComment(900, 1.5f, 655.36, -12.5, 1000.1f, 1.25, -0.5, nullptr, long_record);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(std::string(comment), std::string(eight) + "\t" + long_record);
  std::free(comment);
}

TEST(SliceComment, LongFieldsAreKept) {
  // A nearly flat slice and a huge pixel size give far more than 149 characters.
  const double factor = 6.5536e200;
  char* comment = SliceComment(1800, 3.0e38f, factor, -31999.5, -2048.25f, 1e20, 2e20);
  ASSERT_NE(comment, nullptr);
  const std::string text = comment;
  std::free(comment);
  EXPECT_GT(text.size(), 149u);
  const std::vector<std::string> fields = SplitTabs(text);
  ASSERT_EQ(fields.size(), 8u) << text;
  EXPECT_EQ(fields[0], "1800");
  EXPECT_EQ(std::strtod(fields[1].c_str(), nullptr), static_cast<double>(3.0e38f));
  EXPECT_DOUBLE_EQ(std::strtod(fields[2].c_str(), nullptr), factor);
  EXPECT_EQ(fields[3], "-31999.500000");
  EXPECT_EQ(fields[4], "-2048.250000");
  EXPECT_EQ(fields[5], "1");
  EXPECT_EQ(fields[6], "100000000000000000000.000000");
  EXPECT_EQ(fields[7], "200000000000000000000.000000");
}

TEST(SliceComment, InfiniteFactorOfAFlatSlice) {
  char* comment = SliceComment(3, 1.0f, std::numeric_limits<double>::infinity(), 5.0, 2.0f, 0, 0);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(SplitTabs(comment)[2], "inf");
  std::free(comment);
}

TEST(SliceFileName, FourDigitsAtLeast) {
  EXPECT_EQ(SliceFileName(7), "rec0007.tif");
  EXPECT_EQ(SliceFileName(0), "rec0000.tif");
  EXPECT_EQ(SliceFileName(1024), "rec1024.tif");
  EXPECT_EQ(SliceFileName(12345), "rec12345.tif");
}

// Mean |horizontal step| + |vertical step| inside the circle: 0 for a flat
// slice, the step's height times the pixels along it, divided by the pixels
// counted; what lies outside the circle does not count.
TEST(SliceVariation, MeasuresEdgesInsideTheCircle) {
  const int N = 9;
  std::vector<double> slice(N * N, 2.0);
  EXPECT_EQ(SliceVariation(slice.data(), N, 4.0), 0.0);
  slice[0] = 1000.0;  // a corner, outside the circle
  EXPECT_EQ(SliceVariation(slice.data(), N, 4.0), 0.0);
  // The right half 3 higher: a vertical edge across the circle.
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 5; ix < N; ++ix) slice[iy * N + ix] = 5.0;
  long counted = 0, across = 0;
  for (int iy = 0; iy + 1 < N; ++iy)
    for (int ix = 0; ix + 1 < N; ++ix) {
      auto in = [&](int x, int y) {
        const double u = x - 4.0, v = 4.0 - y;
        return u * u + v * v <= 16.0;
      };
      if (!in(ix, iy) || !in(ix + 1, iy) || !in(ix, iy + 1)) continue;
      ++counted;
      across += ix == 4;
    }
  ASSERT_GT(across, 0);
  EXPECT_DOUBLE_EQ(SliceVariation(slice.data(), N, 4.0), 3.0 * across / counted);
  EXPECT_EQ(SliceVariation(slice.data(), N, 0.5), 0.0);  // no pixel with its neighbours
}

}  // namespace

namespace {

// The comment keeps every storable pixel size to within 0.1 %, and the
// bound is where that stops.
TEST(PixelSizeStorable, IsWhatTheCommentKeeps) {
  for (double ps : {kLeastPixelSize, 0.0011, 0.0123, 1.0, 7.77, 1e6, 3e38}) {
    SCOPED_TRACE(ps);
    EXPECT_TRUE(PixelSizeStorable(ps));
    char* text = SliceComment(10, static_cast<float>(ps), 1.0, -32000.0, 5.0f, 1.0, 0.1);
    ASSERT_NE(text, nullptr);
    SliceCommentFields f;
    ASSERT_TRUE(ParseSliceComment(text, &f).ok());
    std::free(text);
    EXPECT_NEAR(f.pixel_size, ps, 1e-3 * ps);
  }
  for (double ps : {0.0, -1.0, 0.0004, 1e-8, 1e-45, 1e39, 1e300, std::nan("")}) {
    EXPECT_FALSE(PixelSizeStorable(ps)) << ps;
  }
  // Below 0.0005 the comment's rounding can pass 0.1 %.
  char* text = SliceComment(10, 0.0002495f, 1.0, -32000.0, 5.0f, 1.0, 0.1);
  SliceCommentFields f;
  ASSERT_TRUE(ParseSliceComment(text, &f).ok());
  std::free(text);
  EXPECT_GT(std::fabs(f.pixel_size - 0.0002495), 1e-3 * 0.0002495);
}

struct ImageCase {
  const char* label;
  long width, height;
  double value;    // every pixel but the first
  double first;    // the first pixel
  const char* message;  // empty: accepted
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.label; }

class CheckSliceImageCases : public testing::TestWithParam<ImageCase> {};

// What the writers would store wrongly, or the reader refuse, is refused
// first; the seeds' span and anything the comment restores is accepted.
TEST_P(CheckSliceImageCases, RefusesWhatCannotBeReadBack) {
  const ImageCase& c = GetParam();
  std::vector<double> image(c.width > 0 && c.height > 0 && c.width * c.height < 100000
                                ? size_t(c.width * c.height)
                                : 1,
                            c.value);
  image[0] = c.first;
  Status status = CheckSliceImage(image.data(), size_t(c.width), size_t(c.height));
  if (status.ok()) {
    // The range as the writers find it: seeded with 32000 and -32000.
    double lo = 32000.0, hi = -32000.0;
    for (double u : image) {
      if (!(hi > u)) hi = u;
      if (u < lo) lo = u;
    }
    status = CheckSliceMap(lo, hi);
  }
  if (*c.message == '\0') {
    EXPECT_TRUE(status.ok()) << status.Text();
  } else {
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(status.Text(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckSliceImageCases,
    testing::Values(
        ImageCase{"Ordinary", 4, 3, 1.5, -2.0, ""},
        ImageCase{"WidestSpan", 4, 3, -32000.0, 1.3e8, ""},
        ImageCase{"NaN", 4, 3, 1.0, std::nan(""),
                  "image value at row 0, column 0 is nan, not a finite number"},
        ImageCase{"Infinity", 4, 3, -HUGE_VAL, 1.0,
                  "image value at row 0, column 1 is -inf, not a finite number"},
        ImageCase{"Huge", 4, 3, -1e300, 1e300,
                  "image values span 2e+300 per cm (-1e+300 to 1e+300): the 16-bit map holds a "
                  "span of at most 1.31e+08"},
        ImageCase{"BeyondTheSpan", 4, 3, -1.0, 1.32e8,
                  "image values span 1.32e+08 per cm (-1 to 1.32e+08): the 16-bit map holds "
                  "a span of at most 1.31e+08"},
        ImageCase{"TooWide", 70000, 1, 0.0, 0.0,
                  "image of 1 x 70000 pixels cannot be stored (at most 65535 a side and 2^29 "
                  "pixels in all)"},
        ImageCase{"TooManyPixels", 30000, 30000, 0.0, 0.0,
                  "image of 30000 x 30000 pixels cannot be stored (at most 65535 a side and 2^29 "
                  "pixels in all)"}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.label); });

}  // namespace
