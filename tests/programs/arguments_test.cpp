// The programs' command-line numbers: the int range and the usable values.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "arguments.h"

namespace {

// Each case checks IntArgument's result and what it leaves in value: text with no digits reads as
// 0 and counts as in range, and "3.9" stops at the point.
TEST(IntArgument, ReadsLikeStrtolWithinTheIntRange) {
  struct Case {
    const char* text;
    bool in_range;
    int32_t value;
  };
  // "4294967299" is 2^32 + 3, so a 32-bit wrap would give 3; it must instead be refused like
  // "2147483648", one above INT_MAX.
  const Case cases[] = {
      {"7", true, 7},          {"-3", true, -3},         {"  12abc", true, 12},
      {"abc", true, 0},        {"", true, 0},            {"3.9", true, 3},
      {"2147483647", true, INT_MAX},  {"-2147483648", true, INT_MIN},
      {"2147483648", false, 0},       {"-2147483649", false, 0},
      {"4294967299", false, 0},       {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The sentinel 12345 shows that a refused text leaves value untouched.
    int32_t value = 12345;
    EXPECT_EQ(IntArgument(c.text, &value), c.in_range);
    EXPECT_EQ(value, c.in_range ? c.value : 12345);
  }
}

// Centres up to 1e6 in magnitude pass; 1e6 + 0.5, NaN and infinity do not.
TEST(UsableNumbers, CentrePixelSizeAndOffset) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(CentreUsable(0.0));
  EXPECT_TRUE(CentreUsable(-1e6));
  EXPECT_TRUE(CentreUsable(1e6));
  EXPECT_FALSE(CentreUsable(1e6 + 0.5));
  EXPECT_FALSE(CentreUsable(-1e300));
  EXPECT_FALSE(CentreUsable(nan));
  EXPECT_FALSE(CentreUsable(inf));

  EXPECT_TRUE(PixelSizeUsable(1.0f));
  EXPECT_TRUE(PixelSizeUsable(0.001f));
  EXPECT_TRUE(PixelSizeUsable(3.4e38f));
  // Below 0.001 the comment's six decimals would not keep it.
  EXPECT_FALSE(PixelSizeUsable(0.00099f));
  EXPECT_FALSE(PixelSizeUsable(1e-8f));
  EXPECT_FALSE(PixelSizeUsable(1e-30f));
  EXPECT_FALSE(PixelSizeUsable(1e-45f));
  EXPECT_FALSE(PixelSizeUsable(0.0f));
  EXPECT_FALSE(PixelSizeUsable(-0.0f));
  EXPECT_FALSE(PixelSizeUsable(-1.0f));
  EXPECT_FALSE(PixelSizeUsable(static_cast<float>(nan)));
  EXPECT_FALSE(PixelSizeUsable(static_cast<float>(inf)));

  // Offsets are refused only when not finite, so even 1e300 passes.
  EXPECT_TRUE(OffsetUsable(-720.0));
  EXPECT_TRUE(OffsetUsable(1e300));
  EXPECT_FALSE(OffsetUsable(nan));
  EXPECT_FALSE(OffsetUsable(-inf));
  // DecimalArgument can return NaN, so the usable checks must reject it themselves.
  EXPECT_TRUE(std::isnan(DecimalArgument("nan")));
  EXPECT_EQ(DecimalArgument("text"), 0.0);
}

}  // namespace
