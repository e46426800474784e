// The host back-projection against the plain work item BPItem, bit for bit, on
// random pair rows, over a table of widths, projection counts, centres and
// offset angles; once for every inner loop this processor can run.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bp_host.h"
#include "kernel_items.h"

namespace {

const double kPi = 3.141592653589793;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Where the rotation centre sits, as a function of the width.
enum Centre { kMiddle, kLeft, kRight, kEdgeLow, kEdgeHigh, kOffLow, kOffHigh, kFarOff };

double CentreOf(Centre c, int N) {
  switch (c) {
    case kMiddle: return 0.5 * (N - 1);
    case kLeft: return 0.3 * (N - 1) + 0.125;
    case kRight: return 0.7 * (N - 1) + 0.25;
    case kEdgeLow: return 0.0;
    case kEdgeHigh: return N - 1;
    case kOffLow: return -3.5;            // left of the detector: A < 0
    case kOffHigh: return N + 2.25;       // right of the detector: A < 0
    case kFarOff: return 1.0e6;           // no ray meets the detector
  }
  return 0.0;
}

struct Case {
  int N, M;
  Centre centre;
  double offset;
};

// One run: width, projections, rotation centre and offset angle.
struct Geometry {
  int N, M;
  double centre, offset;
};

std::string Describe(const Geometry& g) {
  char text[96];
  std::snprintf(text, sizeof text, "N=%d M=%d centre=%.9g offset=%.9g", g.N, g.M, g.centre,
                g.offset);
  return text;
}

// The parameters that the engine passes for a centre and an offset angle.
BPParams ParamsFor(const Geometry& c, int L1) {
  const int N = c.N;
  const double axis = -c.centre;
  const double A = 2.0 * axis + (N - 1) > 0 ? -axis : axis + (N - 1);
  return BPParams{N,
                  c.M,
                  L1,
                  static_cast<float>((N - 1) * 0.5),
                  static_cast<float>(A * A),
                  static_cast<float>(std::sin(c.offset)),
                  static_cast<float>(std::cos(c.offset)),
                  static_cast<float>(kPi / c.M),
                  static_cast<float>(axis)};
}

// M rows of L1 pairs: the N pairs of random filtered samples in the layout
// that PQ2PQ leaves, and NaN in every pair past them, so that a read outside
// a row's N pairs shows in the image.
std::vector<float2> RandomRows(int N, int M, int L1, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float2> PQ(static_cast<size_t>(M) * L1, float2{kNaN, kNaN});
  std::vector<float> q(N + 1);
  for (int m = 0; m < M; ++m) {
    for (int k = 0; k < N; ++k) q[k] = value(rng);
    q[N] = 0.0f;
    float2* row = PQ.data() + static_cast<size_t>(m) * L1;
    for (int k = 0; k < N; ++k) row[k] = float2{q[k], q[k + 1] - q[k]};
  }
  return PQ;
}

// Runs BPHost along the path on a NaN-filled image and holds every pixel to
// BPItem, bit for bit (outside the circle that is +0).
void CheckParams(const BPParams& p, unsigned seed, BPPath path) {
  const int N = p.N, M = p.M, L1 = p.L1;
  const std::vector<float2> PQ = RandomRows(N, M, L1, seed);
  std::vector<float> F(static_cast<size_t>(N) * N, kNaN);
  BPHost(p, PQ.data(), F.data(), path);

  int failures = 0;
  for (int iy = 0; iy < N && failures < 5; ++iy) {
    for (int ix = 0; ix < N && failures < 5; ++ix) {
      const float fast = F[static_cast<size_t>(iy) * N + ix];
      const float item = BPItem(ix, iy, N, M, L1, p.half, p.rr, p.sn, p.cs, p.dth, p.axis,
                                PQ.data());
      if (std::memcmp(&fast, &item, sizeof(float)) != 0) {
        ++failures;
        ADD_FAILURE() << "pixel (" << ix << ", " << iy << "): BPHost " << fast << ", BPItem "
                      << item;
      }
    }
  }
}

void CheckAgainstItem(const Geometry& c, unsigned seed, BPPath path) {
  SCOPED_TRACE(Describe(c));
  CheckParams(ParamsFor(c, c.N + 3), seed, path);
}

const BPPath kPaths[] = {BPPath::kScalar, BPPath::kAvx2, BPPath::kAvx512};

std::string PathName(const testing::TestParamInfo<BPPath>& info) {
  switch (info.param) {
    case BPPath::kScalar: return "Scalar";
    case BPPath::kAvx2: return "Avx2";
    case BPPath::kAvx512: return "Avx512";
    case BPPath::kAuto: break;
  }
  return "Auto";
}

// Each inner loop against the item; a loop this processor lacks is skipped.
class BPHostPath : public testing::TestWithParam<BPPath> {
 protected:
  void SetUp() override {
    if (!BPPathAvailable(GetParam())) GTEST_SKIP() << "not available on this processor";
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, BPHostPath, testing::ValuesIn(kPaths), PathName);

TEST_P(BPHostPath, SmallWidthsMatchTheItem) {
  const Centre centres[] = {kMiddle, kLeft, kRight, kEdgeLow, kEdgeHigh, kOffLow, kOffHigh};
  const double offsets[] = {0.0, 0.7, -2.0};
  unsigned seed = 1;
  for (int N = 1; N <= 9; ++N)
    for (int M : {1, 7})
      for (Centre centre : centres)
        for (double offset : offsets)
          CheckAgainstItem(Geometry{N, M, CentreOf(centre, N), offset}, seed++, GetParam());
}

TEST_P(BPHostPath, LargerWidthsMatchTheItem) {
  const Case cases[] = {
      {16, 7, kMiddle, 0.0},     {17, 180, kMiddle, 0.0},   {31, 180, kLeft, 0.7},
      {63, 7, kRight, -2.0},     {64, 180, kMiddle, 0.7},   {65, 180, kEdgeLow, 0.0},
      {72, 7, kEdgeHigh, 0.7},   {100, 7, kOffLow, -2.0},   {100, 7, kOffHigh, 0.0},
      {130, 180, kRight, -2.0},  {137, 7, kLeft, 0.0},      {300, 7, kMiddle, -2.0},
      {301, 180, kMiddle, 0.0},  {299, 180, kLeft, 0.7},    {300, 1, kRight, 0.7},
      {257, 7, kEdgeLow, -2.0},  {128, 7, kFarOff, 0.0},
  };
  unsigned seed = 1000;
  for (const Case& c : cases)
    CheckAgainstItem(Geometry{c.N, c.M, CentreOf(c.centre, c.N), c.offset}, seed++,
                     GetParam());
}

// A run where rounding puts an inner pixel of an 8-pixel column on a lower
// detector sample than both ends of the column (projection 22, column 0).
TEST_P(BPHostPath, RoundingBelowBothEndsOfAVector) {
  CheckAgainstItem(Geometry{39, 27, 20.0, -2.559815887800335}, 99, GetParam());
}

// Parameters that no engine run passes (sn and cs not a rotation, an axis far
// beyond any detector) still give BPItem's image.
TEST_P(BPHostPath, UnusualParametersMatchTheItem) {
  const BPParams cases[] = {
      {40, 30, 43, 19.5f, 400.0f, 1.0f, 1.0f, 0.104719758f, -19.5f},
      {40, 30, 43, 19.5f, 150.0f, 0.6f, -0.9f, 0.104719758f, -22.0f},
      {33, 12, 36, 16.0f, 1e12f, 0.0f, 1.0f, 0.261799388f, -1e6f},
  };
  unsigned seed = 7000;
  for (const BPParams& p : cases) {
    SCOPED_TRACE("sn=" + std::to_string(p.sn) + " cs=" + std::to_string(p.cs) +
                 " axis=" + std::to_string(p.axis));
    CheckParams(p, seed++, GetParam());
  }
}

// Many small runs at random widths, centres and offset angles, for the rare
// rounding cases at sample boundaries.
TEST_P(BPHostPath, RandomGeometriesMatchTheItem) {
  std::mt19937 rng(2024);
  for (int n = 0; n < 1000; ++n) {
    Geometry g;
    g.N = std::uniform_int_distribution<int>(1, 40)(rng);
    g.M = std::uniform_int_distribution<int>(1, 24)(rng);
    g.offset = std::uniform_real_distribution<double>(-kPi, kPi)(rng);
    // Centres on whole and half samples as well as anywhere, on and off the
    // detector.
    g.centre = std::uniform_real_distribution<double>(-4.0, g.N + 3.0)(rng);
    if (n % 3 == 0) g.centre = std::round(g.centre);
    if (n % 3 == 1) g.centre = std::round(2.0 * g.centre) / 2.0;
    CheckAgainstItem(g, 5000 + n, GetParam());
  }
}

// Each pixel sums its projections in a fixed order, so the image cannot
// depend on how the work is shared out.
TEST(BPHost, ImageDoesNotDependOnTheThreadCount) {
  const Geometry c{203, 90, CentreOf(kLeft, 203), 0.7};
  const int L1 = c.N + 3;
  const std::vector<float2> PQ = RandomRows(c.N, c.M, L1, 77);
  const BPParams p = ParamsFor(c, L1);
  std::vector<float> one(static_cast<size_t>(c.N) * c.N, kNaN), two(one);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  BPHost(p, PQ.data(), one.data());
  omp_set_num_threads(2);
  BPHost(p, PQ.data(), two.data());
  omp_set_num_threads(threads);
  for (size_t i = 0; i < one.size(); ++i)
    ASSERT_EQ(std::memcmp(&one[i], &two[i], sizeof(float)), 0) << "pixel " << i;
}

// Without projections every pixel is 0.
TEST(BPHost, NoProjectionsGiveZeros) {
  const int N = 11;
  const BPParams p{N, 0, N, 5.0f, 25.0f, 0.0f, 1.0f, 0.0f, -5.0f};
  std::vector<float> F(N * N, kNaN);
  BPHost(p, nullptr, F.data());
  for (float v : F) ASSERT_EQ(v, 0.0f);
}

}  // namespace
