#include "image_calls.h"

#include <cstdlib>

#include "lzw_tiff.h"
#include "report.h"
#include "tiff_store.h"

int StoreTiffFile(const char* name, int16_t width, int16_t height, int16_t bits,
                  const uint16_t* plane16, const uint8_t* plane8, const char* comment) {
  const Status status = WriteTiffFile(name, width, height, bits, plane16, plane8, comment);
  Report(status);
  return status.ok() ? 0 : 1;
}

void StoreImageFile(const char* name, int width, int height, int bits, uint16_t** rows,
                    const char* description) {
  const Status status = WriteLzwTiffFile(name, width, height, bits, rows, description);
  Report(status);
  if (!status.ok()) std::exit(1);
}
