// The building blocks of the stripe and zinger filters, each against a plain
// reference: the sliding median, the Daubechies filters and transform, the
// stripe detection and the zinger filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "daubechies.h"
#include "sample_order.h"
#include "sliding_median.h"
#include "sorted_columns.h"
#include "stripe_detection.h"
#include "stripe_removal.h"
#include "wavelet_stripes.h"
#include "zingers.h"

namespace {

std::vector<double> RandomSamples(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> samples(static_cast<size_t>(count));
  for (double& s : samples) s = uniform(random);
  return samples;
}

// Sizes and counts: odd and even windows, windows longer than the row (which
// mirror more than once), a row of one sample.
TEST(SlidingMedian, MatchesSortingEachWindow) {
  const int cases[][2] = {{1, 10}, {3, 10}, {4, 10}, {21, 50}, {51, 20}, {7, 1}, {25, 3}};
  std::vector<double> scratch;
  for (const auto& c : cases) {
    const int size = c[0], count = c[1];
    const std::vector<double> in = RandomSamples(count, static_cast<unsigned>(size * 100 + count));
    std::vector<double> out(in.size());
    SlidingMedian(in.data(), count, size, out.data(), &scratch);
    for (int i = 0; i < count; ++i) {
      std::vector<double> window;
      for (int k = i - size / 2; k <= i + (size - 1) / 2; ++k)
        window.push_back(in[MirroredIndex(k, count)]);
      std::sort(window.begin(), window.end());
      EXPECT_EQ(out[i], window[size / 2]) << "size " << size << " count " << count << " at " << i;
    }
  }
}

// NaN ranks above every number and never upsets the window.
TEST(SlidingMedian, RanksNanLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> in = {1.0, nan, 3.0, 2.0, nan, 0.0};
  std::vector<double> out(in.size()), scratch;
  SlidingMedian(in.data(), 6, 3, out.data(), &scratch);
  EXPECT_EQ(out[0], 1.0);  // 1 1 nan
  EXPECT_EQ(out[1], 3.0);  // 1 nan 3
  EXPECT_EQ(out[2], 3.0);  // nan 3 2
  EXPECT_EQ(out[4], 2.0);  // 2 nan 0
  EXPECT_EQ(out[5], 0.0);  // nan 0 0
}

// Many rows at once give each row's SlidingMedian to the bit: row counts
// that fill the lanes or not, windows longer than the row, even windows,
// equal samples, infinities, and a NaN in one row (which goes alone).
TEST(SlidingMedianRows, MatchesEachRowAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int cases[][3] = {{1, 9, 50},  {3, 21, 50}, {9, 21, 50}, {13, 4, 30},
                          {6, 51, 20}, {5, 7, 1},   {2, 1, 10}};
  std::vector<double> scratch, row_scratch;
  for (const auto& c : cases) {
    const int rows = c[0], size = c[1], count = c[2];
    std::vector<double> in = RandomSamples(rows * count, static_cast<unsigned>(rows + size));
    for (size_t k = 0; k < in.size(); k += 5) in[k] = std::round(in[k]);  // ties
    if (count > 3) {
      in[2] = INFINITY;
      in[in.size() - 2] = -INFINITY;
      if (rows > 4) in[4 * count + 1] = nan;
    }
    std::vector<double> out(in.size()), expected(in.size());
    SlidingMedianRows(in.data(), rows, count, size, out.data(), &scratch);
    for (int m = 0; m < rows; ++m)
      SlidingMedian(in.data() + m * count, count, size, expected.data() + m * count, &row_scratch);
    for (size_t k = 0; k < in.size(); ++k) {
      if (std::isnan(expected[k])) {
        EXPECT_TRUE(std::isnan(out[k])) << "rows " << rows << " size " << size << " at " << k;
      } else {
        EXPECT_EQ(out[k], expected[k]) << "rows " << rows << " size " << size << " at " << k;
      }
    }
  }
}

// db2 in closed form; db9's first tap as published tables give it.
TEST(Daubechies, Db2AndDb9AreTheKnownFilters) {
  const double s3 = std::sqrt(3.0), d = 4.0 * std::sqrt(2.0);
  const std::vector<double> expected = {(1 + s3) / d, (3 + s3) / d, (3 - s3) / d, (1 - s3) / d};
  const std::vector<double> h = DaubechiesLowPass(2);
  ASSERT_EQ(h.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(h[k], expected[k], 1e-14);
  EXPECT_NEAR(DaubechiesLowPass(9)[0], 0.03807794736387834, 1e-15);
}

// Every order: 2N taps, sum sqrt(2), orthonormal to its own even shifts, N
// vanishing moments of the high-pass; and the periodic transform inverts
// exactly.
TEST(Daubechies, EveryOrderIsOrthonormalWithItsMoments) {
  for (int order = 1; order <= kMaxDaubechiesOrder; ++order) {
    const std::vector<double> h = DaubechiesLowPass(order);
    const int taps = static_cast<int>(h.size());
    ASSERT_EQ(taps, 2 * order);
    double sum = 0.0;
    for (double t : h) sum += t;
    EXPECT_NEAR(sum, std::sqrt(2.0), 1e-12) << "db" << order;
    for (int shift = 0; shift < order; ++shift) {
      double dot = 0.0;
      for (int k = 0; k + 2 * shift < taps; ++k) dot += h[k] * h[k + 2 * shift];
      EXPECT_NEAR(dot, shift == 0 ? 1.0 : 0.0, 1e-12) << "db" << order << " shift " << shift;
    }
    for (int p = 0; p < std::min(order, 6); ++p) {
      double moment = 0.0;  // sum (-1)^k k^p h[k]: the high-pass's p-th moment
      for (int k = 0; k < taps; ++k) moment += (k % 2 ? -1.0 : 1.0) * std::pow(k, p) * h[k];
      EXPECT_NEAR(moment, 0.0, 1e-8 * std::pow(taps, p)) << "db" << order << " moment " << p;
    }
    std::vector<double> samples = RandomSamples(64, static_cast<unsigned>(order));
    const std::vector<double> original = samples;
    std::vector<double> scratch;
    ForwardWaveletStep(h, samples.data(), 64, 1, &scratch);
    ForwardWaveletStep(h, samples.data(), 32, 1, &scratch);
    InverseWaveletStep(h, samples.data(), 32, 1, &scratch);
    InverseWaveletStep(h, samples.data(), 64, 1, &scratch);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(samples[i], original[i], 1e-11) << "db" << order;
  }
}

TEST(SortColumns, UnsortPutsEverySampleBack) {
  const int M = 37, N = 11;
  const std::vector<double> sinogram = RandomSamples(M * N, 4);
  SortedColumns sorted;
  SortColumns(sinogram.data(), M, N, &sorted);
  for (int j = 0; j < N; ++j)
    for (int r = 1; r < M; ++r) EXPECT_LE(sorted.values[(r - 1) * N + j], sorted.values[r * N + j]);
  std::vector<double> back(sinogram.size(), 0.0);
  UnsortColumns(sorted, sorted.values.data(), back.data());
  EXPECT_EQ(back, sinogram);
}

// Samples closer together than a float can tell apart, equal samples, both
// signs, infinities and NaN: every column in exact order, equal samples by
// projection, NaN last.
TEST(SortColumns, OrdersSamplesExactlyEqualOnesByProjection) {
  const int M = 60, N = 3;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sinogram(static_cast<size_t>(M) * N);
  for (int m = 0; m < M; ++m) {
    const int k = (m * 37) % M;  // a shuffle of 0 .. M - 1
    sinogram[m * N + 0] = 1.0 + 1e-12 * k;
    sinogram[m * N + 1] = -2.0 - 1e-13 * (k % 7);  // runs of equal samples
    sinogram[m * N + 2] = k % 5 == 0 ? nan : (k % 3 == 0 ? -INFINITY : 1e300 * (k % 4) - 3.0);
  }
  SortedColumns sorted;
  SortColumns(sinogram.data(), M, N, &sorted);
  for (int j = 0; j < N; ++j) {
    for (int r = 0; r < M; ++r) {
      const int m = sorted.rows[r * N + j];
      const double value = sorted.values[r * N + j];
      if (std::isnan(sinogram[m * N + j])) {
        EXPECT_TRUE(std::isnan(value));
      } else {
        EXPECT_EQ(value, sinogram[m * N + j]);
      }
      if (r == 0) continue;
      const double before = sorted.values[(r - 1) * N + j];
      EXPECT_FALSE(SampleBefore(value, before)) << "column " << j << " rank " << r;
      if (!SampleBefore(before, value))  // equal: by projection
        EXPECT_LT(sorted.rows[(r - 1) * N + j], m) << "column " << j << " rank " << r;
    }
  }
}

// The plain reference of the column sorting: every column's projections
// stably sorted by their samples (SampleBefore), NaN last.
void PlainSortColumns(const std::vector<double>& sinogram, int M, int N, std::vector<double>* values,
                      std::vector<int>* rows) {
  values->assign(sinogram.size(), 0.0);
  rows->assign(sinogram.size(), 0);
  std::vector<int> order(static_cast<size_t>(M));
  for (int j = 0; j < N; ++j) {
    for (int m = 0; m < M; ++m) order[m] = m;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return SampleBefore(sinogram[a * N + j], sinogram[b * N + j]);
    });
    for (int r = 0; r < M; ++r) {
      (*values)[r * N + j] = sinogram[order[r] * N + j];
      (*rows)[r * N + j] = order[r];
    }
  }
}

struct SortCase {
  const char* name;
  int projections, width;
  int kind;  // 0 spread, 1 a few levels (ties), 2 closer than floats tell apart, 3 with NaN
             // and infinities, 4 one value a column, 5 a sinogram's range (one exponent)
};

class SortColumnsCases : public testing::TestWithParam<SortCase> {};

// The sorting, whatever shortcuts it takes over the keys' bytes, gives the
// plain stable sort's values and projections exactly; so does the round trip.
TEST_P(SortColumnsCases, MatchesAPlainStableSort) {
  const SortCase& c = GetParam();
  const int M = c.projections, N = c.width;
  std::vector<double> sinogram = RandomSamples(M * N, static_cast<unsigned>(M * 131 + N + c.kind));
  for (size_t k = 0; k < sinogram.size(); ++k) {
    double& v = sinogram[k];
    switch (c.kind) {
      case 1: v = std::round(4.0 * v) + 0.5; break;
      case 2: v = 1.0 + 1e-12 * v; break;
      case 3:
        if (k % 11 == 0) v = std::numeric_limits<double>::quiet_NaN();
        if (k % 13 == 0) v = k % 2 == 0 ? INFINITY : -INFINITY;
        break;
      case 4: v = static_cast<double>(k % N) + 0.25; break;
      case 5: v = 1.25 + 0.5 * v; break;
      default: v = std::ldexp(v, static_cast<int>(k % 40) - 20);
    }
  }
  std::vector<double> values;
  std::vector<int> rows;
  PlainSortColumns(sinogram, M, N, &values, &rows);
  SortedColumns sorted;
  SortColumns(sinogram.data(), M, N, &sorted);
  ASSERT_EQ(sorted.rows, rows) << c.name;
  for (size_t k = 0; k < values.size(); ++k) {
    if (std::isnan(values[k])) {
      EXPECT_TRUE(std::isnan(sorted.values[k])) << c.name << " at " << k;
    } else {
      EXPECT_EQ(sorted.values[k], values[k]) << c.name << " at " << k;
    }
  }
  std::vector<double> back(sinogram.size(), 0.0);
  UnsortColumns(sorted, sorted.values.data(), back.data());
  EXPECT_EQ(0, std::memcmp(back.data(), sinogram.data(), back.size() * sizeof(double))) << c.name;
  // Only some columns: those come back, the others are left as they were.
  std::vector<char> only(static_cast<size_t>(N), 0);
  for (int j = 0; j < N; j += 3) only[j] = 1;
  std::vector<double> some(sinogram.size(), -7.0);
  UnsortColumns(sorted, sorted.values.data(), some.data(), &only);
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) {
      const double want = only[j] ? sinogram[m * N + j] : -7.0;
      EXPECT_EQ(0, std::memcmp(&some[m * N + j], &want, sizeof want)) << c.name << " " << m << "," << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sinograms, SortColumnsCases,
    testing::Values(SortCase{"spread", 300, 37, 0}, SortCase{"levels", 257, 9, 1},
                    SortCase{"close", 120, 8, 2}, SortCase{"nan_inf", 150, 17, 3},
                    SortCase{"constant", 64, 5, 4}, SortCase{"one_exponent", 1800, 3, 5},
                    SortCase{"one_row", 1, 10, 0}, SortCase{"one_column", 90, 1, 1}),
    [](const testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

struct DetectionCase {
  const char* name;
  std::vector<double> statistic;
  std::vector<int> marked;
};

class DetectStripesCases : public testing::TestWithParam<DetectionCase> {};

TEST_P(DetectStripesCases, MarksTheOutliersOnly) {
  const DetectionCase& c = GetParam();
  const std::vector<char> mask = DetectStripes(c.statistic, 3.0);
  std::vector<int> marked;
  for (size_t j = 0; j < mask.size(); ++j)
    if (mask[j]) marked.push_back(static_cast<int>(j));
  EXPECT_EQ(marked, c.marked);
}

std::vector<double> Ramp(int count, double step, std::vector<std::pair<int, double>> set) {
  std::vector<double> v(static_cast<size_t>(count));
  for (int j = 0; j < count; ++j) v[j] = 1.0 + step * ((j * 7) % count - count / 2);
  for (const auto& s : set) v[s.first] = s.second;
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DetectStripesCases,
    testing::Values(
        // Noise-free: every column exactly 1 (the noise level is 0) and one
        // stripe in it; the detection must work, not refuse.
        DetectionCase{"flat", Ramp(40, 0.0, {}), {}},
        DetectionCase{"flat_with_stripe", Ramp(40, 0.0, {{17, 1.2}}), {17}},
        DetectionCase{"noisy_high_and_low", Ramp(60, 0.001, {{5, 1.5}, {30, 0.6}}), {5, 30}},
        DetectionCase{"noisy_within_noise", Ramp(60, 0.001, {{5, 1.02}}), {}},
        DetectionCase{"too_short", {1.0, 5.0}, {}}),
    [](const testing::TestParamInfo<DetectionCase>& info) { return std::string(info.param.name); });

TEST(WidenStripes, AddsOneColumnEachSide) {
  std::vector<char> mask = {1, 0, 0, 0, 1, 0, 0, 1};
  WidenStripes(&mask);
  EXPECT_EQ(mask, (std::vector<char>{1, 1, 0, 1, 1, 1, 1, 1}));
}

// A sinogram that changes only along the angles has no stripes: every method
// leaves it as it is (up to rounding).
TEST(StripeRemoval, LeavesAStripeFreeSinogramAlone) {
  const int M = 64, N = 96;
  std::vector<double> flat(static_cast<size_t>(M) * N);
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) flat[m * N + j] = 0.5 + 0.2 * std::sin(0.1 * m);
  for (int method = 0; method < 5; ++method) {
    std::vector<double> s = flat;
    if (method == 0) RemoveStripesBySorting(s.data(), M, N, 21);
    if (method == 1) RemoveLargeStripes(s.data(), M, N, 3.0, 51, 0.1, true);
    if (method == 2) RemoveDeadStripes(s.data(), M, N, 3.0, 51, true);
    if (method == 3) RemoveAllStripes(s.data(), M, N, 3.0, 51, 21, 0.1);
    if (method == 4) ASSERT_TRUE(RemoveStripesByWaveletFft(s.data(), M, N, 5, 1.0, 9).ok());
    for (size_t k = 0; k < s.size(); ++k) ASSERT_NEAR(s[k], flat[k], 1e-9) << "method " << method;
  }
}

// A column offset along all angles (a full stripe) goes; a dead column
// (constant) is interpolated from its neighbours.
TEST(StripeRemoval, TakesOutAFullStripeAndADeadColumn) {
  const int M = 90, N = 80;
  std::vector<double> base(static_cast<size_t>(M) * N);
  std::mt19937 random(9);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) base[m * N + j] = 1.0 + 0.3 * std::sin(0.03 * j + 0.05 * m) + noise(random);
  std::vector<double> striped = base;
  for (int m = 0; m < M; ++m) {
    striped[m * N + 30] += 0.2;
    striped[m * N + 50] = 3.0;
  }
  auto column_error = [&](const std::vector<double>& s, int j) {
    double e = 0.0;
    for (int m = 0; m < M; ++m) e += std::fabs(s[m * N + j] - base[m * N + j]);
    return e / M;
  };
  std::vector<double> sorted = striped;
  RemoveStripesBySorting(sorted.data(), M, N, 21);
  EXPECT_LT(column_error(sorted, 30), 0.05);
  std::vector<double> dead = striped;
  RemoveDeadStripes(dead.data(), M, N, 3.0, 51, false);
  EXPECT_LT(column_error(dead, 50), 0.05);
  EXPECT_GT(column_error(dead, 30), 0.15);  // a plain offset is not a dead column
  std::vector<double> all = striped;
  RemoveAllStripes(all.data(), M, N, 3.0, 51, 21, 0.1);
  EXPECT_LT(column_error(all, 30), 0.05);
  EXPECT_LT(column_error(all, 50), 0.05);
  std::vector<double> wavelet = striped;
  for (int m = 0; m < M; ++m) wavelet[m * N + 50] = base[m * N + 50];
  ASSERT_TRUE(RemoveStripesByWaveletFft(wavelet.data(), M, N, 5, 1.0, 9).ok());
  EXPECT_LT(column_error(wavelet, 30), 0.08);
}

// "all" shares one sorting between its large-stripe and sorting steps: the
// same result as the three steps one after the other, stripes flagged or not.
TEST(StripeRemoval, AllIsDeadThenLargeThenSorting) {
  const int M = 70, N = 90;
  std::vector<double> sinogram = RandomSamples(M * N, 12);
  for (int m = 0; m < M; ++m) {
    for (int j = 0; j < N; ++j) sinogram[m * N + j] += 2.0 + std::sin(0.05 * j);
    sinogram[m * N + 40] += 1.5;  // a large stripe
    sinogram[m * N + 60] = 0.2;   // a dead column
  }
  std::vector<double> steps = sinogram;
  RemoveDeadStripes(steps.data(), M, N, 3.0, 31, false);
  RemoveLargeStripes(steps.data(), M, N, 3.0, 31, 0.1, true);
  RemoveStripesBySorting(steps.data(), M, N, 11);
  RemoveAllStripes(sinogram.data(), M, N, 3.0, 31, 11, 0.1);
  EXPECT_EQ(sinogram, steps);
}

// "all" written plainly, one step after another, each sum in rank order, from
// the plain stable sort and the one-row sliding median (both checked above).
std::vector<double> PlainAllStripes(std::vector<double> s, int M, int N, double snr, int large,
                                    int small, double drop_ratio) {
  RemoveDeadStripes(s.data(), M, N, snr, large, false);
  std::vector<double> values, smooth(s.size()), scratch;
  std::vector<int> rows;
  PlainSortColumns(s, M, N, &values, &rows);
  auto smooth_rows = [&](int window) {
    for (int r = 0; r < M; ++r)
      SlidingMedian(values.data() + r * N, N, window, smooth.data() + r * N, &scratch);
  };
  auto unsort = [&](const std::vector<char>* only) {
    for (int r = 0; r < M; ++r)
      for (int j = 0; j < N; ++j)
        if (only == nullptr || (*only)[j]) s[rows[r * N + j] * N + j] = smooth[r * N + j];
  };
  smooth_rows(large);
  const int drop = static_cast<int>(0.5 * drop_ratio * M);
  std::vector<double> ratio(N, 1.0);
  for (int j = 0; j < N; ++j) {
    double sorted_mean = 0.0, smooth_mean = 0.0;
    for (int r = drop; r < M - drop; ++r) {
      sorted_mean += values[r * N + j];
      smooth_mean += smooth[r * N + j];
    }
    if (smooth_mean != 0.0) ratio[j] = sorted_mean / smooth_mean;
  }
  std::vector<char> stripes = DetectStripes(ratio, snr);
  WidenStripes(&stripes);
  bool order_kept = true;
  for (int j = 0; j < N; ++j) {
    if (ratio[j] == 0.0 || !std::isfinite(ratio[j])) continue;
    if (ratio[j] < 0.0 && !stripes[j]) order_kept = false;
    for (int m = 0; m < M; ++m) {
      s[m * N + j] /= ratio[j];
      values[m * N + j] /= ratio[j];
    }
  }
  unsort(&stripes);
  for (int r = 0; r < M; ++r)
    for (int j = 0; j < N; ++j)
      if (stripes[j]) values[r * N + j] = smooth[r * N + j];
  if (!order_kept) PlainSortColumns(s, M, N, &values, &rows);
  smooth_rows(small);
  unsort(nullptr);
  return s;
}

struct AllCase {
  const char* name;
  int projections, width;
  double level;  // added to every sample: the sinogram's background
};

class AllStripesCases : public testing::TestWithParam<AllCase> {};

// "all" gives the plain steps' sinogram bit for bit, on sinograms with a
// large stripe, a dead column, a hot partial stripe and one of negative
// level, and on a background around zero (columns of either sign).
TEST_P(AllStripesCases, MatchesThePlainSteps) {
  const AllCase& c = GetParam();
  const int M = c.projections, N = c.width;
  std::vector<double> sinogram = RandomSamples(M * N, static_cast<unsigned>(M + 7 * N));
  for (int m = 0; m < M; ++m) {
    for (int j = 0; j < N; ++j) sinogram[m * N + j] = 0.2 * sinogram[m * N + j] + c.level +
                                                      std::sin(0.05 * j + 0.01 * m);
    sinogram[m * N + N / 3] += 1.5;                    // a large stripe
    sinogram[m * N + N / 2] = 0.2;                     // a dead column
    if (m < M / 2) sinogram[m * N + 2 * N / 3] += 0.8; // a partial stripe
    sinogram[m * N + N - 5] = -std::fabs(sinogram[m * N + N - 5]) - 3.0;
  }
  const std::vector<double> expected = PlainAllStripes(sinogram, M, N, 3.0, 31, 11, 0.1);
  RemoveAllStripes(sinogram.data(), M, N, 3.0, 31, 11, 0.1);
  EXPECT_EQ(0, std::memcmp(sinogram.data(), expected.data(), sinogram.size() * sizeof(double)))
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sinograms, AllStripesCases,
    testing::Values(AllCase{"small", 70, 90, 2.0}, AllCase{"wider_than_a_block", 181, 203, 2.0},
                    AllCase{"around_zero", 120, 77, 0.0}),
    [](const testing::TestParamInfo<AllCase>& info) { return std::string(info.param.name); });

// Sinograms too small for any window or level: nothing breaks.
TEST(StripeRemoval, CopesWithTinySinograms) {
  const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {3, 4}};
  for (const auto& size : sizes) {
    const int M = size[0], N = size[1];
    const std::vector<double> input = RandomSamples(M * N, 3);
    std::vector<double> s = input;
    RemoveAllStripes(s.data(), M, N, 3.0, 51, 21, 0.1);
    RemoveDeadStripes(s.data(), M, N, 3.0, 51, true);
    ASSERT_TRUE(RemoveStripesByWaveletFft(s.data(), M, N, 5, 1.0, 9).ok());
    RemoveZingers(s.data(), M, N, 0.1);
    for (double v : s) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(Zingers, ReplacesSpikesBothWaysAndKeepsTheRest) {
  const int M = 20, N = 30;
  std::vector<double> clean(static_cast<size_t>(M) * N);
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) clean[m * N + j] = 0.02 * j + 0.01 * m;
  std::vector<double> s = clean;
  s[5 * N + 7] -= 0.8;   // a zinger: bright in the frame, a dip here
  s[12 * N + 20] += 0.5; // a hot sample
  s[0 * N + 0] -= 0.3;   // at a corner
  s[9 * N + 3] -= 0.05;  // within the threshold: stays
  RemoveZingers(s.data(), M, N, 0.1);
  for (int k = 0; k < M * N; ++k) {
    if (k == 9 * N + 3) {
      EXPECT_EQ(s[k], clean[k] - 0.05);
    } else {
      EXPECT_NEAR(s[k], clean[k], 0.031) << "at " << k;
    }
  }
}

}  // namespace
