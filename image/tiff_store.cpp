/*
 * Writes single-channel, uncompressed TIFF images through libtiff over a descriptor owned by an
 * OutputFile, so the file is committed under its name only after libtiff has flushed everything.
 * The descriptor callbacks feed libtiff's client-open interface, and WriteStrips sets the tags and
 * writes one raw strip per row. The public writers pick the plane and sample format. Every failure
 * passes through NotStored, which adds the closing line after whatever libtiff or the system
 * reported.
 */
#include "tiff_store.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "output_file.h"
#include "tiff_messages.h"

namespace {

// libtiff's file operations on a descriptor that the OutputFile owns: the
// close operation leaves it open, so that the file can be synced and renamed.
int Descriptor(thandle_t handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size) {
  return read(Descriptor(handle), data, static_cast<size_t>(size));
}

// Retries interrupted and partial writes until size bytes are out. A later failure returns the
// short count, so libtiff sees an incomplete write; a failure before any byte returns -1.
tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size) {
  const char* at = static_cast<const char*>(data);
  tmsize_t done = 0;
  while (done < size) {
    const ssize_t n = write(Descriptor(handle), at + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += n;
  }
  return done;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  const off_t at = lseek(Descriptor(handle), static_cast<off_t>(offset), whence);
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
  struct stat st;
  return fstat(Descriptor(handle), &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// Returning 0 declines memory mapping of the descriptor.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

Status NotStored(Status status, const std::string& name) {
  status.code = 1;
  // A kind already set is kept; only a status without one becomes an I/O failure.
  if (status.kind == Failure::kNone) status.kind = Failure::kIo;
  AddErr(&status, "%s : file not stored.\n", name.c_str());
  return status;
}

Status SystemFailure(const std::string& name, int error) {
  Status status;
  AddErr(&status, "%s: %s.\n", name.c_str(), std::strerror(error));
  return NotStored(status, name);
}

}  // namespace

namespace {

// Writes width x height samples of bits each, row r at plane + r x row
// bytes (null: the tags alone), as floating point when floating.
Status WriteStrips(const std::string& name, int width, int height, int bits, bool floating,
                   const void* plane, const char* comment, double pixels_per_cm) {
  // Checked before any file is created, so a bad size leaves nothing on disk.
  if (width <= 0 || height <= 0) {
    return FailErr(Failure::kBadArgument, 1, "%s : image size %d x %d cannot be stored.\n",
                   name.c_str(), width, height);
  }
  OutputFile out(name);
  if (!out.Create()) return SystemFailure(name, out.error());

  Status status;
  bool written = false;
  {
    // Declared inside the block so that its options are freed only after TIFFClose below, while
    // libtiff's messages land in status.
    TiffMessages messages(&status);
    TIFF* tif = TIFFClientOpenExt(name.c_str(), "w",
                                  reinterpret_cast<thandle_t>(static_cast<intptr_t>(out.fd())),
                                  ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                  UnmapProc, messages.options());
    if (tif != nullptr) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
      // Unsigned integers are TIFF's default and get no tag of their own.
      if (floating) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      // One row per strip makes strip r exactly row r, which the raw strip loop below relies on.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      if (comment != nullptr) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, comment);
      TIFFSetField(tif, TIFFTAG_SOFTWARE, "Korva, dorvak");
      // The float cast is checked, so a resolution beyond float's range writes no resolution tags
      // rather than an infinity.
      if (pixels_per_cm > 0 && std::isfinite(static_cast<float>(pixels_per_cm))) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(pixels_per_cm));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(pixels_per_cm));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
      }

      written = true;
      if (plane != nullptr) {
        // Bytes per row: e.g. width 100 is 200 bytes at 16 bits and 400 at 32-bit float.
        const tmsize_t row_bytes = static_cast<tmsize_t>(width) * (bits / 8);
        for (int r = 0; r < height && written; ++r) {
          // The raw strip writer copies the bytes as they are; it does not
          // change them.
          void* data = const_cast<char*>(static_cast<const char*>(plane) + r * row_bytes);
          // A short or failed write ends the loop, so the flush is skipped and Commit is never
          // reached.
          written = TIFFWriteRawStrip(tif, static_cast<uint32_t>(r), data, row_bytes) == row_bytes;
        }
      }
      // Writing the directory can fail as well; TIFFClose would not say so.
      if (written) written = TIFFFlush(tif) == 1;
      TIFFClose(tif);
    }
  }
  // A null tif also lands here, with libtiff's open error already in status.
  if (!written) return NotStored(status, name);
  if (!out.Commit()) {
    AddErr(&status, "%s: %s.\n", name.c_str(), std::strerror(out.error()));
    return NotStored(status, name);
  }
  return status;
}

}  // namespace

Status WriteTiffFile(const std::string& name, int width, int height, int bits,
                     const uint16_t* plane16, const uint8_t* plane8, const char* comment,
                     double pixels_per_cm) {
  // Any bits other than 16 or 8 selects no plane, so only the tags are written, with BitsPerSample
  // as given.
  const void* plane = bits == 16 ? static_cast<const void*>(plane16)
                      : bits == 8 ? static_cast<const void*>(plane8)
                                  : nullptr;
  return WriteStrips(name, width, height, bits, false, plane, comment, pixels_per_cm);
}

Status WriteFloatTiffFile(const std::string& name, int width, int height, const float* plane,
                          const char* comment, double pixels_per_cm) {
  return WriteStrips(name, width, height, 32, true, plane, comment, pixels_per_cm);
}

double PixelsPerCentimetre(double pixel_size) {
  // 10000 micrometres make a centimetre, so a pixel size of 2.5 gives 4000 pixels per centimetre.
  // Zero, negative or NaN gives 0, which writes no resolution tags.
  return pixel_size > 0 ? 10000.0 / pixel_size : 0.0;
}
