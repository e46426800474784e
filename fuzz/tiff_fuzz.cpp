// Both TIFF writers on any small image and description: the file is written
// and libtiff reads back the same size, depth, description and samples.
//
// Input: width and height (1 byte each, 1..64), the LZW depth (1 byte,
// 1..32), the description's length (1 byte) and text, then the samples
// (repeated to fill the image).
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lzw_tiff.h"
#include "slice_read.h"
#include "tiff_store.h"

namespace {

void Quiet(const char*, const char*, va_list) {}

// What libtiff reads back of an uncompressed or LZW file: the samples of
// every row as numbers, most significant bit first within packed bytes.
bool ReadBack(const std::string& path, int width, int height, int bits,
              std::vector<uint32_t>* samples, std::string* description) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  uint32_t w = 0, h = 0;
  uint16_t b = 0;
  const char* text = nullptr;
  bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 &&
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1 &&
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &b) == 1 && w == uint32_t(width) &&
            h == uint32_t(height) && b == bits;
  if (ok && TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1) *description = text;
  const tmsize_t row_bytes = TIFFScanlineSize(tif);
  std::vector<uint8_t> row(static_cast<size_t>(row_bytes > 0 ? row_bytes : 1));
  samples->clear();
  for (int r = 0; ok && r < height; ++r) {
    ok = TIFFReadScanline(tif, row.data(), static_cast<uint32_t>(r)) == 1;
    for (int x = 0; ok && x < width; ++x) {
      uint32_t value = 0;
      if (bits == 8) {
        value = row[x];
      } else if (bits == 16) {
        value = row[2 * x] | row[2 * x + 1] << 8;
      } else if (bits == 32) {
        value = row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 |
                uint32_t(row[4 * x + 3]) << 24;
      } else {
        for (int k = 0; k < bits; ++k) {
          const size_t bit = size_t(x) * bits + k;
          value = value << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
        }
      }
      samples->push_back(value);
    }
  }
  TIFFClose(tif);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  TIFFSetErrorHandler(Quiet);
  TIFFSetWarningHandler(Quiet);
  const int width = 1 + data[0] % 64;
  const int height = 1 + data[1] % 64;
  const int bits = 1 + data[2] % 32;
  size_t at = 3;
  const size_t text_length = std::min<size_t>(data[at], size - at - 1);
  ++at;
  std::string description(reinterpret_cast<const char*>(data + at), text_length);
  at += text_length;
  // A TIFF ASCII field ends at its first NUL, and an empty one is left out.
  description = description.substr(0, description.find('\0'));

  const size_t count = static_cast<size_t>(width) * height;
  std::vector<uint16_t> plane16(count);
  std::vector<uint8_t> plane8(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t left = size - at;
    const uint8_t lo = left > 0 ? data[at + (2 * k) % left] : uint8_t(k);
    const uint8_t hi = left > 1 ? data[at + (2 * k + 1) % left] : uint8_t(k >> 8);
    plane16[k] = static_cast<uint16_t>(lo | hi << 8);
    plane8[k] = lo;
  }
  const char* comment = description.empty() ? nullptr : description.c_str();

  // The libtiff writer, 16 and 8 bits.
  for (int depth : {16, 8}) {
    const std::string path = FuzzPath("rec0001.tif");
    const Status status = WriteTiffFile(path, width, height, depth, plane16.data(), plane8.data(),
                                        comment);
    FUZZ_CHECK(status.ok() && status.messages.empty());
    std::vector<uint32_t> samples;
    std::string text;
    FUZZ_CHECK(ReadBack(path, width, height, depth, &samples, &text));
    FUZZ_CHECK(text == description);
    for (size_t k = 0; k < count; ++k)
      FUZZ_CHECK(samples[k] == (depth == 16 ? plane16[k] : plane8[k]));
    if (depth == 16) {
      SliceTiff slice;
      FUZZ_CHECK(ReadSliceTiff(path, &slice).ok());
      FUZZ_CHECK(slice.plane == plane16 && slice.comment == description);
    }
  }

  // The LZW writer at the input's depth: the low bits of each sample (all
  // 16 of them from 16 bits on).
  std::vector<const uint16_t*> rows(static_cast<size_t>(height));
  for (int r = 0; r < height; ++r) rows[r] = plane16.data() + static_cast<size_t>(r) * width;
  const std::string path = FuzzPath("image001.tif");
  const Status status = WriteLzwTiffFile(path, width, height, bits, rows.data(), comment);
  FUZZ_CHECK(status.ok() && status.messages.empty());
  std::vector<uint32_t> samples;
  std::string text;
  FUZZ_CHECK(ReadBack(path, width, height, bits, &samples, &text));
  FUZZ_CHECK(text == description);
  const uint32_t mask = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
  for (size_t k = 0; k < count; ++k) FUZZ_CHECK(samples[k] == (plane16[k] & mask));
  return 0;
}
