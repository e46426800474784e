// The work items that the CUDA kernels run in place of the plain ones, held
// bit for bit to them: PQ2PQ one thread per sample, stretch by stretch, and
// BP reading the angle table that Angles makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernel_items.h"
#include "numbers.h"

namespace {

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// M rows of 2 L1 floats: random filtered samples (zeros among them, so that
// signed zeros show) in floats 0 .. N - 1, marks elsewhere.
std::vector<float2> FilteredRows(int N, int M, int L1, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float2> PQ(static_cast<size_t>(M) * L1);
  float* r = reinterpret_cast<float*>(PQ.data());
  for (size_t n = 0; n < PQ.size() * 2; ++n) {
    const int k = static_cast<int>(n % (2 * L1));
    r[n] = k >= N ? 1000.0f + k : (rng() % 5 == 0 ? 0.0f : value(rng));
  }
  return PQ;
}

struct StretchCase {
  int N, L, width;
};

void PrintTo(const StretchCase& c, std::ostream* os) {
  *os << "N=" << c.N << " L=" << c.L << " width=" << c.width;
}

class PQ2PQStretches : public ::testing::TestWithParam<StretchCase> {};

// The CUDA kernel's threads read a stretch, wait for each other, and write
// it; a thread may read the next stretch down while others still write this
// one. Both extremes of that freedom give the plain item's rows, every float
// of them.
TEST_P(PQ2PQStretches, GiveThePlainItemsRowsWhicheverOrderTheThreadsTake) {
  const StretchCase c = GetParam();
  const int L1 = c.L + 1, M = 3;
  const std::vector<float2> input = FilteredRows(c.N, M, L1, 7u + c.N);
  std::vector<float2> plain = input, stretches = input, early = input;
  std::vector<float2> pairs(c.width), next(c.width);
  for (int j = 0; j < M; ++j) {
    PQ2PQItem(j, c.N, M, L1, plain.data());
    PQ2PQRowByStretches(stretches.data() + j * L1, c.N, c.width, pairs.data());

    // Every stretch's reads before the writes of the stretch above it.
    float2* row = early.data() + j * L1;
    const float* r = reinterpret_cast<const float*>(row);
    auto read = [&](int k0, std::vector<float2>& into) {
      for (int t = 0; t < c.width && k0 + t < c.N; ++t) into[t] = PQ2PQPair(r, k0 + t, c.N);
    };
    int k0 = PQ2PQTop(c.N, c.width);
    read(k0, pairs);
    reinterpret_cast<float*>(row)[2 * c.N] = 0.0f;
    for (; k0 >= 0; k0 -= c.width) {
      if (k0 > 0) read(k0 - c.width, next);
      for (int t = 0; t < c.width && k0 + t < c.N; ++t) row[k0 + t] = pairs[t];
      pairs.swap(next);
    }
  }
  const float* a = reinterpret_cast<const float*>(plain.data());
  const float* b = reinterpret_cast<const float*>(stretches.data());
  const float* e = reinterpret_cast<const float*>(early.data());
  for (size_t n = 0; n < plain.size() * 2; ++n) {
    ASSERT_TRUE(SameBits(a[n], b[n])) << "float " << n << ": " << a[n] << " vs " << b[n];
    ASSERT_TRUE(SameBits(a[n], e[n])) << "float " << n << ": " << a[n] << " vs " << e[n];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PQ2PQStretches,
    ::testing::Values(StretchCase{1, 1, 1}, StretchCase{1, 1, 256}, StretchCase{3, 4, 1},
                      StretchCase{5, 8, 2}, StretchCase{31, 32, 32}, StretchCase{32, 32, 32},
                      StretchCase{33, 64, 32}, StretchCase{300, 512, 7},
                      StretchCase{256, 256, 256}, StretchCase{1000, 1024, 256},
                      StretchCase{1025, 2048, 256}),
    [](const ::testing::TestParamInfo<StretchCase>& info) {
      const StretchCase& c = info.param;
      return "N" + std::to_string(c.N) + "_L" + std::to_string(c.L) + "_W" +
             std::to_string(c.width);
    });

// Angles on a thread per projection, each summing its own angle, gives the
// one-pass table, which is the table that BPItem steps through (and that the
// host back-projection makes).
TEST(Angles, EachProjectionOnItsOwnGivesTheOnePassTable) {
  for (int M : {1, 2, 7, 360, 901, 1800, 4096}) {
    const float dth = static_cast<float>(kPi / M);
    std::vector<float2> one_pass(M), items(M + 40, float2{-9.0f, -9.0f});
    TabulateAngles(M, dth, one_pass.data());
    // Items past the end, as in the last block, write nothing.
    for (int m = 0; m < M + 40; ++m) AnglesItem(m, M, dth, items.data());
    float phi = 0.0f;
    for (int m = 0; m < M; ++m) {
      ASSERT_TRUE(SameBits(items[m].x, one_pass[m].x)) << "M " << M << " m " << m;
      ASSERT_TRUE(SameBits(items[m].y, one_pass[m].y)) << "M " << M << " m " << m;
      ASSERT_TRUE(SameBits(one_pass[m].x, cbpCos(phi))) << "M " << M << " m " << m;
      ASSERT_TRUE(SameBits(one_pass[m].y, cbpSin(phi))) << "M " << M << " m " << m;
      phi = phi + dth;
    }
    for (int m = M; m < M + 40; ++m) ASSERT_EQ(items[m].x, -9.0f);
    // The last angle stays just below pi.
    EXPECT_NEAR(ProjectionAngle(M - 1, dth), kPi - kPi / M, 1e-5 * M) << "M " << M;
  }
}

struct TableCase {
  int N, M;
  double centre, offset;
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << "N=" << c.N << " M=" << c.M << " centre=" << c.centre << " offset=" << c.offset;
}

class BPTable : public ::testing::TestWithParam<TableCase> {};

// Every pixel, inside and outside the circle, on random pair rows.
TEST_P(BPTable, GivesBPItemsPixelsBitForBit) {
  const TableCase c = GetParam();
  const int N = c.N, M = c.M, L1 = N + 3;
  std::mt19937 rng(11u + N + M);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float2> PQ(static_cast<size_t>(M) * L1, float2{NAN, NAN});
  for (int m = 0; m < M; ++m) {
    float2* row = PQ.data() + static_cast<size_t>(m) * L1;
    for (int k = 0; k < N; ++k) row[k].x = value(rng);
    for (int k = 0; k < N; ++k) row[k].y = (k + 1 < N ? row[k + 1].x : 0.0f) - row[k].x;
  }
  const double axis = -c.centre;
  const double A = 2.0 * axis + (N - 1) > 0 ? -axis : axis + (N - 1);
  const float half = static_cast<float>((N - 1) * 0.5), rr = static_cast<float>(A * A);
  const float sn = static_cast<float>(std::sin(c.offset));
  const float cs = static_cast<float>(std::cos(c.offset));
  const float dth = static_cast<float>(kPi / M);
  std::vector<float2> CS(M);
  for (int m = 0; m < M; ++m) AnglesItem(m, M, dth, CS.data());
  int inside = 0;
  for (int iy = 0; iy < N; ++iy)
    for (int ix = 0; ix < N; ++ix) {
      const float item = BPItem(ix, iy, N, M, L1, half, rr, sn, cs, dth, static_cast<float>(axis),
                                PQ.data());
      const float table = BPTableItem(ix, iy, N, M, L1, half, rr, sn, cs,
                                      static_cast<float>(axis), CS.data(), PQ.data());
      ASSERT_TRUE(SameBits(item, table)) << ix << "," << iy << ": " << item << " vs " << table;
      inside += item != 0.0f;
    }
  EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, BPTable,
    ::testing::Values(TableCase{1, 1, 0.0, 0.0}, TableCase{9, 4, 4.0, 0.0},
                      TableCase{32, 90, 15.5, 0.3}, TableCase{33, 181, 10.0, -1.2},
                      TableCase{64, 360, 40.25, 2.0}, TableCase{48, 1800, 23.5, 0.0}),
    [](const ::testing::TestParamInfo<TableCase>& info) {
      const TableCase& c = info.param;
      const long offset = std::lround(c.offset * 100);
      return "N" + std::to_string(c.N) + "_M" + std::to_string(c.M) + "_C" +
             std::to_string(std::lround(c.centre * 100)) + (offset < 0 ? "_Om" : "_O") +
             std::to_string(std::labs(offset));
    });

}  // namespace
