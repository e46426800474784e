// Rotation-centre search. Frames 1 and 2 give the profile A = ln(R2 / R1) of
// the first projection, frames n_total - 1 and n_total the profile B of the
// projection half a turn later, both dark-corrected. B mirrored about the
// centre matches A; the search tries every mirror point in half samples from
// the middle of the row outwards and keeps the one with the smallest rms.
#include "center.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "hipic.h"
#include "scanlog.h"
#include "sinogram.h"

int64_t s_layer;

namespace {

// ln((numerator - dark) / (reference - dark)), per sample.
void Profile(const int16_t* reference, const int16_t* numerator, int width, double* out) {
  for (int p = 0; p < width; ++p) {
    const int num = numerator[p] - dark[p];
    const int ref = reference[p] - dark[p];
    out[p] = std::log(static_cast<double>(num) / static_cast<double>(ref));
  }
}

}  // namespace

float calc_center() {
  std::vector<int16_t> rows(4 * static_cast<size_t>(kRowCapacity), 0);
  int16_t* R[4] = {&rows[0], &rows[kRowCapacity], &rows[2 * kRowCapacity],
                   &rows[3 * kRowCapacity]};
  const int frames[4] = {1, 2, n_total - 1, n_total};
  HiPic_Header header;
  for (int f = 0; f < 4; ++f) {
    const int rc = read_hipic(frames[f], R[f], &header, static_cast<long>(s_layer));
    if (rc != 0) {
      std::printf("something wrong -- return value is %d", rc);
      return -1.0f;
    }
  }

  const int n = N;
  std::vector<double> A(static_cast<size_t>(n)), B(static_cast<size_t>(n));
  Profile(R[0], R[1], n, A.data());
  Profile(R[2], R[3], n, B.data());

  double sum = 0.0;
  for (int j = 0; j < n; ++j) sum += (A[j] - B[n - 1 - j]) * (A[j] - B[n - 1 - j]);
  double best = std::sqrt(sum / n);
  int shift = 0;

  for (int l = 1; l <= n / 2; ++l) {
    sum = 0.0;
    for (int m = 0; m <= n - 2 - l; ++m)
      sum += (A[l + m] - B[n - 1 - m]) * (A[l + m] - B[n - 1 - m]);
    double rms = std::sqrt(sum / (n - l));
    if (rms < best) {
      best = rms;
      shift = l;
    }
    sum = 0.0;
    for (int m = 0; m <= n - 2 - l; ++m)
      sum += (A[m] - B[n - 1 - l - m]) * (A[m] - B[n - 1 - l - m]);
    rms = std::sqrt(sum / (n - l));
    if (rms < best) {
      best = rms;
      shift = -l;
    }
  }
  return static_cast<float>(((n - 1) + shift) * 0.5);
}
