#include "tiff_store.h"

#include <tiffio.h>

#include <cstdio>

static int NotStored(const char* name) {
  std::fprintf(stderr, "%s : file not stored.\n", name);
  return 1;
}

int StoreTiffFile(const char* name, int16_t width, int16_t height, int16_t bits,
                  const uint16_t* plane16, const uint8_t* plane8, const char* comment) {
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "%s : image size %d x %d cannot be stored.\n", name, width, height);
    return 1;
  }
  TIFF* tif = TIFFOpen(name, "w");
  if (tif == nullptr) return NotStored(name);

  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, comment);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, "Korva, dorvak");

  bool written = true;
  if (bits == 16 || bits == 8) {
    const tmsize_t row_bytes = static_cast<tmsize_t>(width) * (bits / 8);
    for (int r = 0; r < height && written; ++r) {
      const long first = static_cast<long>(r) * width;
      // The raw strip writer copies the bytes as they are; it does not
      // change them.
      void* data = bits == 16 ? static_cast<void*>(const_cast<uint16_t*>(plane16 + first))
                              : static_cast<void*>(const_cast<uint8_t*>(plane8 + first));
      written = TIFFWriteRawStrip(tif, static_cast<uint32_t>(r), data, row_bytes) == row_bytes;
    }
  }
  // Writing the directory can fail as well; TIFFClose would not say so.
  if (written) written = TIFFFlush(tif) == 1;
  TIFFClose(tif);
  return written ? 0 : NotStored(name);
}
