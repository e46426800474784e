// The centre search on any sinogram and angles: a refusal is the one the
// input calls for, first failing check first, and leaves the centre alone;
// a found centre is finite, within the searched middle half of the row, the
// same on a second call, and, for rows that mirror each other exactly about a
// point of the half-sample grid, that point.
//
// Input: width (1 byte, mod 70), projections (1 byte, mod 24), flags (1
// byte: 1 angles given, 2 one angle too many, 4 a NaN angle, 8 an infinite
// sample, 16 exact mirrors), an index byte, a mirror-point byte; then the
// angles (2 bytes each, signed little-endian hundredths of a degree) and the
// samples (1 byte each, signed sixteenths), both taken cyclically from the
// rest.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sinogram_centre.h"

namespace {

// The rest of the input, read cyclically (zeros when empty).
struct Bytes {
  const uint8_t* data;
  size_t size, next = 0;
  uint8_t Take() { return size == 0 ? 0 : data[next++ % size]; }
};

// How far two angles (degrees) are from half a turn apart.
double Mismatch(double first, double second) {
  double d = std::fmod(second - first - 180.0, 360.0);
  if (d < 0) d += 360.0;
  return std::min(d, 360.0 - d);
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  int width = data[0] % 70;
  int M = data[1] % 24;
  const int flags = data[2], index = data[3], point = data[4];
  Bytes rest{data + 5, size - 5};
  const bool mirror = (flags & 16) != 0 && width >= 4;
  if (mirror) M = std::max(2, M & ~1);

  std::vector<double> degrees;
  if (mirror) {
    for (int m = 0; m < M; ++m) degrees.push_back(360.0 * m / M);
  } else if (flags & 1) {
    const int count = M + ((flags & 2) ? 1 : 0);
    for (int m = 0; m < count; ++m) {
      const int low = rest.Take();
      degrees.push_back(static_cast<int16_t>(low | rest.Take() << 8) / 100.0);
    }
    if ((flags & 4) && !degrees.empty()) degrees[index % degrees.size()] = NAN;
  }
  std::vector<double> s(static_cast<size_t>(M) * width);
  for (double& v : s) v = static_cast<int8_t>(rest.Take()) / 16.0;
  if ((flags & 8) && !mirror && !s.empty()) s[index % s.size()] = INFINITY;

  // Exact mirrors: the first half's rows rise strictly from 0 (so that no
  // other shift matches), the second half's mirror them about k0 / 2 where
  // both lie on the row and are -1 elsewhere: an even field, so that the
  // mirrored samples hold the rows' structure even at the ends of the
  // shifts tried (the search takes no match of samples that hold little).
  const int n = width, lo = (n - 1) - n / 2 + 1, hi = (n - 1) + n / 2 - 1;
  const int k0 = hi >= lo ? lo + point % (hi - lo + 1) : 0;
  if (mirror) {
    for (size_t i = static_cast<size_t>(M / 2) * n; i < s.size(); ++i)
      s[i] = -1.0;
    for (int m = 0; m < M / 2; ++m)
      for (int j = 0; j < n; ++j) {
        double& v = s[static_cast<size_t>(m) * n + j];
        v = j + (v + 8.0) / 17.0;
        const int from = k0 - j;
        if (from >= 0 && from < n) s[static_cast<size_t>(m + M / 2) * n + from] = v;
      }
  }

  // The first check the input fails, in the search's order.
  std::string expected;
  if (width < 4) {
    expected = "centre search: sinogram of " + std::to_string(width) + " samples";
  } else if (M < 2) {
    expected = "centre search: " + std::to_string(M) + " projections";
  } else if (!degrees.empty() && degrees.size() != static_cast<size_t>(M)) {
    expected = "centre search: " + std::to_string(degrees.size()) + " angles given";
  } else {
    for (size_t m = 0; m < degrees.size() && expected.empty(); ++m)
      if (!std::isfinite(degrees[m])) expected = "centre search: angle " + std::to_string(m);
    for (size_t i = 0; i < s.size() && expected.empty(); ++i)
      if (!std::isfinite(s[i])) expected = "centre search: sample ";
    if (expected.empty()) {
      std::vector<double> angles = degrees;
      if (angles.empty())
        for (int m = 0; m < M; ++m) angles.push_back(180.0 * m / M);
      double best = INFINITY;
      for (int a = 0; a < M; ++a)
        for (int b = 0; b < M; ++b)
          if (a != b) best = std::min(best, Mismatch(angles[a], angles[b]));
      if (!(best <= 10.0)) expected = "centre search: no two projections half a turn apart";
    }
  }

  double centre = -123.0;
  const Status status = FindSinogramCentre(s.data(), M, width, degrees, &centre);
  if (!expected.empty()) {
    FUZZ_CHECK(status.code == kSinogramCentreRefused);
    FUZZ_CHECK(status.messages.size() == 1);
    FUZZ_CHECK(StartsWith(status.Text(), expected));
    FUZZ_CHECK(centre == -123.0);
    return 0;
  }
  FUZZ_CHECK(status.ok());
  FUZZ_CHECK(status.messages.empty());
  FUZZ_CHECK(std::isfinite(centre));
  FUZZ_CHECK(centre >= 0.5 * (lo - 1) && centre <= 0.5 * (hi + 1));
  double again = -1.0;
  FUZZ_CHECK(FindSinogramCentre(s.data(), M, width, degrees, &again).ok());
  FUZZ_CHECK(again == centre);
  // An exact mirror inside the shifts tried is found exactly; at their two
  // ends it pairs too few samples to be taken over its neighbours.
  if (mirror && k0 > lo && k0 < hi) FUZZ_CHECK(centre == 0.5 * k0);
  return 0;
}
