// Convolution kernels of filtered back-projection, and the engine's filter row.
#include "cbp.h"
#include "numbers.h"

namespace {
const double kPi2 = kPi * kPi;       // 9.869604401089358
const double kTwoPi2 = 2.0 * kPi2;   // 19.739208802178716
}  // namespace

double Ramachandran(int n) {
  if (n == 0) return 0.25;
  if ((n & 1) == 0) return 0.0;
  const double dn = n;
  return -1.0 / ((dn * kPi2) * dn);
}

double Shepp(int n) {
  const double dn = n;
  return 2.0 / ((1.0 - (dn * 4.0) * dn) * kPi2);
}

double Chesler(int n) {
  if (n == 0) return 0.07433940817883111;
  if (n == 1 || n == -1) return 0.011839408178831112;
  const double dn = n;
  if (n & 1) return -1.0 / ((dn * kTwoPi2) * dn);
  const double s = dn * dn;
  return (s + 1.0) / (((s - 1.0) * (-kTwoPi2)) * (s - 1.0));
}

int FilterLength(int N) {
  int L = 1;
  while (L < N) L *= 2;
  return L;
}

void FillFilterRow(float* row, int L, FilterKernel kernel) {
  row[L] = static_cast<float>(kernel(0));
  for (int i = 1; i < L; ++i) {
    const float h = static_cast<float>(kernel(i));
    row[L - i] = h;
    row[L + i] = h;
  }
  row[0] = static_cast<float>(kernel(L));
}

namespace {

struct NamedFilter {
  const char* name;
  FilterKernel kernel;
};

const NamedFilter kFilters[] = {
    {"chesler", Chesler},
    {"shepp", Shepp},
    {"ramachandran", Ramachandran},
};

}  // namespace

FilterKernel FilterByName(const std::string& name) {
  for (const NamedFilter& f : kFilters)
    if (name == f.name) return f.kernel;
  return nullptr;
}

std::string KnownFilters() {
  std::string names;
  for (const NamedFilter& f : kFilters) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return names;
}
