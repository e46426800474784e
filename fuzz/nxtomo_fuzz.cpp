// The NXtomo source on any file: every file is opened or refused with a
// format failure naming it (never a crash, a hang or an allocation the file
// only declares), and an opened scan holds together (source_checks.h).
//
// Input: the file, at the NXtomo default paths.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "nxtomo_source.h"
#include "source_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzPath("scan.nxs");
  WriteBytes(path, data, size);

  NxtomoOptions options;
  std::unique_ptr<SinogramSource> whole;
  const Status opened = OpenNxtomo(path, options, &whole);
  if (!opened.ok()) {
    FUZZ_CHECK(whole == nullptr);
    // Refused with its name, or (for a dataset HDF5 cannot describe) the
    // dataset's path in it.
    FUZZ_CHECK(IsFormatFailure(opened, path));
    return 0;
  }
  // A rows' bound that stops a declared size from making a harness's block
  // too large; a second opening reads a row at a time.
  const long samples = static_cast<long>(whole->projections()) * whole->width();
  if (samples > kFuzzMaxSamples / 4) return 0;
  NxtomoOptions narrow_options;
  narrow_options.cache_bytes = 1;
  std::unique_ptr<SinogramSource> narrow;
  FUZZ_CHECK(OpenNxtomo(path, narrow_options, &narrow).ok());
  options.cache_bytes = static_cast<size_t>(kFuzzMaxSamples) * sizeof(float);
  FUZZ_CHECK(OpenNxtomo(path, options, &whole).ok());
  CheckOpenedSources(whole.get(), narrow.get(), path);
  return 0;
}
