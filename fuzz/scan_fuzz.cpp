// A whole small scan through the sinogram builder and the centre search:
// whatever the log and the frames hold, every call ends with one of the
// documented results, a sinogram of the scan's size, and a centre on the row.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "center.h"
#include "fuzz_support.h"
#include "scan.h"
#include "scan_bundle.h"
#include "sinogram.h"

namespace {

bool FrameCode(int code, long layer) {
  return code == kHipicCannotOpen || code == kHipicShortHeader || code == kHipicNotHipic ||
         code == kHipicNoComment || code == kHipicShortComment || code == kHipicBadWidth ||
         code == kHipicBadRow || code == layer + 1 || code == kScanWidthMismatch;
}

bool LogCode(int code) {
  return code == kLogCannotOpen || code == kLogTooManyProjections || code == kLogTooManyLines ||
         code == kLogBadLine || code == kLogNoProjections;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScanBundle bundle = UnpackBundle(data, size);
  ClearFuzzFolder();
  for (const BundleFile& f : bundle.files) WriteBytes(FuzzPath(f.name), f.bytes.data(), f.bytes.size());
  const long layer = bundle.layer;

  Scan scan(FuzzFolder());
  const Status opened = scan.Open();
  if (!opened.ok()) {
    FUZZ_CHECK(LogCode(opened.code) || FrameCode(opened.code, 0));
    return 0;
  }
  FUZZ_CHECK(scan.width() >= 1 && scan.width() <= kRowCapacity);
  FUZZ_CHECK(scan.projections() >= 1);

  Sinogram sinogram;
  const Status built = BuildSinogram(scan, layer, &sinogram);
  FUZZ_CHECK(built.ok() || FrameCode(built.code, layer) || built.code == kScanNoFrameTime ||
             built.code == kScanDullOpenBeam);
  if (built.ok()) {
    FUZZ_CHECK(sinogram.M == scan.projections() && sinogram.N == scan.width());
    FUZZ_CHECK(sinogram.values.size() == static_cast<size_t>(sinogram.M) * sinogram.N);
  }

  // The programs' search: a point of the half-sample grid on the detector.
  float centre = 0.0f;
  const Status found = FindCentre(scan, layer, &centre, CentreMethod::kHalfSample);
  if (found.ok()) {
    FUZZ_CHECK(centre >= 0.0f && centre <= static_cast<float>(scan.width() - 1));
    FUZZ_CHECK(centre * 2 == std::floor(centre * 2));  // half samples
  } else {
    FUZZ_CHECK(FrameCode(found.code, layer));
    FUZZ_CHECK(centre == -1.0f);
  }
  // The refined search reads the same frames: the same outcome, a finite centre.
  float refined = 0.0f;
  const Status refined_found = FindCentre(scan, layer, &refined, CentreMethod::kRefined);
  FUZZ_CHECK(refined_found.code == found.code);
  if (refined_found.ok()) FUZZ_CHECK(std::isfinite(refined));
  return 0;
}
