// TIFF frames: listing the pages of files and reading rows of them as floats.
#include "tiff_frames.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "format_status.h"
#include "input_file.h"
#include "tiff_messages.h"

namespace {

// A file open for reading, closed when the owner goes; libtiff's complaints
// land in messages instead of being printed.
class TiffFile {
 public:
  // complaints_ is declared before messages_, so it already exists when messages_ is given its
  // address.
  explicit TiffFile(const std::string& path) : messages_(&complaints_) {
    const int fd = OpenInputFile(path);
    if (fd < 0) return;
    tif_ = TIFFFdOpenExt(fd, path.c_str(), "r", messages_.options());
    // When libtiff does not take the descriptor, it is closed here. Otherwise TIFFClose closes it.
    if (tif_ == nullptr) close(fd);
  }
  ~TiffFile() {
    if (tif_ != nullptr) TIFFClose(tif_);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  TIFF* get() const { return tif_; }
  // A failure of kind with code and what, libtiff's complaints after it.
  Status Fail(Failure kind, int code, const std::string& what) const {
    Status status = FailErr(kind, code, "%s\n", what.c_str());
    for (const Message& m : complaints_.messages)
      if (m.text.find("Warning, ") == std::string::npos) status.messages.push_back(m);
    return status;
  }

 private:
  Status complaints_;
  TiffMessages messages_;
  TIFF* tif_ = nullptr;
};

// How the current page stores its samples.
struct PageKind {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, format = SAMPLEFORMAT_UINT;
};

// The current page's kind, or why the reader does not take it.
const char* ReadPageKind(TIFF* tif, PageKind* kind) {
  // Defaults for pages that lack these tags: one sample a pixel, contiguous.
  uint16_t samples = 1, planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &kind->width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &kind->height))
    return "has no size";
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &kind->bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &kind->format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (samples != 1) return "is not greyscale (more than one sample a pixel)";
  if (TIFFIsTiled(tif)) return "is tiled, not in strips";
  const bool integer = kind->format == SAMPLEFORMAT_UINT || kind->format == SAMPLEFORMAT_INT;
  if (!(integer && (kind->bits == 8 || kind->bits == 16 || kind->bits == 32)) &&
      !(kind->format == SAMPLEFORMAT_IEEEFP && kind->bits == 32))
    return "holds samples other than 8-, 16- or 32-bit integers or 32-bit floats";
  // A width above 0x7fffffff would not fit the int widths used by callers.
  if (kind->width < 1 || kind->height < 1 || kind->width > 0x7fffffff) return "has no pixels";
  return nullptr;
}

std::string PageName(const TiffFrame& frame) {
  // Pages are numbered from 1 in names, and page 0 takes the file's name alone. For example, page
  // index 1 of a.tif is "a.tif page 2".
  return frame.page == 0 ? frame.file : frame.file + " page " + std::to_string(frame.page + 1);
}

template <typename T>
void ToFloat(const void* in, int width, float* out) {
  const T* samples = static_cast<const T*>(in);
  for (int p = 0; p < width; ++p) out[p] = static_cast<float>(samples[p]);
}

void ConvertRow(const PageKind& kind, const void* in, int width, float* out) {
  if (kind.format == SAMPLEFORMAT_IEEEFP) return ToFloat<float>(in, width, out);
  const bool is_signed = kind.format == SAMPLEFORMAT_INT;
  switch (kind.bits) {
    case 8: return is_signed ? ToFloat<int8_t>(in, width, out) : ToFloat<uint8_t>(in, width, out);
    case 16: return is_signed ? ToFloat<int16_t>(in, width, out) : ToFloat<uint16_t>(in, width, out);
    // The default is 32 bits, since ReadPageKind admits only 8, 16 and 32.
    default: return is_signed ? ToFloat<int32_t>(in, width, out) : ToFloat<uint32_t>(in, width, out);
  }
}

}  // namespace

Status ListTiffFrames(const std::vector<std::string>& files, int* width, long* height,
                      std::vector<TiffFrame>* frames) {
  for (const std::string& path : files) {
    TiffFile file(path);
    if (file.get() == nullptr)
      return file.Fail(Failure::kBadInput, kFormatCannotOpen, "cannot open TIFF file " + path);
    int page = 0;
    do {
      const TiffFrame frame{path, page};
      PageKind kind;
      if (const char* why = ReadPageKind(file.get(), &kind))
        return file.Fail(Failure::kBadInput, kFormatBadFrames, PageName(frame) + " " + why);
      // The first page sets the size, when *width comes in as 0; every later page must match it.
      if (*width == 0) {
        *width = static_cast<int>(kind.width);
        *height = static_cast<long>(kind.height);
      }
      if (static_cast<long>(kind.width) != *width || static_cast<long>(kind.height) != *height)
        return FailErr(Failure::kBadInput, kFormatBadFrames,
                       "%s is %u x %u pixels, not %d x %ld like the first frame\n",
                       PageName(frame).c_str(), kind.width, kind.height, *width, *height);
      frames->push_back(frame);
      ++page;
    } while (TIFFReadDirectory(file.get()));
  }
  return Status();
}

Status ReadTiffRows(const std::vector<TiffFrame>& frames, int width, long first, long rows,
                    float* out) {
  size_t k = 0;
  // Frames are grouped by runs that share a file. A file that recurs after another is opened
  // again.
  while (k < frames.size()) {
    // One opening for the run of frames that share a file.
    const std::string& path = frames[k].file;
    TiffFile file(path);
    if (file.get() == nullptr)
      return file.Fail(Failure::kBadInput, kFormatReadFailed, "cannot open TIFF file " + path);
    // Sized again for each page below, since the scanline size can differ between pages.
    std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize64(file.get())) + 16);
    for (; k < frames.size() && frames[k].file == path; ++k) {
      const TiffFrame& frame = frames[k];
      PageKind kind;
      const char* why = nullptr;
      if (!TIFFSetDirectory(file.get(), static_cast<tdir_t>(frame.page)))
        why = "is missing";
      else
        why = ReadPageKind(file.get(), &kind);
      // Each page is checked again, since the file may have changed since the frames were listed.
      if (why == nullptr && (static_cast<long>(kind.width) != width || first + rows > kind.height))
        why = "changed size since the stack was opened";
      if (why != nullptr)
        return file.Fail(Failure::kBadInput, kFormatReadFailed, PageName(frame) + " " + why);
      line.resize(static_cast<size_t>(TIFFScanlineSize64(file.get())) + 16);
      for (long r = 0; r < rows; ++r) {
        // Strip pages are read one scanline at a time, so that rows first .. first + rows - 1 come
        // without the rest.
        if (TIFFReadScanline(file.get(), line.data(), static_cast<uint32_t>(first + r), 0) < 0)
          return file.Fail(
              Failure::kBadInput, kFormatReadFailed,
              "cannot read row " + std::to_string(first + r) + " of " + PageName(frame));
        // Frame k of the whole list goes to slot k of frames x rows x width.
        ConvertRow(kind, line.data(), width, out + (k * rows + r) * static_cast<size_t>(width));
      }
    }
  }
  return Status();
}
