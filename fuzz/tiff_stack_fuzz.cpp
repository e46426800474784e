// The TIFF-stack source on any set of files: darks, flats, projections,
// flats after and an angle file, each as the fuzzer makes them. Every stack
// is opened or refused with a format failure (never a crash or a hang), an
// opened stack holds together (source_checks.h), and an angle file's angles
// are the projections' when it opens.
//
// Input: entries of a one-byte role (0 dark, 1 flat, 2 projection, 3 flat
// after, 4 the angle file; the rest taken modulo 5), a two-byte
// little-endian length and the bytes; a truncated entry is cut to what is
// there. The first byte of the input chooses 180 or 360 degrees when there
// is no angle file.
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "source_checks.h"
#include "tiff_stack_source.h"

namespace {

const char* const kFolders[] = {"darks", "flats", "projections", "after"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ClearFuzzFolder();
  for (const char* folder : kFolders) mkdir(FuzzPath(folder).c_str(), 0755);
  const bool whole_turn = (data[0] & 1) != 0;
  size_t at = 1;
  int files = 0;
  bool angles = false, after = false;
  while (at + 3 <= size && files < 64) {
    const int role = data[at] % 5;
    size_t length = static_cast<size_t>(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (length > size - at) length = size - at;
    char name[32];
    std::snprintf(name, sizeof name, "f%02d.tif", files++);
    const std::string path =
        role == 4 ? FuzzPath("angles.txt") : FuzzPath(std::string(kFolders[role]) + "/" + name);
    WriteBytes(path, data + at, length);
    angles = angles || role == 4;
    after = after || role == 3;
    at += length;
  }

  TiffStackOptions options;
  options.projections = FuzzPath("projections");
  options.darks = FuzzPath("darks");
  options.flats = FuzzPath("flats");
  if (after) options.flats_after = FuzzPath("after");
  if (angles) options.angles_file = FuzzPath("angles.txt");
  options.angle_range = whole_turn ? 360.0 : 180.0;
  options.cache_bytes = static_cast<size_t>(kFuzzMaxSamples) * sizeof(float);
  std::unique_ptr<SinogramSource> whole;
  const Status opened = OpenTiffStack(options, &whole);
  if (!opened.ok()) {
    FUZZ_CHECK(whole == nullptr);
    FUZZ_CHECK(IsFormatFailure(opened, ""));
    return 0;
  }
  if (angles) FUZZ_CHECK(static_cast<int>(whole->angles().size()) == whole->projections());
  if (!angles && !whole_turn) FUZZ_CHECK(whole->angles().empty());
  options.cache_bytes = 1;  // a row at a time
  std::unique_ptr<SinogramSource> narrow;
  FUZZ_CHECK(OpenTiffStack(options, &narrow).ok());
  CheckOpenedSources(whole.get(), narrow.get(), "");
  return 0;
}
