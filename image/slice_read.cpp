#include "slice_read.h"

#include <tiffio.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "tiff_messages.h"

namespace {

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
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
  for (;;) {
    const size_t tab = text.find('\t', start);
    parts.push_back(text.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  // Beyond a ninth field (any text), further fields are records of the
  // sinogram stages, each "name=value".
  bool records = parts.size() > 9;
  for (size_t k = 8; records && k < parts.size(); ++k)
    records = parts[k].find('=') != std::string::npos;
  if (parts.size() < 8 || (parts.size() > 9 && !records)) {
    return FailErr(1, "slice comment: %d fields, not 8\n", static_cast<int>(parts.size()));
  }
  static const char* const kNames[] = {"projections", "pixel size", "factor", "low",
                                       "centre",      "version",    "TAM",    "TASD"};
  SliceCommentFields f;
  double* const numbers[] = {nullptr, &f.pixel_size, &f.factor, &f.low,
                             &f.centre, nullptr, &f.TAM, &f.TASD};
  for (int k = 0; k < 8; ++k) {
    const bool ok = k == 0   ? ParseInt(parts[k], &f.M)
                    : k == 5 ? ParseInt(parts[k], &f.version)
                             : ParseDouble(parts[k], numbers[k]);
    if (!ok) {
      return FailErr(1, "slice comment: field %d (%s) is not a number: '%s'\n", k + 1, kNames[k],
                     parts[k].c_str());
    }
  }
  for (size_t k = 8; k < parts.size(); ++k) f.extra += (k > 8 ? "\t" : "") + parts[k];
  *fields = f;
  return Status();
}

void UnmapSlice(const uint16_t* plane, long count, double low, double factor, double* values) {
  for (long k = 0; k < count; ++k) values[k] = low + plane[k] / factor;
}

namespace {

Status Unreadable(Status status, const std::string& path, const char* why) {
  status.code = 1;
  AddErr(&status, "%s : not a readable slice (%s).\n", path.c_str(), why);
  return status;
}

// Fills slice from an open file; returns null or the reason it cannot.
const char* ReadOpen(TIFF* tif, SliceTiff* slice) {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 1;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
    return "no image size";
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (bits != 16 || samples != 1) return "not one channel of 16 bits";
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return "bad image size";
  if (TIFFScanlineSize(tif) != static_cast<tmsize_t>(width) * 2) return "bad row size";
  // The plane grows with the rows that decode, not with what the tags claim.
  // libtiff hands 16-bit samples over in the host's byte order.
  try {
    const char* text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1 && text != nullptr) {
      slice->comment = text;
    }
    std::vector<uint16_t> row(width);
    for (uint32_t r = 0; r < height; ++r) {
      if (TIFFReadScanline(tif, row.data(), r) != 1) return "a row cannot be read";
      slice->plane.insert(slice->plane.end(), row.begin(), row.end());
    }
  } catch (const std::bad_alloc&) {
    return "no allocatable memory";
  }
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
    TiffMessages messages(&status);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", messages.options());
    if (tif == nullptr) return Unreadable(status, path, "cannot open");
    why = ReadOpen(tif, &read);
    TIFFClose(tif);
  }
  if (why != nullptr) return Unreadable(status, path, why);
  *slice = std::move(read);
  return status;
}
