// The phantom's arithmetic: exact line integrals, geometry of slices and
// sinograms, edge distances, and the shape of the default phantom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "numbers.h"
#include "phantom.h"

namespace {

// Rotated, overlapping ellipsoids, one of them negative, cut at various z.
Phantom TestPhantom() {
  Phantom ph;
  ph.parts = {{0.0, 0.0, 0.0, 20.0, 12.0, 30.0, 0.5, 1.0},
              {5.0, -3.0, 2.0, 6.0, 9.0, 4.0, -1.1, -0.5},
              {-8.0, 6.0, -1.0, 3.0, 3.0, 2.5, 0.0, 2.0}};
  return ph;
}

// Midpoint rule along the line, step h; a boundary crossing costs at most h
// times the jump there.
double NumericalRay(const Phantom& ph, double z, double theta, double s, double h) {
  double ct = std::cos(theta), st = std::sin(theta);
  const double L = 40.0;
  double sum = 0.0;
  for (double t = -L + 0.5 * h; t < L; t += h)
    sum += PhantomValue(ph, s * ct - t * st, s * st + t * ct, z);
  return sum * h;
}

struct RayCase {
  double z, theta, s;
};

TEST(PhantomRay, MatchesNumericalIntegration) {
  const RayCase cases[] = {{0.0, 0.0, 0.0},   {0.0, 0.3, 4.5},    {1.5, 1.2, -7.25},
                           {2.2, 2.0, 3.0},   {-1.0, 2.9, -9.0},  {0.5, 4.0, 11.0},
                           {3.5, 5.5, -2.0},  {0.0, kPi / 2, 19.0}, {0.0, 0.7, 25.0}};
  const Phantom ph = TestPhantom();
  const double h = 2e-4;
  for (const RayCase& c : cases) {
    double exact = PhantomRay(ph, c.z, c.theta, c.s);
    double numeric = NumericalRay(ph, c.z, c.theta, c.s, h);
    EXPECT_NEAR(exact, numeric, 2.5 * h * 3.5) << "z " << c.z << " theta " << c.theta << " s " << c.s;
  }
  // The default phantom too, at its own scale.
  const Phantom def = DefaultPhantom(64, 4);
  for (const RayCase& c : cases) {
    double exact = PhantomRay(def, c.z * 0.8, c.theta, c.s * 0.4);
    double numeric = NumericalRay(def, c.z * 0.8, c.theta, c.s * 0.4, h);
    EXPECT_NEAR(exact, numeric, 12 * h * 0.2) << "z " << c.z << " theta " << c.theta;
  }
}

TEST(PhantomValue, RotationTurnsFromXTowardY) {
  Phantom ph;
  ph.parts = {{0.0, 0.0, 0.0, 10.0, 1.0, 5.0, kPi / 6, 1.5}};
  double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
  EXPECT_EQ(PhantomValue(ph, 9 * c, 9 * s, 0.0), 1.5);
  EXPECT_EQ(PhantomValue(ph, 9 * c, -9 * s, 0.0), 0.0);
  // The ellipsoid narrows away from its centre plane: at z = 4 the cut has
  // 0.6 of the semi-axes.
  EXPECT_EQ(PhantomValue(ph, 5.5 * c, 5.5 * s, 4.0), 1.5);
  EXPECT_EQ(PhantomValue(ph, 6.5 * c, 6.5 * s, 4.0), 0.0);
  EXPECT_EQ(PhantomValue(ph, 0.0, 0.0, 5.1), 0.0);
}

// A disk of radius r at (x0, y0): slice pixels and sinogram samples against
// the geometry of the reconstruction (pixel (ix, iy) at x = ix - (N-1)/2,
// y = (N-1)/2 - iy; sample j of projection m at j - centre along theta).
TEST(PhantomGeometry, DiskLandsWhereTheProgramsLookForIt) {
  const double x0 = 6.0, y0 = 3.0, r = 2.0;
  Phantom ph;
  ph.parts = {{x0, y0, 0.0, r, r, 10.0, 0.0, 1.0}};
  const int N = 33;
  std::vector<double> slice(N * N);
  PhantomSlice(ph, N, 0.0, slice.data());
  EXPECT_EQ(slice[13 * N + 22], 1.0);  // x = 6, y = 3
  EXPECT_EQ(slice[13 * N + 10], 0.0);  // x = -6
  EXPECT_EQ(slice[19 * N + 22], 0.0);  // y = -3
  double total = 0;
  for (double v : slice) total += v;
  EXPECT_EQ(total, 13.0);  // lattice points within radius 2

  const int M = 6;
  const double centre = 14.5, offset = 0.3;
  std::vector<double> sino(M * N);
  PhantomSinogram(ph, N, M, centre, offset, 0.0, sino.data());
  for (int m = 0; m < M; ++m) {
    double theta = offset + m * kPi / M;
    double d = x0 * std::cos(theta) + y0 * std::sin(theta) + centre;
    for (int j = 0; j < N; ++j) {
      double u = j - d;
      double expected = std::fabs(u) < r ? 2.0 * std::sqrt(r * r - u * u) : 0.0;
      EXPECT_NEAR(sino[m * N + j], expected, 1e-12) << "m " << m << " j " << j;
    }
  }
}

TEST(PhantomEdgeDistance, MatchesBoundarySampling) {
  const double cx = 3.0, cy = -2.0, a = 10.0, b = 4.0, angle = 0.7;
  Phantom ph;
  ph.parts = {{cx, cy, 0.0, a, b, 8.0, angle, 1.0}};
  const double pts[][2] = {{3.0, -2.0}, {5.0, -1.0}, {12.0, 4.0}, {-9.0, 0.0},
                           {3.0, 7.0},  {0.0, -8.0}, {10.0, 3.0}, {3.5, -2.2}};
  for (const auto& p : pts) {
    double best = 1e30;
    const int K = 200000;
    for (int k = 0; k < K; ++k) {
      double t = 2 * kPi * k / K;
      double u = a * std::cos(t), v = b * std::sin(t);
      double x = cx + u * std::cos(angle) - v * std::sin(angle);
      double y = cy + u * std::sin(angle) + v * std::cos(angle);
      best = std::min(best, std::hypot(x - p[0], y - p[1]));
    }
    EXPECT_NEAR(PhantomEdgeDistance(ph, p[0], p[1], 0.0), best, 1e-3)
        << p[0] << ", " << p[1];
  }
  // The cut at z = 4.8 has 0.8 of the semi-axes.
  EXPECT_NEAR(PhantomEdgeDistance(ph, cx, cy, 4.8), 0.8 * b, 1e-9);
}

struct Shape {
  int width, height;
};

class DefaultPhantomShape : public ::testing::TestWithParam<Shape> {};

TEST_P(DefaultPhantomShape, FitsLeavesEmptyEndsAndDiffersPerLayer) {
  const int W = GetParam().width, H = GetParam().height;
  const Phantom ph = DefaultPhantom(W, H);
  const double R = 0.4 * (W - 1) / 2;
  ASSERT_FALSE(ph.parts.empty());
  for (const Ellipsoid& e : ph.parts)
    EXPECT_LE(std::hypot(e.cx, e.cy) + std::max(e.ax, e.ay), R + 1e-9);

  const int M = 45;
  std::vector<std::vector<double>> layers(H);
  for (double centre : {0.5 * (W - 1), 0.5 * (W - 1) - 0.05 * W, 0.5 * (W - 1) + 0.05 * W}) {
    for (int z = 0; z < H; ++z) {
      std::vector<double> sino(M * W);
      PhantomSinogram(ph, W, M, centre, 0.1, z, sino.data());
      double peak = 0;
      for (int m = 0; m < M; ++m)
        for (int j = 0; j < W; ++j) {
          double v = sino[m * W + j];
          peak = std::max(peak, std::fabs(v));
          if (j < 12 || j >= W - 12) {
            ASSERT_EQ(v, 0.0) << "z " << z << " m " << m << " j " << j;
          }
        }
      EXPECT_GT(peak, 0.2) << "z " << z;
      EXPECT_LT(peak, 3.0) << "z " << z;
      layers[z] = sino;
    }
  }
  for (int z1 = 0; z1 < H; ++z1)
    for (int z2 = z1 + 1; z2 < H; ++z2) {
      double diff = 0;
      for (size_t k = 0; k < layers[z1].size(); ++k)
        diff = std::max(diff, std::fabs(layers[z1][k] - layers[z2][k]));
      EXPECT_GT(diff, 0.005) << "layers " << z1 << " and " << z2;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DefaultPhantomShape,
                         ::testing::Values(Shape{48, 1}, Shape{64, 2}, Shape{64, 3},
                                           Shape{256, 5}, Shape{256, 8}, Shape{2048, 4},
                                           Shape{128, 40}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return "W" + std::to_string(info.param.width) + "_H" +
                                  std::to_string(info.param.height);
                         });

}  // namespace
