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

// The ramp with a Hamming window, 0.54 + 0.46 cos(omega): the window's cosine
// is the average of the plain ramp's coefficients one sample either side.
double Hamming(int n) {
  return 0.54 * Ramachandran(n) + 0.23 * (Ramachandran(n - 1) + Ramachandran(n + 1));
}

// The ramp with a cosine window, cos(omega / 2): the average of the
// band-limited ramp's impulse response half a sample either side,
// g(t) = (pi t sin(pi t) + cos(pi t) - 1) / (2 pi^2 t^2).
double Cosine(int n) {
  const double dn = n < 0 ? -static_cast<double>(n) : n;  // even to the last bit
  const double sign = (n & 1) ? -1.0 : 1.0;
  const double above = dn + 0.5, below = dn - 0.5;
  return (-kPi * sign / (dn * dn - 0.25) - 1.0 / (above * above) - 1.0 / (below * below)) /
         (4.0 * kPi2);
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

FilterKernel FilterKernelOf(Filter filter) {
  switch (filter) {
    case Filter::kChesler: return Chesler;
    case Filter::kShepp: return Shepp;
    case Filter::kRamachandran: return Ramachandran;
    case Filter::kHamming: return Hamming;
    case Filter::kCosine: return Cosine;
  }
  return Chesler;
}
