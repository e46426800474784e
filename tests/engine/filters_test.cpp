// Filter coefficients, the engine's power of two and the filter row.
#include <gtest/gtest.h>

#include <vector>

#include "cbp.h"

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
  };
  for (const Coefficient& c : cases) {
    EXPECT_DOUBLE_EQ(c.kernel(c.n), c.expected) << "n = " << c.n;
  }
}

TEST(Filters, KernelsAreEven) {
  for (int n = 1; n < 40; ++n) {
    EXPECT_EQ(Chesler(n), Chesler(-n));
    EXPECT_EQ(Shepp(n), Shepp(-n));
    EXPECT_EQ(Ramachandran(n), Ramachandran(-n));
  }
}

TEST(Filters, PowerOfTwoForWidth) {
  const int widths[][2] = {{1, 1}, {0, 1}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}, {5, 8}};
  for (const auto& w : widths) EXPECT_EQ(FilterLength(w[0]), w[1]) << "N = " << w[0];
}

TEST(Filters, FilterRowIsCentredAtL) {
  const int lengths[] = {1, 2, 8};
  for (int L : lengths) {
    std::vector<float> row(2 * L, -1.0f);
    FillFilterRow(row.data(), L);
    for (int k = 0; k < 2 * L; ++k)
      EXPECT_EQ(row[k], static_cast<float>(Chesler(k - L))) << "L = " << L << ", k = " << k;
  }
  std::vector<float> two(4);
  FillFilterRow(two.data(), 2);
  EXPECT_EQ(two[0], static_cast<float>(Chesler(2)));
  EXPECT_EQ(two[1], static_cast<float>(Chesler(1)));
  EXPECT_EQ(two[2], static_cast<float>(Chesler(0)));
  EXPECT_EQ(two[3], static_cast<float>(Chesler(1)));
}

}  // namespace
