// Rotation-centre search. Frames 1 and 2 give the profile A = ln(R2 / R1) of
// the first projection, frames n_total - 1 and n_total the profile B of the
// projection half a turn later, both dark-corrected. B mirrored about the
// centre matches A; the search tries every mirror point in half samples from
// the middle of the row outwards and keeps the one with the smallest rms.
#include "center.h"

#include <cmath>

namespace {

// ln((numerator - dark) / (reference - dark)), per sample.
void Profile(const std::vector<int16_t>& reference, const std::vector<int16_t>& numerator,
             const std::vector<int16_t>& dark, std::vector<double>* out) {
  const size_t width = dark.size();
  out->resize(width);
  for (size_t p = 0; p < width; ++p) {
    const int num = numerator[p] - dark[p];
    const int ref = reference[p] - dark[p];
    (*out)[p] = std::log(static_cast<double>(num) / static_cast<double>(ref));
  }
}

}  // namespace

Status ReadCentreProfiles(const Scan& scan, long layer, const std::vector<int16_t>& dark,
                          CentreProfiles* profiles) {
  if (static_cast<int>(dark.size()) != scan.width())
    return FailOut(Failure::kBadInput, kScanWidthMismatch,
                   "something wrong -- frame %d is %d samples wide, not %d", 0,
                   static_cast<int>(dark.size()), scan.width());
  const int n_total = scan.log().n_total;
  const int frames[4] = {1, 2, n_total - 1, n_total};
  std::vector<int16_t> R[4];
  for (int f = 0; f < 4; ++f) {
    Status status = scan.ReadRow(frames[f], layer, &R[f]);
    if (status.code == kScanWidthMismatch) return status;
    if (!status.ok()) {
      AddOut(&status, "something wrong -- return value is %d", status.code);
      return status;
    }
  }
  Profile(R[0], R[1], dark, &profiles->A);
  Profile(R[2], R[3], dark, &profiles->B);
  return Status();
}

float MirrorCentre(const CentreProfiles& profiles) {
  const std::vector<double>& A = profiles.A;
  const std::vector<double>& B = profiles.B;
  const int n = static_cast<int>(A.size() < B.size() ? A.size() : B.size());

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

namespace {

// Mean squared difference of A[x] and B[n - 1 + l - x] over the samples x
// that shifts l - 1, l and l + 1 all pair, so that the three compare alike.
double MatchAt(const std::vector<double>& A, const std::vector<double>& B, int n, int l,
               int centre_shift) {
  const int first = centre_shift + 1 > 0 ? centre_shift + 1 : 0;
  const int last = n - 2 + centre_shift < n - 1 ? n - 2 + centre_shift : n - 1;
  if (last < first) return NAN;
  double sum = 0.0;
  for (int x = first; x <= last; ++x) {
    const double d = A[x] - B[n - 1 + l - x];
    sum += d * d;
  }
  return sum / (last - first + 1);
}

}  // namespace

double RefinedMirrorCentre(const CentreProfiles& profiles) {
  const std::vector<double>& A = profiles.A;
  const std::vector<double>& B = profiles.B;
  const int n = static_cast<int>(A.size() < B.size() ? A.size() : B.size());
  const double grid = MirrorCentre(profiles);
  int l = static_cast<int>(std::lround(2 * grid)) - (n - 1);
  // Shifts stay within the grid search's range, with a neighbour each side.
  const int reach = n / 2 - 1;
  if (reach < 1) return grid;
  for (int step = 0; step <= reach; ++step) {
    if (l > reach) l = reach;
    if (l < -reach) l = -reach;
    const double below = MatchAt(A, B, n, l - 1, l);
    const double here = MatchAt(A, B, n, l, l);
    const double above = MatchAt(A, B, n, l + 1, l);
    if (!std::isfinite(below) || !std::isfinite(here) || !std::isfinite(above)) return grid;
    if (here == 0.0 && below > 0.0 && above > 0.0) return grid;  // an exact mirror
    if (below < here && below <= above && l - 1 >= -reach) {
      --l;
      continue;
    }
    if (above < here && above < below && l + 1 <= reach) {
      ++l;
      continue;
    }
    const double curve = below - 2 * here + above;
    if (!(curve > 0)) return grid;
    double delta = 0.5 * (below - above) / curve;
    if (delta > 1) delta = 1;
    if (delta < -1) delta = -1;
    return ((n - 1) + l + delta) * 0.5;
  }
  return grid;
}

Status FindCentre(const Scan& scan, long layer, const std::vector<int16_t>& dark, float* centre,
                  CentreMethod method) {
  *centre = -1.0f;
  CentreProfiles profiles;
  Status status = ReadCentreProfiles(scan, layer, dark, &profiles);
  if (!status.ok()) return status;
  *centre = method == CentreMethod::kRefined ? static_cast<float>(RefinedMirrorCentre(profiles))
                                             : MirrorCentre(profiles);
  return status;
}

Status FindCentre(const Scan& scan, long layer, float* centre, CentreMethod method) {
  *centre = -1.0f;
  std::vector<int16_t> dark;
  Status status = ReadLayerDark(scan, layer, &dark);
  if (!status.ok()) return status;
  return FindCentre(scan, layer, dark, centre, method);
}
