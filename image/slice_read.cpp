/*
 * Reads stored slices back. ParseSliceComment splits the tab-separated comment into typed fields
 * and leftover records, and UnmapSlice turns 16-bit samples into per-centimetre values.
 * ReadSliceTiff opens the file, checks it and decodes its rows in ReadOpen, and routes every
 * refusal through Unreadable, which appends to the Status that libtiff's messages were gathered
 * in. The caller's SliceTiff is filled only on success, by moving a local one in.
 */
#include "slice_read.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "input_file.h"
#include "tiff_messages.h"

namespace {

bool ParseDouble(const std::string& text, double* value) {
  // An empty text is refused here, since strtod would stop at once on its terminator and the end
  // check alone would accept it.
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // errno is cleared so that ERANGE reflects this call only; the INT_MIN and INT_MAX checks cover
  // a long wider than int.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

Status ParseSliceComment(const std::string& text, SliceCommentFields* fields) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Every tab ends a field, so "a\tb\t" gives "a", "b" and an empty third field; when no tab is
  // left, substr takes the rest.
  for (;;) {
    const size_t tab = text.find('\t', start);
    parts.push_back(text.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  // Beyond a ninth field (any text), further fields are records of the
  // sinogram stages, each "name=value".
  bool records = parts.size() > 9;
  // Exactly 8 or 9 fields are always accepted; more than 9 only when every field from the ninth
  // holds '=', as "filter=x" then "rings=...".
  for (size_t k = 8; records && k < parts.size(); ++k)
    records = parts[k].find('=') != std::string::npos;
  if (parts.size() < 8 || (parts.size() > 9 && !records)) {
    return FailErr(Failure::kBadInput, 1, "slice comment: %d fields, not 8\n",
                   static_cast<int>(parts.size()));
  }
  static const char* const kNames[] = {"projections", "pixel size", "factor", "low",
                                       "centre",      "version",    "TAM",    "TASD"};
  SliceCommentFields f;
  // The null entries stand for fields 1 and 6, which ParseInt fills instead.
  double* const numbers[] = {nullptr, &f.pixel_size, &f.factor, &f.low,
                             &f.centre, nullptr, &f.TAM, &f.TASD};
  for (int k = 0; k < 8; ++k) {
    const bool ok = k == 0   ? ParseInt(parts[k], &f.M)
                    : k == 5 ? ParseInt(parts[k], &f.version)
                             : ParseDouble(parts[k], numbers[k]);
    if (!ok) {
      return FailErr(Failure::kBadInput, 1, "slice comment: field %d (%s) is not a number: '%s'\n",
                     k + 1, kNames[k], parts[k].c_str());
    }
  }
  // The fields from the ninth on are joined with tabs again, giving back their original text.
  for (size_t k = 8; k < parts.size(); ++k) f.extra += (k > 8 ? "\t" : "") + parts[k];
  *fields = f;
  return Status();
}

// For example, 16384 x 32768 is exactly 2^29 and passes, while 65535 x 65535 passes the side
// checks but exceeds the sample bound.
bool SliceSizeReadable(long width, long height) {
  return width >= 1 && height >= 1 && width <= kMostSliceSide && height <= kMostSliceSide &&
         width * height <= kMostSliceSamples;
}

void UnmapSlice(const uint16_t* plane, long count, double low, double factor, double* values) {
  // With factor = 65536 / span, sample 65535 comes back as low plus 65535/65536 of the span.
  for (long k = 0; k < count; ++k) values[k] = low + plane[k] / factor;
}

namespace {

// The status comes by value with libtiff's gathered messages in it; this message is added after
// them.
Status Unreadable(Status status, const std::string& path, const char* why) {
  status.code = 1;
  status.kind = Failure::kBadInput;
  AddErr(&status, "%s : not a readable slice (%s).\n", path.c_str(), why);
  return status;
}

// Whether an uncompressed file's strips hold the samples it declares and lie
// within the file: otherwise a sparse or cut file would have its missing
// bytes read as data or allocated for.
bool StripsHoldImage(TIFF* tif, uint64_t file_size, uint64_t image_bytes) {
  const uint32_t strips = TIFFNumberOfStrips(tif);
  uint64_t held = 0;
  for (uint32_t k = 0; k < strips; ++k) {
    const uint64_t offset = TIFFGetStrileOffset(tif, k);
    const uint64_t bytes = TIFFGetStrileByteCount(tif, k);
    // The offset is checked first so that file_size - offset cannot wrap around.
    if (offset > file_size || bytes > file_size - offset) return false;
    held += bytes;
  }
  return held >= image_bytes;
}

// Fills slice from an open file of file_size bytes; returns null or the
// reason it cannot.
const char* ReadOpen(TIFF* tif, uint64_t file_size, SliceTiff* slice) {
  uint32_t width = 0, height = 0;
  // The defaults apply where TIFFGetFieldDefaulted leaves a value unset.
  uint16_t bits = 0, samples = 1, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
    return "no image size";
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (bits != 16 || samples != 1) return "not one channel of 16 bits";
  if (format == SAMPLEFORMAT_INT) return "signed samples";
  if (format == SAMPLEFORMAT_IEEEFP) return "floating-point samples";
  if (format != SAMPLEFORMAT_UINT) return "samples not unsigned integers";
  if (!TIFFLastDirectory(tif)) return "more than one image";
  if (!SliceSizeReadable(width, height)) return "bad image size";
  // The row vector below holds exactly width samples, so each scanline must be exactly that many
  // bytes.
  if (TIFFScanlineSize(tif) != static_cast<tmsize_t>(width) * 2) return "bad row size";
  const uint64_t count = static_cast<uint64_t>(width) * height;
  // Only uncompressed stripped files are checked against the file's size; compressed or tiled ones
  // are checked only as their rows decode.
  if (compression == COMPRESSION_NONE && !TIFFIsTiled(tif) &&
      !StripsHoldImage(tif, file_size, count * 2)) {
    return "strips do not hold the image";
  }
  // One buffer of the declared size, reserved but filled only as rows
  // decode. libtiff hands 16-bit samples over in the host's byte order.
  try {
    const char* text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1 && text != nullptr) {
      slice->comment = text;
    }
    // Reserving the full count once keeps the row-by-row inserts from reallocating.
    slice->plane.reserve(count);
    std::vector<uint16_t> row(width);
    for (uint32_t r = 0; r < height; ++r) {
      if (TIFFReadScanline(tif, row.data(), r) != 1) return "a row cannot be read";
      slice->plane.insert(slice->plane.end(), row.begin(), row.end());
    }
  } catch (const std::bad_alloc&) {
    return "no allocatable memory";
  }
  // Both are at most 65535 here, so they fit in int.
  slice->width = static_cast<int>(width);
  slice->height = static_cast<int>(height);
  return nullptr;
}

}  // namespace

Status ReadSliceTiff(const std::string& path, SliceTiff* slice) {
  Status status;
  SliceTiff read;
  const char* why = nullptr;
  {
    // Opened as every input is: without blocking, a regular file only.
    const int fd = OpenInputFile(path);
    if (fd < 0) return Unreadable(status, path, "cannot open");
    struct stat st;
    // When fstat fails the size counts as 0, so an uncompressed file is then refused by
    // StripsHoldImage.
    const uint64_t file_size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    TiffMessages messages(&status, false);
    if (messages.options() != nullptr) {
      // Nothing libtiff allocates at once for a slice is larger than its plane.
      TIFFOpenOptionsSetMaxSingleMemAlloc(messages.options(), kMostSliceSamples * 2);
    }
    TIFF* tif = TIFFFdOpenExt(fd, path.c_str(), "r", messages.options());
    if (tif == nullptr) {
      close(fd);
      return Unreadable(status, path, "cannot open");
    }
    why = ReadOpen(tif, file_size, &read);
    // Because TIFFClose closes fd, close is called by hand only when TIFFFdOpenExt fails.
    TIFFClose(tif);  // closes fd as well
  }
  if (why != nullptr) return Unreadable(status, path, why);
  *slice = std::move(read);
  return status;
}
