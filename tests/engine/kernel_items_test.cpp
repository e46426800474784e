// The work items of the three kernels on small hand-made inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_items.h"
#include "numbers.h"

namespace {

// Pair rows of M projections whose filtered values are q(m, k).
template <class Q>
std::vector<float2> PairRows(int N, int M, int L1, Q q) {
  // Slots from N to L1 in each row start as NaN, so any read past the samples would show. Each
  // pair holds a value and its step to the next value. The step after the last sample is taken to
  // 0, so for q = k and N = 4 the last pair is (3, -3).
  std::vector<float2> PQ(static_cast<size_t>(M) * L1, float2{NAN, NAN});
  for (int m = 0; m < M; ++m)
    for (int k = 0; k < N; ++k) {
      const float a = q(m, k);
      const float next = k + 1 < N ? q(m, k + 1) : 0.0f;
      PQ[static_cast<size_t>(m) * L1 + k] = float2{a, next - a};
    }
  return PQ;
}

// Only the real part of each G bin, times scale, multiplies both halves of a pair, so the large
// imaginary parts (9, -9, 100) must leave no trace. Work items past L1 or M must not write.
TEST(GxPQ, ScalesEveryBinByTheRealPartOfTheFilter) {
  const int L1 = 5, M = 2;
  std::vector<float2> G = {{1, 9}, {2, -9}, {0.5f, 3}, {-1, 1}, {4, 100}};
  std::vector<float2> PQ(M * L1), expected(M * L1);
  for (int k = 0; k < M * L1; ++k) PQ[k] = float2{1.0f + k, -2.0f * k};
  const float scale = 0.25f;
  for (int m = 0; m < M; ++m)
    for (int i = 0; i < L1; ++i) {
      const float g = scale * G[i].x;
      expected[m * L1 + i] = float2{PQ[m * L1 + i].x * g, PQ[m * L1 + i].y * g};
    }
  // Work items past the end of the row (as in the last block) change nothing.
  for (int m = 0; m < M; ++m)
    for (int i = 0; i < 32; ++i) GxPQItem(i, m, L1, G.data(), scale, PQ.data());
  for (int k = 0; k < M * L1; ++k) {
    EXPECT_EQ(PQ[k].x, expected[k].x) << k;
    EXPECT_EQ(PQ[k].y, expected[k].y) << k;
  }
}

// Each row is first read as 2 * L1 raw floats: N samples 10j + n², then 77 as filler. The items
// must rewrite it as N pairs of (sample, step to next), with float 2N zeroed. Item indices up to
// 40 run past the M rows. For N = 1, row j becomes (10j, -10j) followed by 0.
TEST(PQ2PQ, RewritesRowsIntoPairsWithZeroAfterTheLastSample) {
  struct Case { int N, L; };
  const Case cases[] = {{1, 1}, {3, 4}, {4, 4}, {5, 8}};
  for (const Case& c : cases) {
    const int L1 = c.L + 1, M = 3;
    std::vector<float2> PQ(static_cast<size_t>(M) * L1);
    float* r = reinterpret_cast<float*>(PQ.data());
    for (int j = 0; j < M; ++j)
      for (int n = 0; n < 2 * L1; ++n) r[j * 2 * L1 + n] = n < c.N ? 10.0f * j + n * n : 77.0f;
    for (int j = 0; j < 40; ++j) PQ2PQItem(j, c.N, M, L1, PQ.data());
    for (int j = 0; j < M; ++j) {
      const float2* row = PQ.data() + j * L1;
      for (int k = 0; k < c.N; ++k) {
        const float q = 10.0f * j + k * k;
        const float next = k + 1 < c.N ? 10.0f * j + (k + 1) * (k + 1) : 0.0f;
        EXPECT_EQ(row[k].x, q) << "N " << c.N << " row " << j << " k " << k;
        EXPECT_EQ(row[k].y, next - q) << "N " << c.N << " row " << j << " k " << k;
      }
      EXPECT_EQ(r[j * 2 * L1 + 2 * c.N], 0.0f) << "N " << c.N;
    }
  }
}

// The filler of 1.0 after the samples must not be taken as the next value. The last step is
// measured to 0, giving -2.5.
TEST(PQ2PQ, ConstantRowEndsWithMinusItsValue) {
  const int N = 6, L1 = 9;
  std::vector<float2> PQ(L1);
  float* r = reinterpret_cast<float*>(PQ.data());
  for (int n = 0; n < 2 * L1; ++n) r[n] = n < N ? 2.5f : 1.0f;
  PQ2PQItem(0, N, 1, L1, PQ.data());
  for (int k = 0; k < N - 1; ++k) {
    EXPECT_EQ(PQ[k].x, 2.5f);
    EXPECT_EQ(PQ[k].y, 0.0f);
  }
  EXPECT_EQ(PQ[N - 1].x, 2.5f);
  EXPECT_EQ(PQ[N - 1].y, -2.5f);
}

struct Geometry {
  int N;
  double centre;
  float half, rr, axis;
};

// axis is minus the centre. A is the distance from the centre to the nearer detector edge. Make(9,
// 4.0): -8 + 8 is not above 0, so A = -4 + 8 = 4. Make(17, 11.0): -22 + 16 < 0, so A = -11 + 16 =
// 5.
Geometry Make(int N, double centre) {
  const double axis = -centre;
  const double A = 2.0 * axis + (N - 1) > 0 ? -axis : axis + (N - 1);
  return {N, centre, static_cast<float>((N - 1) * 0.5), static_cast<float>(A * A),
          static_cast<float>(axis)};
}

// One projection of the ramp q = k. The expected value ix - half - axis is x + centre: with
// Make(9, 3.0), the middle column (x = 0) reads sample 3, the centre itself. Pixels with x² + y²
// above A² must give exactly 0.
TEST(BP, ReproducesARampAndZeroesOutsideTheCircle) {
  const Geometry cases[] = {Make(9, 4.0), Make(9, 3.0), Make(16, 7.5), Make(17, 11.0)};
  for (const Geometry& g : cases) {
    const int M = 1, L1 = 33;
    auto PQ = PairRows(g.N, M, L1, [](int, int k) { return static_cast<float>(k); });
    int inside = 0;
    for (int iy = 0; iy < g.N; ++iy)
      for (int ix = 0; ix < g.N; ++ix) {
        const float v =
            BPItem(ix, iy, g.N, M, L1, g.half, g.rr, 0.0f, 1.0f, 3.1415927f, g.axis, PQ.data());
        const double x = ix - (g.N - 1) / 2.0, y = (g.N - 1) / 2.0 - iy;
        if (x * x + y * y <= g.rr) {
          ++inside;
          EXPECT_FLOAT_EQ(v, ix - g.half - g.axis) << ix << "," << iy;
        } else {
          EXPECT_EQ(v, 0.0f) << ix << "," << iy;
        }
      }
    EXPECT_GT(inside, 0);
  }
}

TEST(BP, ReconstructsThePixelsExactlyOnTheCircle) {
  // N odd and an integer centre: the pixels at distance A along the axes lie
  // on the circle.
  const Geometry g = Make(11, 3.0);  // A = 3
  const int M = 4, L1 = 17;
  auto PQ = PairRows(g.N, M, L1, [](int, int) { return 1.0f; });
  const int mid = 5;
  const int on_circle[][2] = {{mid + 3, mid}, {mid - 3, mid}, {mid, mid + 3}, {mid, mid - 3}};
  for (const auto& p : on_circle) {
    const float v = BPItem(p[0], p[1], g.N, M, L1, g.half, g.rr, 0.0f, 1.0f,
                           static_cast<float>(kPi / M), g.axis, PQ.data());
    EXPECT_NEAR(v, M, 1e-4) << p[0] << "," << p[1];
  }
  // This pixel is at distance √10 > 3, just outside the circle, so it must give 0.
  EXPECT_EQ(BPItem(mid + 3, mid + 1, g.N, M, L1, g.half, g.rr, 0.0f, 1.0f,
                   static_cast<float>(kPi / M), g.axis, PQ.data()),
            0.0f);
}

// With a single projection, a pixel's detector position depends only on its column. Every nonzero
// value in a column therefore equals the value in row 7.
TEST(BP, OneProjectionIsConstantAlongColumnsAndCentreSumsAllProjections) {
  const Geometry g = Make(15, 7.0);
  const int L1 = 17;
  auto wave = [](int m, int k) { return std::sin(0.7f * k) + m; };
  auto one = PairRows(g.N, 1, L1, wave);
  for (int ix = 0; ix < g.N; ++ix) {
    const float top = BPItem(ix, 7, g.N, 1, L1, g.half, g.rr, 0.0f, 1.0f, 3.14f, g.axis,
                             one.data());
    for (int iy = 0; iy < g.N; ++iy) {
      const float v = BPItem(ix, iy, g.N, 1, L1, g.half, g.rr, 0.0f, 1.0f, 3.14f, g.axis,
                             one.data());
      if (v != 0.0f) {
        EXPECT_FLOAT_EQ(v, top) << ix << "," << iy;
      }
    }
  }
  // Make(15, 7.0) puts the centre on pixel (7, 7), with A = 7. That pixel reads sample 7 in every
  // direction, whatever the 0.3 and 0.95 passed, so it sums wave(m, 7) over all m.
  const int M = 6;
  auto many = PairRows(g.N, M, L1, wave);
  float expected = 0.0f;
  for (int m = 0; m < M; ++m) expected += wave(m, 7);
  EXPECT_FLOAT_EQ(BPItem(7, 7, g.N, M, L1, g.half, g.rr, 0.3f, 0.95f,
                         static_cast<float>(kPi / M), g.axis, many.data()),
                  expected);
}

// With samples 10 to 13, positions between samples interpolate linearly. Just outside the
// detector, an implied 0 is used: -0.5 gives 5 and 3.5 gives 6.5. At -1 and below, at 4 and above,
// and for NaN, the result is 0.
TEST(BPSample, InterpolatesOnTheDetectorAndIsZeroOutside) {
  const int N = 4;
  auto PQ = PairRows(N, 1, 5, [](int, int k) { return 10.0f + k; });
  struct Case { float d, expected; };
  const Case cases[] = {{0.0f, 10.0f}, {1.25f, 11.25f}, {3.0f, 13.0f}, {3.5f, 6.5f},
                        {-0.5f, 5.0f}, {-1.0f, 0.0f},   {-7.0f, 0.0f}, {4.0f, 0.0f},
                        {1e9f, 0.0f},  {-1e9f, 0.0f},   {NAN, 0.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(BPSample(PQ.data(), N, c.d), c.expected) << c.d;
}

}  // namespace
