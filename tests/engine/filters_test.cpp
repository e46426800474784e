// Filter coefficients, their frequency responses, the engine's power of two
// and the spectrum of the filter row.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "cbp.h"
#include "numbers.h"

namespace {

struct Coefficient {
  double (*kernel)(int);
  int n;
  double expected;
};

TEST(Filters, CoefficientsMatchTheirClosedForms) {
  const Coefficient cases[] = {
      {Chesler, 0, 0.07433940817883111},
      {Chesler, 1, 0.011839408178831112},
      {Chesler, -1, 0.011839408178831112},
      {Chesler, 2, -0.028144773233982717},
      {Chesler, -2, -0.028144773233982717},
      {Chesler, 3, -0.005628954646796543},
      {Chesler, 4, -0.0038276891598216494},
      {Ramachandran, 0, 0.25},
      {Ramachandran, 1, -0.10132118364233778},
      {Ramachandran, -3, -0.10132118364233778 / 9},
      {Ramachandran, 2, 0.0},
      {Ramachandran, -4, 0.0},
      {Shepp, 0, 0.20264236728467555},
      {Shepp, 1, -0.06754745576155852},
      {Shepp, -1, -0.06754745576155852},
      // 0.54 / 4 - 0.46 / pi^2; -0.23 (1 + 1/9) / pi^2; -0.54 / (9 pi^2).
      {Hamming, 0, 0.08839225552452463},
      {Hamming, 2, -0.025893191375264097},
      {Hamming, -3, -0.006079271018540266},
      // (pi - 2) / pi^2.
      {Cosine, 0, 0.11566751889911513},
  };
  for (const Coefficient& c : cases) {
    EXPECT_DOUBLE_EQ(c.kernel(c.n), c.expected) << "n = " << c.n;
  }
}

// (4 pi / 3 - 4 / 9 - 4) / (4 pi^2): the closed form's two terms nearly
// cancel at n = 1, which costs a few bits.
TEST(Filters, CosineNextToTheCentre) {
  EXPECT_NEAR(Cosine(1), -0.006475797541333967, 1e-16);
  EXPECT_NEAR(Cosine(-1), -0.006475797541333967, 1e-16);
}

TEST(Filters, KernelsAreEven) {
  for (int n = 1; n < 40; ++n) {
    EXPECT_EQ(Chesler(n), Chesler(-n));
    EXPECT_EQ(Shepp(n), Shepp(-n));
    EXPECT_EQ(Ramachandran(n), Ramachandran(-n));
    EXPECT_EQ(Hamming(n), Hamming(-n));
    EXPECT_EQ(Cosine(n), Cosine(-n));
  }
}

TEST(Filters, PowerOfTwoForWidth) {
  const int widths[][2] = {{1, 1}, {0, 1}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}, {5, 8}};
  for (const auto& w : widths) EXPECT_EQ(FilterLength(w[0]), w[1]) << "N = " << w[0];
}

// The smallest rows, element by element: Chesler(L) first, the centre
// coefficient at index L.
TEST(Filters, SmallestFilterRowsStartWithTheOuterCoefficient) {
  const float c0 = static_cast<float>(0.07433940817883111);
  const float c1 = static_cast<float>(0.011839408178831112);
  const float c2 = static_cast<float>(-0.028144773233982717);
  std::vector<float> one(2), two(4);
  FillFilterRow(one.data(), 1);
  FillFilterRow(two.data(), 2);
  EXPECT_EQ(one, (std::vector<float>{c1, c0}));
  EXPECT_EQ(two, (std::vector<float>{c2, c1, c0, c1}));
}

// Frequency responses, omega in radians per sample: the ideal ramp |omega| /
// (2 pi) of filtered back-projection, and the two windowed versions.
double Ramp(double omega) { return std::fabs(omega) / (2 * kPi); }
double SheppResponse(double omega) { return std::fabs(std::sin(omega / 2)) / kPi; }
double RampWithHann(double omega) { return Ramp(omega) * (1 + std::cos(omega)) / 2; }
double RampWithHamming(double omega) { return Ramp(omega) * (0.54 + 0.46 * std::cos(omega)); }
double RampWithCosine(double omega) { return Ramp(omega) * std::cos(omega / 2); }

struct ResponseCase {
  const char* name;
  double (*kernel)(int);
  double (*response)(double);
  double tail;  // |kernel(n)| <= tail / n^2 for large n
};

void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

class KernelResponse : public ::testing::TestWithParam<ResponseCase> {};

// The kernel's discrete-time Fourier transform, summed over |n| <= K. Every
// kernel falls off as tail / n^2, so the terms left out add up to about
// 2 tail / K.
TEST_P(KernelResponse, ApproximatesItsWindowedRamp) {
  const ResponseCase& c = GetParam();
  const int K = 20000;
  const double bound = 2.1 * c.tail / K;
  for (double omega : {0.0, 0.1, 0.5, 1.0, 1.7, 2.5, 3.0, kPi}) {
    double sum = c.kernel(0);
    for (int n = 1; n <= K; ++n) sum += 2 * c.kernel(n) * std::cos(omega * n);
    EXPECT_NEAR(sum, c.response(omega), bound) << "omega = " << omega;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, KernelResponse,
    ::testing::Values(ResponseCase{"Ramachandran", Ramachandran, Ramp, 1 / (2 * kPi * kPi)},
                      ResponseCase{"Shepp", Shepp, SheppResponse, 1 / (2 * kPi * kPi)},
                      ResponseCase{"Chesler", Chesler, RampWithHann, 1 / (2 * kPi * kPi)},
                      ResponseCase{"Hamming", Hamming, RampWithHamming, 1 / (2 * kPi * kPi)},
                      ResponseCase{"Cosine", Cosine, RampWithCosine, (kPi + 2) / (4 * kPi * kPi)}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

class FilterRowSpectrum : public ::testing::TestWithParam<int> {};

// Bin k of the discrete Fourier transform of the 2L floats of the filter row,
// times (-1)^k (the centre sits at index L), is real and is the ramp with a
// Hann window at omega = pi k / L, up to the coefficients beyond |n| = L that
// the row leaves out (about 1 / (pi^2 L) in all) and float rounding.
TEST_P(FilterRowSpectrum, IsTheRampWithAHannWindow) {
  const int L = GetParam(), L2 = 2 * L;
  std::vector<float> row(L2);
  FillFilterRow(row.data(), L);
  std::vector<double> cosines(L2), sines(L2);
  for (int j = 0; j < L2; ++j) {
    cosines[j] = std::cos(2 * kPi * j / L2);
    sines[j] = std::sin(2 * kPi * j / L2);
  }
  const double bound = 1.05 / (kPi * kPi * L) + 1e-6;
  for (int k = 0; k <= L; ++k) {
    double re = 0, im = 0;
    for (int j = 0; j < L2; ++j) {
      const int phase = static_cast<int>(static_cast<long long>(j) * k % L2);
      re += row[j] * cosines[phase];
      im -= row[j] * sines[phase];
    }
    const double sign = k % 2 == 0 ? 1.0 : -1.0;
    const double expected = RampWithHann(kPi * k / L);
    EXPECT_NEAR(sign * re, expected, bound) << "bin " << k;
    EXPECT_NEAR(im, 0.0, 1e-6) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FilterRowSpectrum, ::testing::Values(16, 128, 1024),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "L" + std::to_string(info.param);
                         });

}  // namespace
